#pragma once
// printf-style formatting into a std::string, for the records' descriptions and the
// analysis diagnostics.

#include <string>

namespace audio {

std::string textFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace audio
