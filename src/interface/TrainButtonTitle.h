#pragma once
// The title of a settings train button (one that plays a correction sound): a speaker beside the
// words of what it plays. The settings metrics size the rows' train column for the widest of
// these, and the rows title their buttons with them.

#include <string>

namespace interface {

inline std::string trainButtonTitle(const std::string& words) {
    return "\U0001F50A " + words;
}

} // namespace interface
