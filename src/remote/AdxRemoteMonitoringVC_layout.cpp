// The viewer's widgets: its own bar (stop, title, bell), the picture filling the screen, the
// two arrow buttons, the kind icon and the waiting message; the slide of a new picture and the
// first picture's frame.

#include "remote/AdxRemoteMonitoringVC.h"

#include "frame/Notifications.h"
#include "interface/Metrics.h"
#include "platform/Dispatch.h"
#include "interface/QtColour.h"
#include "interface/QtGeometry.h"
#include "platform/Localization.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/WidgetStyle.h"
#include "remote/AdxRemoteMonitoringRules.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

using Rules = AdxRemoteMonitoringRules;
using interface::toQColor;
using platform::ui::Fonts;

// The picture, whole, scaled to fit its frame (never cropped nor stretched); a drag across it
// steps through the snapshots as a swipe does.
class AdxRemoteMonitoringVC::SnapshotView : public QWidget {
public:
    // The viewer is both the Qt parent, which deletes this widget, and the target of its drags, so
    // the plain pointer stays valid while the widget lives.
    explicit SnapshotView(AdxRemoteMonitoringVC* owner) : QWidget(owner), owner_(owner) {}

    void setPicture(const QImage& picture) {
        picture_ = picture;
        update();
    }
    void clear() {
        picture_ = QImage();
        // The frame goes with the picture. The next one gets it back from
        // adjustImageViewFrameToHideNavigationBar().
        framed_ = false;
        update();
    }
    const QImage& picture() const { return picture_; }
    // Where the whole picture stands: as large as the frame allows, centred, never cropped
    // nor stretched.
    QRectF pictureRect() const {
        const QRectF bounds = rect();
        // For example, a 1600 x 900 picture in an 800 x 600 widget scales to 800 x 450 and stands
        // 75 pixels from the top and from the bottom.
        const QSizeF scaled = QSizeF(picture_.size()).scaled(bounds.size(), Qt::KeepAspectRatio);
        return QRectF((bounds.width() - scaled.width()) / 2, (bounds.height() - scaled.height()) / 2, scaled.width(),
                      scaled.height());
    }
    // The first picture's look: a thin black frame with rounded corners.
    void setFramed(bool framed) {
        framed_ = framed;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (picture_.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF target = pictureRect();
        QPainterPath clip;
        // Drawn one pixel inside the picture's edge: the 2-pixel pen straddles this line, so its
        // outer half still falls within the picture's rectangle.
        if (framed_)
            clip.addRoundedRect(target.adjusted(1, 1, -1, -1), 10, 10);
        else
            clip.addRect(target);
        p.setClipPath(clip);
        p.drawImage(target, picture_);
        if (framed_) {
            // The clip follows the same line as the frame, so left on it would cut away the outer
            // half of the stroke.
            p.setClipping(false);
            p.setPen(QPen(Qt::black, 2));
            p.drawRoundedRect(target.adjusted(1, 1, -1, -1), 10, 10);
        }
    }
    void mousePressEvent(QMouseEvent* e) override { pressX_ = e->position().x(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const double dx = e->position().x() - pressX_;
        // A movement of 40 pixels or less counts as a click and does nothing. Pressed at 300 and
        // released at 250 gives -50, a swipe left to the newer snapshot.
        if (dx < -40)
            owner_->handleSwipeLeft();
        else if (dx > 40)
            owner_->handleSwipeRight();
    }

private:
    AdxRemoteMonitoringVC* owner_;
    QImage picture_;
    bool framed_ = false;
    double pressX_ = 0;
};

namespace {

void setBackground(QWidget* w, const QColor& colour) {
    // A plain child widget does not paint its palette's window colour by itself. Without this the
    // new colour would not show.
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
}

QString kindIcon(char code) {
    switch (code) {
    case 'I':
        return QString::fromUtf8("\u25B6\uFE0F"); // the session began
    case 'P':
        return QString::fromUtf8("\u23F1\uFE0F"); // a regular look
    case 'T':
        return QString::fromUtf8("\U0001F415"); // barking
    case 'E':
        return QString::fromUtf8("\u26A0\uFE0F"); // a problem
    case 'F':
        return QString::fromUtf8("\U0001F3C1"); // the session ended
    // A code without a picture of its own gives an empty string, which leaves the icon label
    // blank.
    default:
        return {};
    }
}

} // namespace

// Builds the widgets once, from viewDidLoad(). The order matters: the session is read before the
// title is written, and the layout and the first snapshot come last because they use all the
// widgets.
void AdxRemoteMonitoringVC::createView() {
    metrics_ = &interface::Metrics::sharedInstance();
    auto& m = *metrics_;
    lastImageQueuedToLoad_.clear();
    setAutoFillBackground(true);
    setBackground(this, toQColor(m.form_backgroundColor));

    getMonitoringSessionDetails();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = alive_;
    // Wraps a handler as an observer that queues it on the main queue. The flag is checked when
    // the handler runs, not when the notification is posted, since the viewer may be destroyed in
    // between.
    auto onMain = [this, alive](void (AdxRemoteMonitoringVC::*handler)()) {
        return [this, alive, handler](const platform::Notification&) {
            platform::dispatch::asyncMain([this, alive, handler] {
                auto a = alive.lock();
                if (a && *a)
                    (this->*handler)();
            });
        };
    };
    // The tokens are kept in observers_, which the destructor clears before the other members go.
    observers_.emplace_back(center.addObserver(std::string(notifications::kiCloudNotificationURLsUpdated),
                                               onMain(&AdxRemoteMonitoringVC::iCloudURLsHaveBeenUpdated)));
    observers_.emplace_back(center.addObserver(std::string(notifications::kiCloudNotificationKeyValueStoreHasChanged),
                                               onMain(&AdxRemoteMonitoringVC::iCloudKeyValueStoreHasBeenUpdated)));

    // Widgets made here have the viewer or its bar as Qt parent and are deleted with it, so the
    // members are plain pointers.
    pictureView_ = new SnapshotView(this);
    pictureView_->setObjectName("snapshotView");

    navigationBar_ = new QWidget(this);
    navigationBar_->setObjectName("viewerNavigationBar");
    titleLabel_ = new QLabel(QStringLiteral("Pending ..."), navigationBar_);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setFont(Fonts::font(m.irv_navbarTitleFont));
    {
        QPalette pal = titleLabel_->palette();
        pal.setColor(QPalette::WindowText, toQColor(m.form_navbarTitleColour));
        titleLabel_->setPalette(pal);
    }
    stopButton_ = new QPushButton(QString::fromStdString(platform::localizedString("DONE_BUTTON_TITLE")),
                                  navigationBar_);
    stopButton_->setObjectName("stopButton");
    stopButton_->setFlat(true);
    stopButton_->setFont(Fonts::systemFont(17));
    platform::ui::WidgetStyle::setTitleColor(stopButton_, platform::ui::WidgetStyle::State::Normal,
                                             toQColor(m.form_navbarTintColor));
    connect(stopButton_, &QPushButton::clicked, this, [this] { finishedAction(); });
    bellButton_ = new QPushButton(QString::fromUtf8("\U0001F515"), navigationBar_);
    bellButton_->setObjectName("bellButton");
    bellButton_->setFlat(true);
    // Metrics without a usable emoji size fall back to 20 points. layoutFromMetrics() uses the
    // same fallback for the button's square, so the two must change together.
    bellButton_->setFont(Fonts::glyphFont(m.emojiButtonPointSize > 0 ? m.emojiButtonPointSize : 20));
    connect(bellButton_, &QPushButton::clicked, this, [this] { toggleAudioAlertsAction(); });
    // The dates were read above, before the label existed. The title is elided again in
    // layoutFromMetrics(), when the label has its real width.
    setNavigationBarTitle();

    auto arrow = [this, &m](const char* glyph, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(glyph), this);
        b->setObjectName(name);
        b->setFlat(true);
        b->setFont(Fonts::font(m.stg_cellEmojiFont));
        // The arrows stay hidden until a picture is on the screen, when updateArrowButtons()
        // decides which of them have somewhere to go.
        b->hide();
        return b;
    };
    leftButton_ = arrow("\u2B05\uFE0F", "olderButton");
    rightButton_ = arrow("\u27A1\uFE0F", "newerButton");
    // The older button shares the swipe right handler and the newer one the swipe left handler, so
    // buttons, keys and drags follow the same stepping rules.
    connect(leftButton_, &QPushButton::clicked, this, [this] { handleSwipeRight(); });
    connect(rightButton_, &QPushButton::clicked, this, [this] { handleSwipeLeft(); });

    iconView_ = new QLabel(this);
    iconView_->setObjectName("kindIcon");
    iconView_->setAlignment(Qt::AlignCenter);

    waitingLabel_ = new QLabel(QString::fromStdString(platform::localizedString("REMOTE_MONITOR_WAITING_MESSAGE")),
                               this);
    waitingLabel_->setObjectName("waitingLabel");
    waitingLabel_->setWordWrap(true);
    waitingLabel_->setAlignment(Qt::AlignCenter);
    QFont waitingFont = Fonts::font(m.mon_controlButtonFont);
    // Qt reports a point size of -1 for a font set in pixels. The lower bound of 8 keeps the
    // result usable, so the message is never smaller than 24 points.
    waitingFont.setPointSizeF(std::max(8.0, waitingFont.pointSizeF()) * 3);
    waitingLabel_->setFont(waitingFont);

    // Placing the widgets first gives the arrows their 30 x 30 size, which the first picture's
    // layout reads.
    layoutFromMetrics();
    displayMostRecentSnapshot();
}

// Can be called before the bar or the metrics exist, and then does nothing.
void AdxRemoteMonitoringVC::applyBarColour(bool ongoing) {
    if (!navigationBar_ || !metrics_)
        return;
    setBackground(navigationBar_, toQColor(ongoing ? metrics_->button_RemoteMonitoringOngoing_Color
                                                   : metrics_->form_navbarBackgroundColor));
}

void AdxRemoteMonitoringVC::viewWillLayoutSubviews() {
    if (isViewLoaded())
        layoutFromMetrics();
}

// Places everything from the current size and can be run any number of times: on a resize, at
// creation and when going back to waiting.
void AdxRemoteMonitoringVC::layoutFromMetrics() {
    if (!navigationBar_)
        return;
    auto& m = *metrics_;
    const int W = width(), H = height();
    const int N = static_cast<int>(m.irv_navigationBarFrame.height > 0 ? m.irv_navigationBarFrame.height : 44);
    navigationBar_->setGeometry(0, 0, W, N);
    stopButton_->adjustSize();
    stopButton_->setGeometry(8, (N - stopButton_->height()) / 2, stopButton_->width(), stopButton_->height());
    const int bell = static_cast<int>(2 * (m.emojiButtonPointSize > 0 ? m.emojiButtonPointSize : 20));
    bellButton_->setGeometry(W - bell - 8, (N - bell) / 2, bell, bell);
    const int titleX = stopButton_->x() + stopButton_->width() + 8;
    // With a width of 1000, a 40-pixel bell and a 60-pixel stop button, the title starts at 76 and
    // is 868 wide. In a very narrow window the width stops at zero instead of going negative.
    titleLabel_->setGeometry(titleX, 0, std::max(0, bellButton_->x() - 8 - titleX), N);
    fitTitle();

    // The icon is an eighth of the height: 100 pixels at a height of 800, and no more than 256,
    // reached at 2048.
    const int side = static_cast<int>(std::min(std::floor(0.125 * H), 256.0));
    QFont iconFont = Fonts::glyphFont(std::max(8.0, side * 0.8));
    iconView_->setFont(iconFont);
    // Both conditions are needed: the frame says that a picture layout is in force, and the
    // picture gives the proportions to work it out again.
    if (firstPictureFrame_ && !pictureView_->picture().isNull()) {
        // The first picture's frame was worked out for this size: work it out again.
        adjustImageViewFrameToHideNavigationBar(pictureView_->picture());
    } else {
        pictureView_->setGeometry(0, 0, W, H);
        iconView_->setGeometry(static_cast<int>(0.8 * W), static_cast<int>(0.15 * H), side, side);
        leftButton_->setGeometry(0, H - 30, 30, 30);
        rightButton_->setGeometry(W - 30, H - 30, 30, 30);
    }
    if (waitingLabel_) {
        const int w = static_cast<int>(0.6 * W);
        // A label that cannot tell its height for this width gives zero or less, and 100 pixels
        // are used instead.
        const int h = waitingLabel_->heightForWidth(w) > 0 ? waitingLabel_->heightForWidth(w) : 100;
        // Centred in the room below the bar, not in the whole window. With a height of 700, a bar
        // of 44 and a message of 100, the top is at 322.
        waitingLabel_->setGeometry((W - w) / 2, N + (H - N - h) / 2, w, h);
    }
    // The picture stays beneath the arrows, icon and message, and the bar above them all, so a
    // picture sliding in from the top passes under the bar.
    pictureView_->lower();
    navigationBar_->raise();
}

QWidget* AdxRemoteMonitoringVC::pictureView() const {
    return pictureView_;
}

// The message label itself is the waiting state; there is no separate flag. Qt calls a widget
// visible only while its ancestors are shown too.
bool AdxRemoteMonitoringVC::isWaiting() const {
    return waitingLabel_ && waitingLabel_->isVisible();
}

QString AdxRemoteMonitoringVC::titleText() const {
    return titleLabel_ ? title_ : QString();
}

// A title wider than the bar's room between its buttons (a long machine name, a narrow window)
// ends in an ellipsis rather than being cut at both ends; the whole title is its tooltip.
void AdxRemoteMonitoringVC::fitTitle() {
    if (!titleLabel_)
        return;
    // Depends on the label's present width, so it must run again whenever the title or the layout
    // changes. title_ keeps the full text for that.
    const QString shown = QFontMetrics(titleLabel_->font()).elidedText(title_, Qt::ElideRight, titleLabel_->width());
    titleLabel_->setText(shown);
    titleLabel_->setToolTip(shown == title_ ? QString() : title_);
}

QString AdxRemoteMonitoringVC::kindIconText() const {
    return iconView_ ? iconView_->text() : QString();
}

void AdxRemoteMonitoringVC::setKindIcon(const std::string& fileName) {
    // A name without a kind code leaves the icon as it is, while a code unknown to kindIcon()
    // blanks it.
    if (auto code = Rules::kindCode(fileName))
        iconView_->setText(kindIcon(*code));
}

void AdxRemoteMonitoringVC::updateArrowButtons() {
    const int index = getIndexOfDisplayedFile();
    // With 5 files, index 4 hides the newer arrow and index 0 the older one; a single file hides
    // both. An index of -1 with files listed shows both, since either may lead back into the list.
    leftButton_->setVisible(index != 0);
    rightButton_->setVisible(index != static_cast<int>(files_.size()) - 1);
}

void AdxRemoteMonitoringVC::clearSnapshotDisplayAndWait() {
    // Does nothing before the widgets exist or when the message is already showing, so callers may
    // repeat it freely. displayedFile_ is left alone; only the picture on the screen is forgotten.
    if (!waitingLabel_ || waitingLabel_->isVisible())
        return;
    pictureView_->clear();
    shownFile_.clear();
    iconView_->clear();
    leftButton_->hide();
    rightButton_->hide();
    firstPictureFrame_.reset();
    setBackground(this, toQColor(metrics_->form_backgroundColor));
    // With the picture and its frame both dropped, this takes the branch without a picture and
    // gives the view the whole window again.
    layoutFromMetrics();
    waitingLabel_->show();
}

void AdxRemoteMonitoringVC::showPicture(const std::string& fileName, const QImage& picture,
                                        std::optional<Slide> slide) {
    // Comes first because it puts the view in its final place, which slideIn() then takes as the
    // end of the movement.
    adjustImageViewFrameToHideNavigationBar(picture);
    pictureView_->setPicture(picture);
    shownFile_ = fileName;
    setKindIcon(fileName);
    if (slide) {
        slideIn(*slide);
        // A noted beep waits for a picture that slides in and is used up by it even when the bell
        // is off, so turning the bell on later does not sound an old one.
        if (isBeepRequired_) {
            beep();
            isBeepRequired_ = false;
        }
    }
    updateArrowButtons();
}

void AdxRemoteMonitoringVC::adjustImageViewFrameToHideNavigationBar(const QImage& picture) {
    // The waiting message marks a first picture, and the stored frame marks a layout already made
    // for one. With either, the frame is worked out for the given picture, so later pictures of
    // another shape are fitted too.
    if (!waitingLabel_->isVisible() && !firstPictureFrame_)
        return;
    auto& m = *metrics_;
    const double W = width(), H = height();
    const double N = m.irv_navigationBarFrame.height > 0 ? m.irv_navigationBarFrame.height : 44;
    const auto f = Rules::firstPictureLayout(W, H, N, picture.width(), picture.height(), leftButton_->width(),
                                             leftButton_->height());
    // The top is rounded down and the height up, so a fraction does not shave a row off the
    // picture: a top of 44.6 and a height of 300.2 become 44 and 301.
    firstPictureFrame_ = QRect(static_cast<int>(f.picture.x), static_cast<int>(std::floor(f.picture.y)),
                               static_cast<int>(f.picture.width), static_cast<int>(std::ceil(f.picture.height)));
    pictureView_->setGeometry(*firstPictureFrame_);
    pictureView_->setFramed(true);
    iconView_->move(static_cast<int>(f.iconX), static_cast<int>(f.iconY));
    leftButton_->move(static_cast<int>(f.leftButtonX), static_cast<int>(f.buttonsY));
    rightButton_->move(static_cast<int>(f.rightButtonX), static_cast<int>(f.buttonsY));
    setBackground(this, toQColor(m.form_backgroundColor));
    waitingLabel_->hide();
    pictureView_->lower();
    navigationBar_->raise();
}

void AdxRemoteMonitoringVC::slideIn(Slide slide) {
    // The view's present position is the resting place, and the start lies one full height or
    // width away. From the top, a view 600 high resting at y 44 starts at -556.
    const QPoint end = pictureView_->pos();
    QPoint start = end;
    switch (slide) {
    case Slide::FromTop:
        start.ry() -= pictureView_->height();
        break;
    case Slide::FromLeft:
        start.rx() -= pictureView_->width();
        break;
    case Slide::FromRight:
        start.rx() += pictureView_->width();
        break;
    }
    auto* animation = new QPropertyAnimation(pictureView_, "pos", pictureView_);
    animation->setDuration(kSlideMilliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(start);
    animation->setEndValue(end);
    // The animation deletes itself when it ends. Being a child of the picture view, it is also
    // deleted with the view if that goes first.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void AdxRemoteMonitoringVC::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Right)
        handleSwipeLeft();
    else if (event->key() == Qt::Key_Left)
        handleSwipeRight();
    else
        ViewController::keyPressEvent(event);
}

void AdxRemoteMonitoringVC::wheelEvent(QWheelEvent* event) {
    const QPoint d = event->angleDelta();
    // The larger of the two movements decides and a tie goes to the vertical one: (10, -120) gives
    // -120. A step of zero does nothing.
    const int step = std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
    // Wheel away (or right) is newer, towards (or left) older.
    if (step < 0)
        handleSwipeLeft();
    else if (step > 0)
        handleSwipeRight();
    // Accepted even when no step was made, so the parent widget does not also act on the wheel.
    event->accept();
}
