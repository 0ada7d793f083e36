/*
 * Turns the held history entries into one picture and paints that picture until the next. A new
 * array only marks the data dirty and asks for a frame; a delayed main-queue call then runs
 * drawView(), which renders through renderer_ or in 2-D and stores the result in presented_ for
 * paintEvent. Drawn entries move from series_ to drawnHistory_, and resizeEvent moves them back to
 * draw them at the new size. In the background no frame is presented, so the entries and the dirty
 * flag wait in place.
 */
#include "screens/graphs/AdxEAGLSessionSummaryView.h"

#include "frame/AppDelegate.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "screens/graphs/AdxReplicateSummaryView.h"
#include "screens/graphs/SessionSummaryGLRenderer.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace screens {

AdxEAGLSessionSummaryView::AdxEAGLSessionSummaryView(QWidget* parent)
    : QWidget(parent),
      series_(platform::UserDefaults::standard().boolForKey(std::string(settings_keys::kSetting_colorAudioAnalysis))) {
    ADX_LOG("Init");
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* app = frame::AppDelegate::sharedInstance();
    // Set before reset(), which draws only in the foreground; with no app delegate the view counts
    // as being in the foreground.
    isBackground_.store(app && app->isBackground());
    renderer_ = SessionSummaryGLRenderer::create();
    reset();
}

AdxEAGLSessionSummaryView::~AdxEAGLSessionSummaryView() {
    ADX_LOG("Entered");
}

void AdxEAGLSessionSummaryView::setHistoryArray(std::vector<session::AdxHistoryObject> history) {
    series_.setHistoryArray(std::move(history));
    hasPlotDataBeenChanged_ = true;
    scheduleFrame();
}

void AdxEAGLSessionSummaryView::reset() {
    series_.reset();
    // Without this, a later resize would put the entries of the previous session back on screen.
    drawnHistory_.clear();
    hasPlotDataBeenChanged_ = true;
    if (!isBackground())
        drawView();
    series_.releaseHistoryArray();
}

void AdxEAGLSessionSummaryView::setIsBackground(bool background) {
    ADX_LOG("Background: %d", background ? 1 : 0);
    isBackground_.store(background);
    if (!background && !series_.historyArray().empty() && hasPlotDataBeenChanged_) {
        // The queued call can run after the view is gone. It holds only a weak pointer to
        // lifetime_, which expires with the view, so `this` is not touched then.
        std::weak_ptr<int> alive = lifetime_;
        platform::dispatch::afterMain(0.1, [this, alive] {
            // Asked again because the window may have gone back to the background during the 0.1
            // s.
            if (alive.lock() && !isBackground())
                drawView();
        });
    }
}

void AdxEAGLSessionSummaryView::scheduleFrame() {
    // Arrays that come while a frame is pending share it: three within 1/60 s give one drawing, of
    // the newest.
    if (framePending_ || isBackground())
        return;
    framePending_ = true;
    std::weak_ptr<int> alive = lifetime_;
    platform::dispatch::afterMain(kFrameInterval, [this, alive] {
        if (!alive.lock())
            return;
        // Cleared even when nothing is drawn below; left set, it would block every later request.
        framePending_ = false;
        if (!isBackground() && hasPlotDataBeenChanged_)
            drawView();
    });
}

QImage AdxEAGLSessionSummaryView::renderFrame() {
    const double scale = devicePixelRatioF() > 0.0 ? devicePixelRatioF() : 1.0;
    // Whole device pixels, rounded: a width of 301 at scale 1.5 gives 451.5, so 452.
    const QSize pixels(static_cast<int>(std::lround(width() * scale)), static_cast<int>(std::lround(height() * scale)));
    if (pixels.isEmpty())
        return {};
    QImage image;
    if (renderer_) {
        image = renderer_->render(series_, pixels, scale);
        // One retry with a new context. If none can be made, renderer_ stays null and this and
        // later frames are drawn in 2-D.
        if (image.isNull() && renderer_->isContextLost()) {
            ADX_LOG("The summary graph's GL context was lost; making a new one");
            renderer_ = SessionSummaryGLRenderer::create();
            if (renderer_)
                image = renderer_->render(series_, pixels, scale);
        }
    }
    if (image.isNull()) {
        // No GL context, or a framebuffer of this size cannot be made: the bars in 2-D.
        image = QImage(pixels, QImage::Format_RGB32);
        if (image.isNull())
            return {};
        image.fill(Qt::black);
        image.setDevicePixelRatio(scale);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        drawHistoryReplica(painter, QSizeF(size()), series_.historyArray(), series_.historyArrayCapacity(),
                           series_.isColorAudioAnalysisOn());
        return image;
    }
    image.setDevicePixelRatio(scale);
    return image;
}

void AdxEAGLSessionSummaryView::drawView() {
    QImage image = renderFrame();
    // In the background the rendered image is dropped and the entries stay in series_, where
    // setIsBackground(false) finds them still marked as changed.
    if (!isBackground()) {
        presented_ = std::move(image);
        hasPlotDataBeenChanged_ = false;
        drawnHistory_ = series_.takeHistoryArray();
        update();
    }
}

QImage AdxEAGLSessionSummaryView::snapshotImage() {
    // After a drawing series_ is empty and rendering it would lose the columns, so the last frame
    // stands in.
    if (series_.historyArray().empty() && !presented_.isNull())
        return presented_;
    return renderFrame();
}

void AdxEAGLSessionSummaryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A frame is opaque and stretched over the whole view: nothing under it would show.
    if (presented_.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(QRectF(rect()), presented_);
}

void AdxEAGLSessionSummaryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The frame is drawn again at the new size: a frame of the old size stretched over it
    // would widen the bark line and thin or drop columns until the next array came, and in a
    // replay or after a session none comes.
    if (isBackground())
        return;
    // Only when no newer array is waiting, which must not be replaced by the older one.
    if (series_.historyArray().empty() && !drawnHistory_.empty())
        series_.setHistoryArray(std::move(drawnHistory_));
    if (!series_.historyArray().empty())
        drawView();
}

} // namespace screens
