#pragma once
// A font as the layout names it: the design's PostScript name and a size in points. Turned
// into a toolkit font by Fonts at the moment a widget needs it, so that layout values are
// computed and compared without a display.

#include <ostream>
#include <string>

namespace platform::ui {

struct Font {
    std::string name; // PostScript name ("HelveticaNeue-Bold"); empty: no font
    double pointSize = 0.0;

    bool isNull() const { return name.empty(); }
    // The point size a layout rule reads: 0 for no font.
    double size() const { return isNull() ? 0.0 : pointSize; }
    bool operator==(const Font&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Font& f) {
    return os << (f.isNull() ? std::string("<no font>") : f.name) << " " << f.pointSize;
}

} // namespace platform::ui
