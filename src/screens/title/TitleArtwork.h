#pragma once
// The title screen's pictures, drawn by the program itself (no picture from elsewhere): the
// background (a dusk room with a resting dog and the sound it makes, landscape or portrait),
// the information view's sketch of the monitoring display, and the small badge of the
// feedback row. Main thread (they paint on QImage, which needs no display).

#include "platform/ui/Geometry.h"

#include <QImage>
#include <QRectF>

namespace screens {

class TitleArtwork {
public:
    static QImage background(bool portrait);
    // Where the dog (with the sound it makes) lies in the background drawn over a view of
    // `view`'s size: what no text may cover.
    static platform::ui::Rect dogFrame(bool portrait, platform::ui::Size view);
    static QImage howItWorks();
    // Where the sketch draws its summary graph, in fractions of the picture (which fills the
    // information view): its caption goes under it.
    static QRectF howItWorksSummaryGraph();
    static QImage feedbackBadge(int height);
};

} // namespace screens
