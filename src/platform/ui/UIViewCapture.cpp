#include "platform/ui/UIViewCapture.h"

#include "platform/Log.h"

#include <QPainter>
#include <QWidget>

namespace platform::ui::UIViewCapture {

QImage renderView(QWidget& view) {
    if (view.width() <= 0 || view.height() <= 0) {
        ADX_LOG("A view of %d x %d cannot be captured", view.width(), view.height());
        return {};
    }
    double scale = view.devicePixelRatioF();
    QImage image(QSize(qRound(view.width() * scale), qRound(view.height() * scale)), QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    // Opaque: whatever the view leaves transparent shows white, as in an opaque context.
    image.fill(Qt::white);
    view.ensurePolished();
    // A window nobody sees has its updates off, so that nothing is painted for it; the toolkit
    // then leaves the subviews out of a rendering too. They are on for the picture only: the
    // update requests that turning them on makes are dropped once they are off again.
    QWidget* window = view.window();
    const bool unseen = window && !window->updatesEnabled();
    if (unseen)
        window->setUpdatesEnabled(true);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    if (unseen)
        window->setUpdatesEnabled(false);
    return image;
}

} // namespace platform::ui::UIViewCapture
