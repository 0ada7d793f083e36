#pragma once
// A file's path as an alert shows it: free to break after each '/', '.' and '-' (a zero-width
// space), since a path has no space in it and is often wider than an alert.

#include <string>

namespace app {

inline std::string breakablePath(const std::string& path) {
    constexpr const char* kZeroWidthSpace = "\xE2\x80\x8B";
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '/' || c == '.' || c == '-')
            out += kZeroWidthSpace;
    }
    return out;
}

} // namespace app
