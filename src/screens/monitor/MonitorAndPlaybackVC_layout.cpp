// Building the monitoring screen's views and laying them out from the metrics.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/BuildSettings.h"
#include "interface/Metrics.h"
#include "interface/QtGeometry.h"
#include "interface/QtColour.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/NavigationBar.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/graphs/AdxReplicateMonitorView.h"
#include "screens/graphs/AdxReplicateSummaryView.h"
#include "screens/monitor/MonitorArtwork.h"
#include "screens/monitor/MonitorLayoutRules.h"
#include "session/AudioModel.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <cmath>

namespace screens {

namespace ml = monitor_layout;
using interface::toQColor;
using platform::ui::Rect;

namespace {

// The argument is a lookup key such as DONE_BUTTON_TITLE, so the words shown come from the
// localized strings and not from this code.
QString text(const std::string& key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Rounded, bordered, shadowed control button.
QPushButton* makeControlButton(QWidget* parent, const QString& title, const QFont& font) {
    auto* b = new QPushButton(title, parent);
    b->setFont(font);
    // A colour set on plain QPushButton holds in every state, so the disabled look needs its own
    // rule; without it a disabled button would keep its blue title.
    b->setStyleSheet("QPushButton { border: 2px solid grey; border-radius: 10px; background: rgb(217, 217, 217);"
                     " color: rgb(0, 122, 255); padding: 0px 6px; }"
                     " QPushButton:disabled { color: grey; }");
    // The button is the effect's parent and setGraphicsEffect takes ownership, so nothing here has
    // to delete it. A widget carries one effect at a time: setting another would delete this
    // shadow.
    auto* shadow = new QGraphicsDropShadowEffect(b);
    shadow->setOffset(5, 5);
    shadow->setBlurRadius(6);
    shadow->setColor(QColor(0, 0, 0, 128));
    b->setGraphicsEffect(shadow);
    return b;
}

// Builds a checkable button whose icon follows its checked state: image while unchecked,
// selectedImage while checked. Giving the same name twice, as the System buttons do, keeps one
// picture in both states.
QToolButton* makeToolButton(QWidget* parent, const std::string& image, const std::string& selectedImage) {
    auto* b = new QToolButton(parent);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(MonitorArtwork::image(image)), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(MonitorArtwork::image(selectedImage)), QIcon::Normal, QIcon::On);
    // An auto-raise button under the pointer is drawn in Active mode, so the selected picture is
    // given for that mode too and stays while a checked button is hovered.
    icon.addPixmap(QPixmap::fromImage(MonitorArtwork::image(selectedImage)), QIcon::Active, QIcon::On);
    b->setIcon(icon);
    const QSize size = MonitorArtwork::image(image).size();
    b->setIconSize(size);
    // Leaves 3 around the icon on each side. This size counts later: layoutToolbarItems spaces the
    // row by the buttons' widths, and the tap handler takes its centres from them.
    b->resize(size + QSize(6, 6));
    // Being checkable, a button flips its own state on a click before clicked is emitted; the two
    // selection-state methods further down then set the state that should show.
    b->setCheckable(true);
    b->setAutoRaise(true);
    return b;
}

} // namespace

// Builds the whole screen once, in an order the steps depend on. The metrics need the size first;
// the graphs' layout then fills the frames the playback slider is placed by; the buttons' step
// raises sliders made before it; the final pass touches the widgets of the earlier steps.
void MonitorAndPlaybackVC::createView() {
    auto& m = metrics();
    // A widget without a size yet can report zero, so each side is raised to at least 1 before the
    // metrics compute with it.
    m.initDimensions({static_cast<double>(std::max(width(), 1)), static_cast<double>(std::max(height(), 1))}, false,
                     this);
    // Style sheets write the :: of a C++ name as --. Naming the class keeps this background off
    // the child widgets. The palette below carries the same colour, because a QWidget subclass
    // paints a style sheet's background only with WA_StyledBackground or painting of its own.
    setStyleSheet(QString("screens--MonitorAndPlaybackVC { background: %1; }").arg(toQColor(m.form_backgroundColor).name()));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, toQColor(m.form_backgroundColor));
    setPalette(pal);
    setAutoFillBackground(true);
    viewWidth_ = width();
    viewHeight_ = height();
    // The longer side becomes viewWidth_ however the window is held: 768 by 1024 is kept as 1024
    // by 768. lastTransitionSize_ below keeps the real order of the two.
    if (viewWidth_ < viewHeight_)
        std::swap(viewWidth_, viewHeight_);
    lastTransitionSize_ = {static_cast<double>(width()), static_cast<double>(height())};

    addNavigationBar();
    addOpenGlGraphs();
    addAudioPlaybackControls();
    addMicrophoneSensitivitySlider();
    addButtonsAndFeedbackLabel();
    addIcons();
    // A screen that loads while its window is already shown makes its views after the window:
    // those not hidden on purpose are shown now.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
            child->show();
    // Comes last because it lays out the bar's buttons, sliders, toolbar and control buttons,
    // dereferencing many of them without a check.
    setOrientationDependentCharacteristics();
}

// Creates the bar, the strip above it and its three buttons, but places none of them:
// setOrientationDependentCharacteristics does that at the end of createView and again whenever it
// runs.
void MonitorAndPlaybackVC::addNavigationBar() {
    auto& m = metrics();
    v_.imageAboveNavbar = new QWidget(this);
    v_.imageAboveNavbar->setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, toQColor(m.form_navbarBackgroundColor));
    v_.imageAboveNavbar->setPalette(pal);
    v_.navBar = new platform::ui::NavigationBar(this);
    v_.navBar->setBarTintColor(toQColor(m.form_navbarBackgroundColor));
    v_.navBar->setTintColor(toQColor(m.form_navbarTintColor));
    m.setNavigationBarTitleColorAndFont(v_.navBar);
    // __DATE__ is the day this source was compiled, so the month in the title moves on only when
    // this source is compiled again.
    v_.navBar->setTitle(QString("%1 - %2").arg("Tessivon", QString::fromStdString(getBuildMonth(__DATE__))));

    v_.cancelButton = new QPushButton(text("CANCEL_BUTTON_TITLE"), v_.navBar);
    v_.doneButton = new QPushButton(text("DONE_BUTTON_TITLE"), v_.navBar);
    // The three buttons are children of the bar, so their places are in the bar's coordinates and
    // they hide and are deleted with it.
    v_.reportButton = new QPushButton(QString::fromUtf8("📩"), v_.navBar);
    for (auto* b : {v_.cancelButton, v_.doneButton, v_.reportButton}) {
        b->setFlat(true);
        b->setStyleSheet(QString("QPushButton { color: %1; border: none; } QPushButton:disabled { color: grey; }")
                             .arg(toQColor(m.form_navbarTintColor).name()));
    }
    v_.reportButton->setFont(platform::ui::Fonts::font("AppleColorEmoji", m.emojiButtonPointSize));
    // Passing this as the context ends each connection when the screen is destroyed, so the
    // captured pointer is not used after that.
    connect(v_.cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });
    connect(v_.doneButton, &QPushButton::clicked, this, [this] { finishedAction(); });
    connect(v_.reportButton, &QPushButton::clicked, this, [this] { reportProblemAction(); });
}

// Makes the live graph and the summary graph, each with a hidden overlay on the same frame, then
// the labels and the position indicator. Overlays are made after their graphs, and a later sibling
// lies above an earlier one.
void MonitorAndPlaybackVC::addOpenGlGraphs() {
    auto& m = metrics();
    v_.glViewMonitor = new AdxEAGLLiveAmplitudeView(this);
    v_.glViewMonitor->setDelegate(this);
    // Each graph is told the present background state when made, since the screen may load after
    // that state was set.
    v_.glViewMonitor->setIsBackground(isBackground_);
    v_.monitorOverlayView = new AdxReplicateMonitorView(this);
    // An explicit hide() sets WA_WState_ExplicitShowHide, which keeps the loop in createView from
    // showing this view. A widget made here without show() or hide() would be shown by that loop.
    v_.monitorOverlayView->hide();
    v_.activityLabel = new QLabel(text("INSTANTANEOUS_MONITOR_LABEL"), this);

    v_.glViewSummary = new AdxEAGLSessionSummaryView(this);
    v_.glViewSummary->setDelegate(this);
    v_.glViewSummary->setIsBackground(isBackground_);
    v_.summaryOverlayView = new AdxReplicateSummaryView(this);
    v_.summaryOverlayView->hide();
    v_.summaryLabel = new QLabel(text("SESSION_SUMMARY_LABEL"), this);
    v_.summaryLacksLabel = new QLabel(this);
    v_.summaryLacksLabel->setWordWrap(true);
    v_.summaryLacksLabel->setAlignment(Qt::AlignCenter);
    v_.summaryLacksLabel->setStyleSheet("color: white; background: black; padding: 6px;");
    v_.summaryLacksLabel->hide();
    // Made whatever the size: the window may take a tablet's size later.
    tabletSessionTimeLabel_ = new QLabel(this);
    tabletSessionTimeLabel_->setStyleSheet("color: white; background: transparent;");
    tabletSessionTimeLabel_->hide();
    // sessionTimeLabel is a second pointer to one of two labels, not a label of its own. On a
    // phone it is the summary's label, so text written through it replaces the summary's title.
    v_.sessionTimeLabel = isPad() ? tabletSessionTimeLabel_ : v_.summaryLabel;
    for (QLabel** label : {&v_.recordingDurationLabel, &v_.recordingTimeOfDayLabel}) {
        *label = new QLabel(this);
        (*label)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        (*label)->setStyleSheet("color: rgba(255, 255, 255, 178); background: rgba(0, 0, 0, 77);");
        (*label)->hide();
    }
    v_.playBackPositionIndicator = new QWidget(this);
    v_.playBackPositionIndicator->setStyleSheet("background: rgba(255, 255, 255, 178);");
    // The attribute has the style sheet's half-transparent white painted on this otherwise bare
    // widget.
    v_.playBackPositionIndicator->setAttribute(Qt::WA_StyledBackground, true);
    v_.playBackPositionIndicator->hide();
    // Must run once the widgets above exist and before addAudioPlaybackControls, which reads
    // playbackPositionSliderFrame_ as filled in here.
    layoutGraphsAndLabels();
    // The number of curve points follows the graph's usable width and the screen's pixel ratio, so
    // a denser screen can be given a different capacity at the same width.
    v_.glViewMonitor->setMaxNumberOfCurvePoints(
        ml::liveCurvePointCapacity(ml::usableGraphWidth(m, m.mon_instantaneousMonitorGraphFrame.width), devicePixelRatioF()));
}

// Live graph, legend, dynamic layout and the summary graph with its labels, as the metrics
// say now.
void MonitorAndPlaybackVC::layoutGraphsAndLabels() {
    auto& m = metrics();
    v_.glViewMonitor->setGeometry(interface::toQRect(m.mon_instantaneousMonitorGraphFrame));
    v_.monitorOverlayView->setGeometry(interface::toQRect(m.mon_instantaneousMonitorGraphFrame));
    v_.activityLabel->setGeometry(interface::toQRect(m.mon_instantaneousMonitorLabelFrame));
    v_.activityLabel->setFont(platform::ui::Fonts::font(m.mon_instantaneousMonitorLabelFont));
    v_.activityLabel->setStyleSheet(QString("color: %1; background: %2;")
                                        .arg(toQColor(m.mon_instantaneousMonitorLabelTextColor).name(QColor::HexArgb),
                                             toQColor(m.mon_instantaneousMonitorLabelBackgroundColor).name(QColor::HexArgb)));
    // Refreshes the stored frames used from here on. Placing the summary graph or its labels
    // before this call would use the frames of the previous size.
    calculateDynamicLayout();
    v_.glViewSummary->setGeometry(interface::toQRect(glViewSummaryFrame_));
    v_.summaryOverlayView->setGeometry(interface::toQRect(glViewSummaryFrame_));
    // Shares the summary graph's frame, so when shown its message covers the whole graph.
    v_.summaryLacksLabel->setGeometry(interface::toQRect(glViewSummaryFrame_));
    v_.summaryLabel->setGeometry(interface::toQRect(summaryLabelFrame_));
    v_.summaryLabel->setFont(platform::ui::Fonts::font(m.mon_summaryMonitorLabelFont));
    v_.summaryLabel->setStyleSheet(QString("color: %1; background: %2;")
                                       .arg(toQColor(m.mon_summaryMonitorLabelTextColor).name(QColor::HexArgb),
                                            toQColor(m.mon_summaryMonitorLabelBackgroundColor).name(QColor::HexArgb)));
    // Also points sessionTimeLabel at the label that serves this layout, so it has to come before
    // the raise at the end.
    placeSessionTimeForLayout();
    tabletSessionTimeLabel_->setGeometry(interface::toQRect(timelabelFrame_));
    for (QLabel* label : {v_.recordingDurationLabel, v_.recordingTimeOfDayLabel})
        label->setFont(platform::ui::Fonts::font(m.mon_recordingTimeLabelFont));
    v_.recordingDurationLabel->setGeometry(interface::toQRect(playbackStateFrame_));
    v_.recordingTimeOfDayLabel->setGeometry(interface::toQRect(timeOfDayFrame_));
    // A visible indicator marks a place in a replay, so it keeps its x and takes just the new y,
    // width and height; setOrientationDependentCharacteristics then moves x to the matching place.
    // A hidden one goes to the start given by the layout.
    v_.playBackPositionIndicator->setGeometry(interface::toQRect({v_.playBackPositionIndicator->isVisible()
                                                         ? static_cast<double>(v_.playBackPositionIndicator->x())
                                                         : playbackPositionIndicatorFrame_.x,
                                                     playbackPositionIndicatorFrame_.y,
                                                     playbackPositionIndicatorFrame_.width,
                                                     playbackPositionIndicatorFrame_.height}));
    // Each raise puts its widget on top of those before it, so the order matters: the session time
    // ends above the indicator, and the indicator above the two recording labels.
    for (QWidget* w : {static_cast<QWidget*>(v_.recordingDurationLabel), static_cast<QWidget*>(v_.recordingTimeOfDayLabel),
                       v_.playBackPositionIndicator, static_cast<QWidget*>(v_.sessionTimeLabel)})
        w->raise();
}

// Stores the frames that ml::calculateDynamicLayout works out from its arguments; the callers move
// the widgets. The legend is added before legendExtentMaxY_ is read, and that order should stay.
void MonitorAndPlaybackVC::calculateDynamicLayout() {
    addMonitoringLegend();
    // The picture is loaded here for its width alone, which the layout rules take as the slider
    // thumb's width.
    const auto thumb = MonitorArtwork::image("SliderBall.png");
    const auto f = ml::calculateDynamicLayout(metrics(), isPad(), legendExtentMaxY_, thumb.width());
    glViewSummaryFrame_ = f.glViewSummaryFrame;
    summaryLabelFrame_ = f.summaryLabelFrame;
    timelabelFrame_ = f.timelabelFrame;
    timeOfDayFrame_ = f.timeOfDayFrame;
    playbackStateFrame_ = f.playbackStateFrame;
    x2Frame_ = f.x2Frame;
    playbackPositionIndicatorFrame_ = f.playbackPositionIndicatorFrame;
    playbackPositionSliderFrame_ = f.playbackPositionSliderFrame;
}

// Makes the spinner, the position slider and the transport toolbar, all hidden at first. The
// slider's frame comes from the layout run by addOpenGlGraphs, so that step has to come before
// this one.
void MonitorAndPlaybackVC::addAudioPlaybackControls() {
    auto& m = metrics();
    v_.spinner = new QProgressBar(this);
    // A minimum equal to the maximum turns a QProgressBar into a busy indicator with no
    // percentage.
    v_.spinner->setRange(0, 0);
    v_.spinner->setTextVisible(false);
    v_.spinner->setGeometry(interface::toQRect(m.mon_playbackSpinnerFrame));
    v_.spinner->hide();
    v_.spinnerLabel = new QLabel(text("WAIT_AUDIO_ANALYSIS_LOAD"), this);
    v_.spinnerLabel->setStyleSheet("color: grey;");
    placeSpinnerLabel();
    v_.spinnerLabel->hide();

    v_.playbackPositionSlider = new QSlider(Qt::Horizontal, this);
    v_.playbackPositionSlider->setGeometry(interface::toQRect(playbackPositionSliderFrame_));
    // One slider step is one unit of the live graph's width: a graph 700 wide gives values 0 to
    // 700. When the width changes, setOrientationDependentCharacteristics rescales both the
    // maximum and the value.
    v_.playbackPositionSlider->setRange(0, static_cast<int>(m.mon_instantaneousMonitorGraphFrame.width));
    v_.playbackPositionSlider->setTracking(true);
    v_.playbackPositionSlider->setStyleSheet("QSlider::add-page:horizontal { background: rgb(0, 122, 255); }");
    v_.playbackPositionSlider->hide();
    // A drag, a click on the groove, the keyboard or the wheel: each seeks, once the slider has
    // taken the new value.
    connect(v_.playbackPositionSlider, &QSlider::actionTriggered, this, [this] {
        // actionTriggered is emitted before value() changes, so the call is queued and reads the
        // new value. Calling setValue from code does not emit this signal, so moving the slider
        // along with playback would not come back here as a seek.
        QMetaObject::invokeMethod(this, [this] { audioSliderPlaybackPositionDidChange(); }, Qt::QueuedConnection);
    });

    v_.audioToolBar = new QWidget(this);
    v_.audioToolBar->setAttribute(Qt::WA_StyledBackground, true);
    v_.audioToolBar->setStyleSheet("background: rgb(247, 247, 247);");
    v_.audioToolBar->setGeometry(interface::toQRect(m.mon_audioToolBarFrame));
    // The filter sits on the toolbar itself, so a release in a gap between buttons reaches
    // eventFilter, while one on an enabled button is taken by that button.
    v_.audioToolBar->installEventFilter(this);
    v_.audioToolBar->hide();
    v_.barBtnStopPlaying = makeToolButton(v_.audioToolBar, "AudioStopButton.png", "AudioStopButton_Selected.png");
    v_.barBtnPause = makeToolButton(v_.audioToolBar, "SystemPause", "SystemPause");
    v_.barBtnRewindWithBar = makeToolButton(v_.audioToolBar, "RewindWithBar.png", "RewindWithBar_Selected.png");
    v_.barBtnRewind = makeToolButton(v_.audioToolBar, "SystemRewind", "SystemRewind");
    v_.barBtnPlay = makeToolButton(v_.audioToolBar, "SystemPlay", "SystemPlay");
    v_.barBtnFastForward = makeToolButton(v_.audioToolBar, "SystemFastForward", "SystemFastForward");
    v_.barBtnFastForwardWithBar =
        makeToolButton(v_.audioToolBar, "FastForwardWithBar.png", "FastForwardWithBar_Selected.png");
    v_.barBtn2xPlay = makeToolButton(v_.audioToolBar, "DoubleSpeedReplay.png", "DoubleSpeedReplay_Selected.png");
    // Needs the eight buttons to exist, since it reads the width of each.
    layoutToolbarItems();
    connect(v_.barBtnStopPlaying, &QToolButton::clicked, this, [this] { actionStopPlaying(); });
    connect(v_.barBtnPause, &QToolButton::clicked, this, [this] { actionPause(); });
    connect(v_.barBtnRewindWithBar, &QToolButton::clicked, this, [this] { actionRewindWithBar(); });
    connect(v_.barBtnRewind, &QToolButton::clicked, this, [this] { actionRewind(); });
    connect(v_.barBtnPlay, &QToolButton::clicked, this, [this] { actionPlay(); });
    connect(v_.barBtnFastForward, &QToolButton::clicked, this, [this] { actionFastForward(); });
    connect(v_.barBtnFastForwardWithBar, &QToolButton::clicked, this, [this] { actionFastForwardWithBar(); });
    connect(v_.barBtn2xPlay, &QToolButton::clicked, this, [this] { doubleSpeedPlayback(); });
}

// The transport's items in order with the fixed spaces before each (and 15 after the last),
// fitted to the toolbar's width of the moment.
void MonitorAndPlaybackVC::layoutToolbarItems() {
    QToolButton* const items[] = {v_.barBtnStopPlaying, v_.barBtnPause,      v_.barBtnRewindWithBar,
                                  v_.barBtnRewind,      v_.barBtnPlay,       v_.barBtnFastForward,
                                  v_.barBtnFastForwardWithBar, v_.barBtn2xPlay};
    // Each space belongs to the item at the same index, so a button added to the row needs a space
    // here as well. With the closing 15 the spaces come to 45 + 50 + 15 = 110, before the buttons'
    // own widths.
    const std::vector<double> spaces{15, 15, 15, 10, 10, 10, 10, 10};
    std::vector<double> widths;
    for (auto* b : items)
        widths.push_back(b->width());
    const auto xs = ml::toolbarItemPositions(v_.audioToolBar->width(), widths, spaces, 15);
    // Positions are in the toolbar's coordinates, centred in its height: a button 30 high in a
    // toolbar 44 high sits at y = 7.
    for (std::size_t i = 0; i < xs.size(); ++i)
        items[i]->move(static_cast<int>(xs[i]), (v_.audioToolBar->height() - items[i]->height()) / 2);
}

// A tablet's layout shows the session's start in a label of its own over the summary graph; a
// phone's writes it into the summary's label, in the same corner. A window crossing between the
// two shows what the start shows in the label that serves the new layout.
void MonitorAndPlaybackVC::placeSessionTimeForLayout() {
    const QString summaryTitle = text("SESSION_SUMMARY_LABEL");
    if (isPad()) {
        v_.sessionTimeLabel = tabletSessionTimeLabel_;
        // The label may still hold the session's start from a phone's layout, so it gets its own
        // title back.
        v_.summaryLabel->setText(summaryTitle);
        tabletSessionTimeLabel_->setText(sessionStartShown_.value_or(QString()));
        // Without a start the label is hidden rather than left empty over the graph.
        tabletSessionTimeLabel_->setVisible(sessionStartShown_.has_value());
    } else {
        v_.sessionTimeLabel = v_.summaryLabel;
        // With no start to show, the label falls back to the summary's title.
        v_.summaryLabel->setText(sessionStartShown_.value_or(summaryTitle));
        tabletSessionTimeLabel_->hide();
    }
}

// The value is kept as well as shown, because each later layout pass writes the labels again from
// sessionStartShown_. Passing nullopt takes the start away and brings back the summary's title.
void MonitorAndPlaybackVC::showSessionStart(const std::optional<QString>& shown) {
    sessionStartShown_ = shown;
    placeSessionTimeForLayout();
}

// Turns a mouse release on the toolbar's own surface into a click on the nearest item. Returning
// true ends the event there; everything else goes on to the base class.
bool MonitorAndPlaybackVC::eventFilter(QObject* watched, QEvent* event) {
    if (watched == v_.audioToolBar && event->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(event);
        // The event's position is relative to the toolbar, as are the buttons' x() and y(), so the
        // two can be compared without mapping.
        handleSingleTapOnAudioToolbar({me->position().x(), me->position().y()});
        return true;
    }
    return ViewController::eventFilter(watched, event);
}

// A tap between the items of the toolbar goes to the nearest one.
void MonitorAndPlaybackVC::handleSingleTapOnAudioToolbar(platform::ui::Point tap) {
    const std::vector<QToolButton*> items{v_.barBtnStopPlaying, v_.barBtnPause,       v_.barBtnRewindWithBar,
                                          v_.barBtnRewind,      v_.barBtnPlay,        v_.barBtnFastForward,
                                          v_.barBtnFastForwardWithBar, v_.barBtn2xPlay};
    std::vector<platform::ui::Point> centres;
    for (auto* b : items)
        centres.push_back({b->x() + b->width() / 2.0, b->y() + b->height() / 2.0});
    // The result is an index into centres and so into items, which holds because centres is filled
    // from items in the same order. It can be empty, and then the tap does nothing but leave a log
    // line.
    const auto nearest = ml::nearestToolbarItem(tap, centres, v_.audioToolBar->width());
    if (!nearest) {
        ADX_LOG("Unrecognised: (%f, %f)", tap.x, tap.y);
        return;
    }
    // click() acts as a real press: it flips the checked state and emits clicked, and does nothing
    // on a disabled button.
    items[*nearest]->click();
}

// Makes the feedback line and the three control buttons. It runs after the sliders' steps because
// it raises them over the new widgets.
void MonitorAndPlaybackVC::addButtonsAndFeedbackLabel() {
    auto& m = metrics();
    v_.feedbackField = new QLabel(this);
    v_.feedbackField->setGeometry(interface::toQRect(m.mon_feedbackLabelFrame));
    v_.feedbackField->setFont(platform::ui::Fonts::font(m.mon_feedbackLabelFont));
    const QFont buttonFont = platform::ui::Fonts::font(m.mon_controlButtonFont);
    v_.emailButton = makeControlButton(this, QString::fromUtf8("✉️"), buttonFont);
    // pointSizeF() is -1 for a font whose size was given in pixels; 17 stands in for it then.
    v_.emailButton->setFont(platform::ui::Fonts::font("AppleColorEmoji", buttonFont.pointSizeF() > 0 ? buttonFont.pointSizeF() : 17));
    v_.monitorButton = makeControlButton(this, text("START_MONITORING_BUTTON_LABEL"), buttonFont);
    // The key is kept beside the translated title, so code can tell which title the button shows
    // without comparing words that depend on the language.
    v_.monitorButton->setProperty("titleKey", "START_MONITORING_BUTTON_LABEL");
    v_.replayButton = makeControlButton(this, text("REPLAY_SESSION_BUTTON_LABEL"), buttonFont);
    v_.replayButton->setProperty("titleKey", "REPLAY_SESSION_BUTTON_LABEL");
    connect(v_.emailButton, &QPushButton::clicked, this, [this] { captureAndEmail(); });
    connect(v_.monitorButton, &QPushButton::clicked, this, [this] { startRecording(); });
    connect(v_.replayButton, &QPushButton::clicked, this, [this] { openFilePickerForReplayFileSelection(); });
    for (auto* b : {v_.emailButton, v_.monitorButton, v_.replayButton})
        b->hide();
    // Called once the buttons are hidden, because the layout reads from isHidden() which of them
    // take part in the row.
    layoutControlButtons();
    // The new buttons and the feedback line were created above the sliders in the stacking order;
    // raising both sliders keeps them reachable where they overlap. The zero point goes beneath
    // its siblings.
    v_.playbackPositionSlider->raise();
    v_.microPhoneSensitivitySlider->raise();
    v_.microPhoneSensitivityZeroPoint->lower();
}

void MonitorAndPlaybackVC::addIcons() {
    const QImage badge = MonitorArtwork::image("bluetooth.png");
    v_.bluetoothImageView = new QLabel(this);
    const int h = 32;
    // The badge is 32 high with its width in proportion: a picture of 48 by 64 gives 48 * 32 / 64
    // = 24. A picture that did not load has height 0, and the fixed 32 avoids dividing by it.
    const int w = badge.height() > 0 ? static_cast<int>(std::ceil(badge.width() * 32.0 / badge.height())) : 32;
    v_.bluetoothImageView->setPixmap(QPixmap::fromImage(badge).scaled(w, h, Qt::KeepAspectRatioByExpanding,
                                                                      Qt::SmoothTransformation));
    // Only the size matters here, since showBluetoothImageView reads it to work out where on the
    // graph the badge goes.
    v_.bluetoothImageView->setGeometry(0, 0, w, h);
    v_.bluetoothImageView->hide();
}

// Changes visibility alone and ignores a null button. The row is placed again when
// layoutControlButtons next runs, as that is where hidden buttons are left out.
void MonitorAndPlaybackVC::setButtonVisible(QPushButton* button, bool visible) {
    if (button)
        button->setVisible(visible);
}

// Collects the metrics, the state and the buttons' fitted sizes into one input, lets
// ml::layoutControlButtons decide the frames, and applies them. It can be called repeatedly, and
// does nothing until the feedback line has been made.
void MonitorAndPlaybackVC::layoutControlButtons() {
    ADX_ASSERT_MAIN_THREAD();
    if (!v_.feedbackField)
        return;
    auto& m = metrics();
    ml::ControlButtonsInput in;
    in.summaryGraph = glViewSummaryFrame_;
    in.controlButtonFrame = m.mon_controlButtonFrame;
    // The line's width is what the last layout left it; its height and place are always the
    // metrics' (a layout may have given it the height of a row of buttons beside it).
    in.feedbackFrame = interface::fromQRect(v_.feedbackField->geometry());
    in.feedbackFrame.y = m.mon_feedbackLabelFrame.y;
    in.feedbackFrame.height = m.mon_feedbackLabelFrame.height;
    in.hourMarkerHeight = m.mon_hourMarkerHeight;
    in.buttonsGap = m.mon_controlButtonsGap;
    in.bottomParkingGap = m.mon_controlButtonsBottomParkingGap;
    in.actualScreenFrame = m.actualScreenFrame;
    in.landscapeScreenFrame = m.landscapeScreenFrame;
    in.landscape = m.isLandscape;
    in.pad = isPad();
    in.audioState = audioState_;
    // isHidden() tells whether the button itself was hidden; isVisible() would also be false while
    // the screen is not on show, and the row would then be laid out as if it had no buttons.
    in.emailShown = !v_.emailButton->isHidden();
    in.monitorShown = !v_.monitorButton->isHidden();
    in.replayShown = !v_.replayButton->isHidden();
    // Each button is first put back to the metrics' frame and then fitted to its title, so a size
    // left by an earlier pass does not carry over. Hidden buttons are measured too.
    const auto fitted = [&m](QPushButton* b) {
        b->setGeometry(interface::toQRect(m.mon_controlButtonFrame));
        m.setSizeThatFits(b);
        return platform::ui::Size{static_cast<double>(b->width()), static_cast<double>(b->height())};
    };
    in.emailSize = fitted(v_.emailButton);
    in.monitorSize = fitted(v_.monitorButton);
    in.replaySize = fitted(v_.replayButton);
    // Null is allowed for here, and 0 is passed as the slider's y then.
    in.microphoneSliderY = v_.microPhoneSensitivitySlider ? v_.microPhoneSensitivitySlider->y() : 0;
    in.toolbarFrame = m.mon_audioToolBarFrame;
    const auto out = ml::layoutControlButtons(in);
    v_.audioToolBar->setGeometry(interface::toQRect(out.toolbar));
    // The items' places depend on the toolbar's width and height, so they follow each change of
    // its frame.
    layoutToolbarItems();
    if (in.replayShown)
        v_.replayButton->setGeometry(interface::toQRect(out.replay));
    if (in.monitorShown)
        v_.monitorButton->setGeometry(interface::toQRect(out.monitor));
    v_.emailButton->setGeometry(interface::toQRect(out.email));
    if (out.progressBar)
        addMonitoringTerminationProgressBarWithFrame(*out.progressBar);
    v_.feedbackField->setGeometry(interface::toQRect(out.feedback));
    // Comes after the line has its new frame, as the text is fitted to the field in its final
    // place.
    fitFeedbackText();
    // The badge sits on a graph whose frame may have changed, so a badge on show is placed again.
    if (v_.bluetoothImageView && !v_.bluetoothImageView->isHidden())
        showBluetoothImageView();
}

// Creates the bar on first use and afterwards just moves it, so its value and visibility survive a
// new layout. The range of 1000 gives steps of a tenth of a percent.
void MonitorAndPlaybackVC::addMonitoringTerminationProgressBarWithFrame(const Rect& frame) {
    if (!v_.terminationProgressView) {
        v_.terminationProgressView = new QProgressBar(this);
        v_.terminationProgressView->setRange(0, 1000);
        v_.terminationProgressView->setValue(0);
        v_.terminationProgressView->setTextVisible(false);
        v_.terminationProgressView->hide();
    }
    v_.terminationProgressView->setGeometry(interface::toQRect(frame));
}

void MonitorAndPlaybackVC::receivedMonitorTerminationCountChangedNotification(double fraction) {
    const auto p = ml::terminationProgress(fraction);
    // The count can arrive before a layout has asked for the bar. It is made with an empty frame
    // then, and layoutControlButtons gives it a real one when its result includes a bar.
    if (!v_.terminationProgressView)
        addMonitoringTerminationProgressBarWithFrame({0, 0, 0, 0});
    if (p.hidden) {
        // Going back to 0 keeps the next countdown from opening at the point where this one
        // stopped.
        v_.terminationProgressView->setValue(0);
        v_.terminationProgressView->hide();
        return;
    }
    // Progress is a share of 1 scaled to the bar's range: 0.4567 becomes 456.7 and is rounded to
    // 457.
    v_.terminationProgressView->setValue(static_cast<int>(std::lround(p.progress * 1000)));
    // Showing, raising and hiding the sensitivity slider happen when the bar first appears; later
    // counts change the value alone.
    if (v_.terminationProgressView->isHidden()) {
        v_.terminationProgressView->show();
        v_.terminationProgressView->raise();
        hideMicrophoneSensitivitySlider();
    }
}

void MonitorAndPlaybackVC::showBluetoothImageView() {
    // The graph the badge was last placed on is remembered for the life of the process; its
    // frame is taken now, as a window may have changed size since.
    static bool onSummary = false;
    // State 1 selects the live graph and state 3 the summary; any other state keeps the last
    // choice. Going from 3 to 4 therefore leaves the badge on the summary.
    if (audioState_ == 1)
        onSummary = false;
    if (audioState_ == 3)
        onSummary = true;
    const QWidget* graph = onSummary ? static_cast<QWidget*>(v_.glViewSummary) : static_cast<QWidget*>(v_.glViewMonitor);
    const auto origin = ml::bluetoothBadgeOrigin(
        interface::fromQRect(graph->geometry()),
        {static_cast<double>(v_.bluetoothImageView->width()), static_cast<double>(v_.bluetoothImageView->height())});
    v_.bluetoothImageView->move(static_cast<int>(origin.x), static_cast<int>(origin.y));
    v_.bluetoothImageView->show();
    v_.bluetoothImageView->raise();
}

void MonitorAndPlaybackVC::addReplayFilenameTitle(const std::string& title) {
    // Removing the old label first means repeated calls leave one title on the screen.
    removeReplayFilenameTitle();
    v_.replayFilenameLabel = new QLabel(this);
    // The whole name stays with the label; what it shows is cut to its width.
    v_.replayFilenameLabel->setToolTip(QString::fromStdString(title));
    v_.replayFilenameLabel->setAlignment(Qt::AlignCenter);
    placeReplayFilenameTitle();
    v_.replayFilenameLabel->show();
}

// A name wider than the title's frame (a narrow window, a long name) ends in an ellipsis
// instead of being cut at both sides.
void MonitorAndPlaybackVC::placeReplayFilenameTitle() {
    if (!v_.replayFilenameLabel)
        return;
    auto& m = metrics();
    auto* label = v_.replayFilenameLabel;
    label->setFont(platform::ui::Fonts::font(m.mon_playbackFileLabelFont));
    label->setStyleSheet(QString("color: %1; background: %2;")
                             .arg(toQColor(m.mon_playbackFileLabelTextColor).name(QColor::HexArgb),
                                  toQColor(m.mon_playbackFileLabelBackgroundColor).name(QColor::HexArgb)));
    // Font and frame are set before the text because the cut below is measured with both.
    label->setGeometry(interface::toQRect(m.mon_playbackFileLabelFrame));
    // The text is cut from the whole name in the tooltip, not from what the label shows; otherwise
    // a name once shortened could not grow back in a wider window.
    label->setText(label->fontMetrics().elidedText(label->toolTip(), Qt::ElideRight, label->width()));
}

void MonitorAndPlaybackVC::removeReplayFilenameTitle() {
    delete v_.replayFilenameLabel;
    // placeReplayFilenameTitle runs on every new size and tests this pointer, so it must not be
    // left pointing at the deleted label. Deleting null is harmless, so this may be called with no
    // title shown.
    v_.replayFilenameLabel = nullptr;
}

// Makes these five buttons behave as one group: sender ends up checked and the others unchecked.
// Null clears all five. The two rewind buttons and the double-speed one are outside the group and
// keep their state.
void MonitorAndPlaybackVC::setAndClearButtonSelectionState(QToolButton* sender) {
    for (auto* b : {v_.barBtnStopPlaying, v_.barBtnPause, v_.barBtnPlay, v_.barBtnFastForward, v_.barBtnFastForwardWithBar})
        b->setChecked(b == sender);
}

void MonitorAndPlaybackVC::temporarilySetButtonSelectionState(QToolButton* sender) {
    sender->setChecked(true);
    // The screen and its buttons may be gone before the second is over; the QPointer turns null
    // then and the timer does nothing.
    QPointer<QToolButton> button = sender;
    platform::dispatch::Timer::scheduled(1.0, false, [button](platform::dispatch::Timer&) {
        if (button)
            button->setChecked(false);
    });
}

// Its font and the width its text takes are the layout's, as is its place.
void MonitorAndPlaybackVC::placeSpinnerLabel() {
    auto& m = metrics();
    v_.spinnerLabel->setFont(platform::ui::Fonts::font(m.mon_playbackSpinnerLabelFont));
    v_.spinnerLabel->setGeometry(interface::toQRect(m.mon_playbackSpinnerLabelFrame));
    // Fitting comes after the frame is set, so the label starts from the metrics' place and size
    // and not from those of its last text or font.
    m.setSizeThatFits(v_.spinnerLabel);
}

void MonitorAndPlaybackVC::showSpinner() {
    v_.spinner->show();
    v_.spinnerLabel->show();
}

void MonitorAndPlaybackVC::hideSpinner() {
    v_.spinner->hide();
    v_.spinnerLabel->hide();
}

// Lays the screen out again for the present metrics. It first records where a replay stands as
// shares of the old width, then places everything, then restores those shares. Before the bar
// exists it does nothing.
void MonitorAndPlaybackVC::setOrientationDependentCharacteristics() {
    ADX_ASSERT_MAIN_THREAD();
    if (!v_.navBar)
        return;
    auto& m = metrics();
    // Fills the space above the bar: with the bar at y = 20 the strip is 20 high.
    v_.imageAboveNavbar->setGeometry(0, 0, static_cast<int>(m.mon_navigationBarFrame.width),
                                     static_cast<int>(m.mon_navigationBarFrame.y));
    v_.navBar->setGeometry(interface::toQRect(m.mon_navigationBarFrame));
    m.setNavigationBarTitleColorAndFont(v_.navBar);
    v_.reportButton->setFont(platform::ui::Fonts::font("AppleColorEmoji", m.emojiButtonPointSize));
    const int barHeight = v_.navBar->height();
    v_.cancelButton->adjustSize();
    v_.cancelButton->move(8, (barHeight - v_.cancelButton->height()) / 2);
    // The right-hand buttons are placed from the edge inwards, each sized first. In a bar 400
    // wide, a report button 40 wide goes to 400 - 40 - 8 = 352, and a done button 60 wide to 352 -
    // 60 - 8 = 284.
    v_.reportButton->adjustSize();
    v_.reportButton->move(v_.navBar->width() - v_.reportButton->width() - 8, (barHeight - v_.reportButton->height()) / 2);
    v_.doneButton->adjustSize();
    v_.doneButton->move(v_.reportButton->x() - v_.doneButton->width() - 8, (barHeight - v_.doneButton->height()) / 2);
    // A replay's place is kept as a share of the graphs' width, which the new size changes.
    const QRect oldSummary = v_.glViewSummary->geometry();
    // An indicator at x = 210 over a graph at x = 10 and 400 wide gives 0.5; if the graph becomes
    // 600 wide, it goes to 10 + 300 = 310. A graph without width gives 0 instead of a division by
    // zero.
    const double indicatorShare =
        oldSummary.width() > 0 ? double(v_.playBackPositionIndicator->x() - oldSummary.x()) / oldSummary.width() : 0.0;
    // Read before setMaximum below, which would cut a value above the new maximum and lose the
    // place. 350 of 700 is 0.5, and with a new maximum of 500 becomes 250.
    const double sliderShare = v_.playbackPositionSlider->maximum() > 0
                                   ? double(v_.playbackPositionSlider->value()) / v_.playbackPositionSlider->maximum()
                                   : 0.0;
    // Overwrites the summary graph's geometry, so both shares have to be taken before it.
    layoutGraphsAndLabels();
    repositionMicrophoneSensitivitySliderAfterRotation();
    // Gives the line its full width back. layoutControlButtons starts from the width the line has,
    // so one narrowed for the old size would otherwise carry over into the new one.
    v_.feedbackField->setGeometry(interface::toQRect(m.mon_feedbackLabelFrame));
    v_.spinner->setGeometry(interface::toQRect(m.mon_playbackSpinnerFrame));
    placeSpinnerLabel();
    v_.audioToolBar->setGeometry(interface::toQRect(m.mon_audioToolBarFrame));
    {
        // Rescaling is not a move by the user, so the slider's signals are held back until this
        // block ends.
        const QSignalBlocker block(v_.playbackPositionSlider);
        v_.playbackPositionSlider->setMaximum(static_cast<int>(m.mon_instantaneousMonitorGraphFrame.width));
        v_.playbackPositionSlider->setValue(static_cast<int>(std::lround(sliderShare * v_.playbackPositionSlider->maximum())));
    }
    v_.playbackPositionSlider->setGeometry(interface::toQRect(playbackPositionSliderFrame_));
    // A hidden indicator already has its starting place from layoutGraphsAndLabels and needs no
    // share.
    if (v_.playBackPositionIndicator->isVisible()) {
        const QRect summary = v_.glViewSummary->geometry();
        v_.playBackPositionIndicator->move(summary.x() + static_cast<int>(std::lround(indicatorShare * summary.width())),
                                           v_.playBackPositionIndicator->y());
    }
    placeReplayFilenameTitle();
    if (v_.locationMonitoringIndicatorView && locationMonitoringLastContainerView_) {
        const QWidget* c = locationMonitoringLastContainerView_;
        const int globeHeight = v_.locationGlobeView ? v_.locationGlobeView->height() : 0;
        v_.locationMonitoringIndicatorView->move(c->x() + c->width() / 2 - v_.locationMonitoringIndicatorView->width() / 2,
                                                 c->y() + globeHeight + 5 - v_.locationMonitoringIndicatorView->height() / 2);
    }
    // Titles and fonts chosen for the size the window had before are chosen again for this one.
    const QFont buttonFont = platform::ui::Fonts::font(m.mon_controlButtonFont);
    // Fonts and titles are settled before layoutControlButtons, which measures the buttons by
    // them; in the other order the row would be spaced for the old titles.
    v_.monitorButton->setFont(buttonFont);
    v_.replayButton->setFont(buttonFont);
    v_.feedbackField->setFont(platform::ui::Fonts::font(m.mon_feedbackLabelFont));
    showMonitorButtonTitleForState();
    // States 3 to 5 are the ones focusActionForState treats as a started replay; the stop button
    // belongs to them.
    if (audioState_ >= 3 && audioState_ <= 5)
        showReplayStopButtonForWindow();
    layoutControlButtons();
    if (audioState_ == 1) {
        // The summary spans the time a session started at this width would: its slots follow
        // the pixels across now, not those of the moment the session began. The model answers
        // with a new capacity, and the markers follow it.
        const double usable = ml::usableGraphWidth(m, v_.glViewMonitor->width());
        // Only in state 1, and after the layout above, since the width is read from the live graph
        // as it now stands.
        model().changeHistorySummaryArrayMaximumCapacity(
            ml::monitoringSummaryCapacity(usable, devicePixelRatioF()).maximum);
    }
    // Markers drawn for the old width are placed again from the start, intervals and duration
    // remembered from the last time.
    if (hasMarkers_)
        addHourMarkersToSummary(lastHourMarkersStartDate_, lastHourMarkersIntervalsAcross_, lastHourMarkersDurationAcross_);
}

} // namespace screens
