#pragma once
// Named images of the program's resources ("Images V2/Padlock.png"). A missing or unreadable
// image gives an empty image (size 0 x 0) and one logged line per name.

#include "platform/ui/Geometry.h"

#include <QImage>
#include <string>

namespace platform::ui {

class Images {
public:
    // Any thread; images are cached by name.
    static QImage named(const std::string& name);
    // An image the program draws itself when the resources have none: an absent file gives an
    // empty image without a word; one that is there but cannot be read is logged as by named().
    static QImage ifPresent(const std::string& name);
    // The size in points without decoding the pixels (safe without an application object).
    static Size sizeOf(const std::string& name);
    // Forgets cached images (tests that change the resources folder).
    static void clearCache();
};

} // namespace platform::ui
