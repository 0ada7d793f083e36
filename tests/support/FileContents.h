#pragma once
// Whole files for tests of file operations: contents that are not all alike (a copy cut short
// or shifted shows), written and read back whole.

#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace testsupport {

// `size` bytes of a pattern that repeats nowhere near a copy's piece size; `shift` makes
// another file's contents.
inline std::string patternedContent(std::size_t size, unsigned shift = 11) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> shift);
    return content;
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A text file's whole content, as far as it can be read: none where a folder stands in its
// place (readFile above throws there).
inline std::string textOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace testsupport
