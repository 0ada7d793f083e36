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
    view.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

} // namespace platform::ui::UIViewCapture
