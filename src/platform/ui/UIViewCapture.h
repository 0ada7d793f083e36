#pragma once
// Pictures of views: the monitoring display for e-mailed and remote snapshots and for the
// session's summary picture.

#include <QImage>

class QWidget;

namespace platform::ui::UIViewCapture {

// An opaque picture of the view and all its subviews as they are drawn now, the size of the
// view at the screen's own scale (main thread). A hidden or unshown view is drawn as well, and
// so is a view in a window whose updates are off (a window nobody sees); a view of no size
// gives an empty image.
QImage renderView(QWidget& view);

} // namespace platform::ui::UIViewCapture
