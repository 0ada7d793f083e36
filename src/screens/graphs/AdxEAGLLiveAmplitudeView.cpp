/*
 * Draws the live sound-level trace. Notifications bring points, skipped sections and bark marks;
 * the handlers move to the main thread, change series_ and set hasPlotDataBeenChanged_. A level or
 * skip then asks for a delayed frame, which renderFrame() makes with GL or, failing that, in 2-D;
 * present() stores it and paintEvent() shows the stored picture. In the background the data keeps
 * coming in but no frame is presented, and the changed flag makes the return to the foreground
 * draw it. Delayed work holds a weak reference to lifetime_ and does nothing once the view is
 * gone.
 */
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"

#include "frame/AppDelegate.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "screens/graphs/AdxReplicateMonitorView.h"
#include "screens/graphs/LiveAmplitudeGLRenderer.h"
#include "session/AudioModel.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace screens {

namespace {

std::string key(std::string_view name) {
    return std::string(name);
}

// Without an application delegate the view counts as being in the foreground.
bool appIsInBackground() {
    auto* app = frame::AppDelegate::sharedInstance();
    return app && app->isBackground();
}

} // namespace

AdxEAGLLiveAmplitudeView::AdxEAGLLiveAmplitudeView(QWidget* parent)
    : QWidget(parent),
      series_(platform::UserDefaults::standard().boolForKey(key(settings_keys::kSetting_colorAudioAnalysis))) {
    ADX_LOG("Init");
    // Qt no longer clears the widget before painting, so paintEvent() must cover the whole
    // rectangle; both its branches do.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The flag and the renderer must be set before reset() at the end, which draws the first frame
    // at once unless in the background.
    isBackground_.store(appIsInBackground());
    renderer_ = LiveAmplitudeGLRenderer::create();

    auto& centre = platform::NotificationCenter::defaultCenter();
    levelObserver_ = platform::ObserverToken(centre.addObserver(
        key(kAudioNotificationMonitorLevel), [this](const platform::Notification& n) { receiveAudioLevelNotification(n); }));
    skipObserver_ = platform::ObserverToken(centre.addObserver(
        key(kAudioNotificationMonitorSkipSection),
        [this](const platform::Notification& n) { receiveAudioLevelSkipSectionNotification(n); }));
    barkObserver_ = platform::ObserverToken(centre.addObserver(
        key(session::kAudioNotificationMonitorTargettedData),
        [this](const platform::Notification& n) { receiveAudioMonitorTargettedDataNotification(n); }));
    reset();
}

AdxEAGLLiveAmplitudeView::~AdxEAGLLiveAmplitudeView() {
    ADX_LOG("Entered");
    // Observers go first: no handler may run into a view being taken apart.
    levelObserver_.reset();
    skipObserver_.reset();
    barkObserver_.reset();
}

void AdxEAGLLiveAmplitudeView::setMaxNumberOfCurvePoints(std::int64_t n) {
    // An out-of-range number is only logged here; series_ gets it unchanged.
    if (n > LiveAmplitudeSeries::kMaximumCurvePoints || n < 1)
        ADX_LOG("%lld curve points asked for; the trace holds 1 to %lld", static_cast<long long>(n),
                static_cast<long long>(LiveAmplitudeSeries::kMaximumCurvePoints));
    series_.setMaxNumberOfCurvePoints(n);
    hasPlotDataBeenChanged_ = true;
}

void AdxEAGLLiveAmplitudeView::reset() {
    series_.reset();
    hasPlotDataBeenChanged_ = true;
    if (!isBackground())
        drawView();
}

void AdxEAGLLiveAmplitudeView::setIsBackground(bool background) {
    ADX_LOG("Background: %d", background ? 1 : 0);
    isBackground_.store(background);
    // Redraws only if something changed since the last presented frame. The flag is tested again
    // after the 0.1 s, because the application may have gone back to the background by then.
    if (!background && series_.numberOfPlotPoints() > 0 && hasPlotDataBeenChanged_) {
        std::weak_ptr<int> alive = lifetime_;
        platform::dispatch::afterMain(0.1, [this, alive] {
            if (alive.lock() && !isBackground())
                drawView();
        });
    }
}

void AdxEAGLLiveAmplitudeView::receiveAudioLevelNotification(const platform::Notification& notification) {
    if (notification.name != kAudioNotificationMonitorLevel)
        return;
    const auto* point = notification.objectAs<session::AdxDataPoint>();
    if (!point)
        return;
    // Off the main thread the handler queues itself with a copy of the notification, since the
    // reference may not outlive this call. On the second pass it is on the main thread and falls
    // through to series_.
    if (!platform::dispatch::isMainThread()) {
        std::weak_ptr<int> alive = lifetime_;
        platform::dispatch::asyncMain([this, alive, n = notification] {
            if (alive.lock())
                receiveAudioLevelNotification(n);
        });
        return;
    }
    hasPlotDataBeenChanged_ = true;
    series_.receiveLevel(*point);
    scheduleFrame();
}

void AdxEAGLLiveAmplitudeView::receiveAudioLevelSkipSectionNotification(const platform::Notification& notification) {
    if (!platform::dispatch::isMainThread()) {
        std::weak_ptr<int> alive = lifetime_;
        platform::dispatch::asyncMain([this, alive, n = notification] {
            if (alive.lock())
                receiveAudioLevelSkipSectionNotification(n);
        });
        return;
    }
    // When the series reports no change, neither the flag nor a frame is needed.
    if (!series_.receiveSkipSection())
        return;
    hasPlotDataBeenChanged_ = true;
    scheduleFrame();
}

void AdxEAGLLiveAmplitudeView::receiveAudioMonitorTargettedDataNotification(
    const platform::Notification& notification) {
    if (notification.name != session::kAudioNotificationMonitorTargettedData)
        return;
    const auto* start = notification.objectAs<double>();
    if (!start)
        return;
    // Posted on the model's packet queue: the points belong to the main thread. No frame is
    // asked for; the next point draws the marks.
    std::weak_ptr<int> alive = lifetime_;
    // The start time is copied out as a plain double, so the closure does not depend on the
    // notification.
    platform::dispatch::asyncMain([this, alive, t = *start] {
        if (!alive.lock())
            return;
        hasPlotDataBeenChanged_ = true;
        series_.markBark(t);
    });
}

void AdxEAGLLiveAmplitudeView::addNewPlotPointToDataArray(const session::AdxDataPoint& point) {
    hasPlotDataBeenChanged_ = true;
    series_.addNewPlotPointToDataArray(point);
}

// Merges bursts: the first change starts the timer and later ones find framePending_ set. Nothing
// is lost, because the frame reads series_ when it is drawn, not when it was asked for.
void AdxEAGLLiveAmplitudeView::scheduleFrame() {
    if (framePending_ || isBackground())
        return;
    framePending_ = true;
    std::weak_ptr<int> alive = lifetime_;
    platform::dispatch::afterMain(kFrameInterval, [this, alive] {
        if (!alive.lock())
            return;
        // Cleared before the background test; left set, it would block every later frame once the
        // application had gone to the background during the wait.
        framePending_ = false;
        if (!isBackground())
            drawView();
    });
}

QImage AdxEAGLLiveAmplitudeView::renderFrame() {
    const double scale = devicePixelRatioF() > 0.0 ? devicePixelRatioF() : 1.0;
    // The frame is made in device pixels: a view 101 wide at scale 1.5 gives 151.5, rounded to
    // 152. A view with no area gives a null image.
    const QSize pixels(static_cast<int>(std::lround(width() * scale)), static_cast<int>(std::lround(height() * scale)));
    if (pixels.isEmpty())
        return {};
    QImage image;
    if (renderer_) {
        LiveAmplitudeGLRenderer::Options options;
        options.contentsScale = scale;
        options.phoneIdiom = platform::ui::Screen::current().idiom == platform::ui::Idiom::Phone;
        image = renderer_->render(series_, pixels, options);
        // Only a lost context is worth a new renderer, and it gets one try per frame. If none can
        // be made, renderer_ stays empty and later frames take the 2-D path.
        if (image.isNull() && renderer_->isContextLost()) {
            ADX_LOG("The live graph's GL context was lost; making a new one");
            renderer_ = LiveAmplitudeGLRenderer::create();
            if (renderer_)
                image = renderer_->render(series_, pixels, options);
        }
    }
    if (image.isNull()) {
        // No GL context, or a framebuffer of this size cannot be made: the same picture in 2-D.
        image = QImage(pixels, QImage::Format_RGB32);
        if (image.isNull())
            return {};
        // A new QImage has undefined contents, so it is filled before drawing.
        image.fill(Qt::black);
        // Must precede the painter: with the ratio set, it works in logical units, which is why
        // the graph gets size() and not pixels.
        image.setDevicePixelRatio(scale);
        QPainter painter(&image);
        drawInstantaneousMonitorGraph(painter, QSizeF(size()), LiveTraceArrays::of(series_));
        return image;
    }
    image.setDevicePixelRatio(scale);
    return image;
}

void AdxEAGLLiveAmplitudeView::present(QImage image) {
    presented_ = std::move(image);
    // From here on the stored frame counts as current, so a return to the foreground without new
    // data draws nothing.
    hasPlotDataBeenChanged_ = false;
    update();
}

void AdxEAGLLiveAmplitudeView::drawView() {
    QImage image = renderFrame();
    // The background flag may change during rendering; the frame is then dropped and the changed
    // flag stays as it was.
    if (!isBackground())
        present(std::move(image));
}

// Renders afresh even in the background, and leaves both the presented frame and the changed flag
// alone.
QImage AdxEAGLLiveAmplitudeView::snapshotImage() {
    return renderFrame();
}

void AdxEAGLLiveAmplitudeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A frame is opaque and stretched over the whole view: nothing under it would show.
    if (presented_.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(QRectF(rect()), presented_);
}

// While in the background the old frame stays and paintEvent() stretches it to the new size.
void AdxEAGLLiveAmplitudeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The frame is remade at the new size.
    if (!isBackground())
        drawView();
}

} // namespace screens
