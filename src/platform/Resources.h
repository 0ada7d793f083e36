#pragma once
// Where the program's packaged resources live (string tables, sample recordings, images).
// Chosen once: $TESSIVON_RESOURCES when set; else <exe dir>/../share/tessivon/resources when
// present; else <exe dir>/resources when present; else the source tree's resources folder.
// When none of them exists a clear error is logged once and lookups give empty paths.

#include <string>

namespace platform {

class Resources {
public:
    // The resources folder, or "" when there is none.
    static std::string directory();
    // directory()/relative, or "" when there is no resources folder. The file itself need
    // not exist.
    static std::string path(const std::string& relative);
    // Chooses again on next use (tests that change TESSIVON_RESOURCES).
    static void reset();
};

} // namespace platform
