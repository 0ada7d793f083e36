/*
 * Measures the formatted text first, then prints it into a buffer of exactly that size plus the
 * terminator.
 */
#include "audio/TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace audio {

std::string textFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its list, so it gets a copy.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

} // namespace audio
