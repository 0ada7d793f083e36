// The microphone sensitivity control: a slider for the factor (0 to 2, 1 neutral), a mode
// button cycling automatic, low and high, a reset button, a padlock, and the mode's name on both
// sides of the thumb. The factor is kept per mode and per capture device.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/SettingsKeys.h"
#include "interface/Metrics.h"
#include "interface/QtGeometry.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/ui/Fonts.h"
#include "screens/monitor/MonitorArtwork.h"
#include "session/AudioModel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <cmath>

namespace screens {

namespace ms = sensitivity;
using platform::ui::Rect;

namespace {

// The slider holds whole numbers, so this is also the resolution: a factor of 1.25 is position
// 1250, and the finest change is 0.001.
constexpr int kSliderSteps = 1000; // slider units per factor unit

// Makes a flat, frameless button with its icon at the picture's own size. The button gets no
// geometry here; repositionMicrophoneSensitivitySliderAfterRotation gives it one. The parent owns
// it.
QPushButton* imageButton(QWidget* parent, const std::string& image) {
    auto* b = new QPushButton(parent);
    b->setFlat(true);
    b->setStyleSheet("QPushButton { border: none; background: transparent; }");
    const QImage picture = MonitorArtwork::image(image);
    b->setIcon(QIcon(QPixmap::fromImage(picture)));
    b->setIconSize(picture.size());
    return b;
}

// The inverse of the rounding done when a factor is put on the slider. The cast matters: position
// 1375 must give 1.375, where integer division would give 1.
double sliderValue(const QSlider* slider) {
    return slider->value() / static_cast<double>(kSliderSteps);
}

void setSliderThumb(QSlider* slider, const std::string& image) {
    const QImage thumb = MonitorArtwork::image(image);
    Q_UNUSED(thumb);
    // The thumb is drawn by the style sheet: its corner radius of 11 is half its 22 pixel width,
    // and the negative margin lets it stand out above and below the thin groove. The image name
    // only picks the colour, green for "Clover.png" and white for any other.
    slider->setStyleSheet(QString("QSlider::sub-page:horizontal { background: rgb(211, 211, 211); height: 4px; }"
                                  " QSlider::add-page:horizontal { background: rgb(0, 122, 255); height: 4px; }"
                                  " QSlider::handle:horizontal { background: %1; border: 1px solid grey;"
                                  " width: 22px; margin: -9px 0; border-radius: 11px; }")
                              .arg(image == "Clover.png" ? "rgb(60, 170, 80)" : "white"));
}

} // namespace

// The name is part of the key under which a factor is stored, so loading and storing both take it
// from here. Only the first input of the route counts; with no input the name is empty.
std::string MonitorAndPlaybackVC::currentInputPortName() const {
    const auto route = audio::RozeAudioSession::sharedInstance().audioSession().currentRoute();
    if (!route.inputs.empty())
        return route.inputs.front().portName;
    return {};
}

// Decides whether the Bluetooth value of the factor is meant, for loading as well as storing. In
// engine state 2 the answer is what the audio session recorded as selected, whatever the route
// says now. Otherwise the setting must be on and the route's first input must be a Bluetooth one.
// The engine may be null, which counts as not being in that state.
bool MonitorAndPlaybackVC::sensitivityUsesBluetoothValue() const {
    auto engine = model().roze();
    if (engine && engine->primaryState() == 2)
        return audio::RozeAudioSession::sharedInstance().wasBluetoothSelected();
    const auto route = audio::RozeAudioSession::sharedInstance().audioSession().currentRoute();
    return platform::UserDefaults::standard().boolForKey(std::string(settings_keys::kPreferBluetoothMonitoring)) &&
           !route.inputs.empty() && route.inputs.front().isBluetooth();
}

void MonitorAndPlaybackVC::tellModelSensitivity() {
    // The look of a mode says which switches it touches at all. A switch it does not tell keeps
    // the value an earlier mode gave it in the model, while the factor is passed on in every case.
    const auto& look = ms::lookOf(sensitivityMode_);
    if (look.tellAutomatic)
        model().setIsMicrophoneAutoSensitivityOn(look.automaticValue);
    if (look.tellLow)
        model().setIsMicrophoneLowSensitivityOn(look.lowValue);
    model().setAudioSensitivityFactor(microphoneSensitivityFactor_);
}

// Builds the controls once, in a fixed order: the positioning call near the end dereferences the
// slider, the mark and the buttons, and splits the label text, so all of these must be set before
// it. Hiding comes last because positioning may create the labels.
void MonitorAndPlaybackVC::addMicrophoneSensitivitySlider() {
    const auto& look = ms::lookOf(sensitivityMode_);
    v_.microPhoneSensitivitySlider = new QSlider(Qt::Horizontal, this);
    v_.microPhoneSensitivitySlider->setRange(0, 2 * kSliderSteps);
    v_.microPhoneSensitivitySlider->setTracking(true);
    // Disabled from the start, so the hide at the end of this method finds nothing to lock.
    v_.microPhoneSensitivitySlider->setEnabled(false);
    setSliderThumb(v_.microPhoneSensitivitySlider, look.thumbImage);
    // Every change the owner makes (a drag, a click on the groove, the keyboard, the wheel) is an
    // action of the slider; the value it leads to is taken once the slider has set it. Values
    // the screen sets itself are no action.
    connect(v_.microPhoneSensitivitySlider, &QSlider::actionTriggered, this, [this] {
        QMetaObject::invokeMethod(this, [this] { microphoneSensitivityDidChange(); }, Qt::QueuedConnection);
    });
    // Letting go of the thumb counts as a change too, so the settling time runs anew from the
    // release.
    connect(v_.microPhoneSensitivitySlider, &QSlider::sliderReleased, this, [this] { microphoneSensitivityDidChange(); });
    // A thin mark at the middle of the slider, where the factor is neutral. It is a sibling of the
    // slider, so it has to be placed, shown and hidden separately.
    v_.microPhoneSensitivityZeroPoint = new QWidget(this);
    v_.microPhoneSensitivityZeroPoint->setAttribute(Qt::WA_StyledBackground, true);
    v_.microPhoneSensitivityZeroPoint->setStyleSheet("background: rgb(211, 211, 211);");

    v_.microphoneSensitivityResetButton = new QPushButton(QString::fromUtf8("⌽"), this);
    v_.microphoneSensitivityResetButton->setFlat(true);
    connect(v_.microphoneSensitivityResetButton, &QPushButton::clicked, this, [this] { resetmicroPhoneSensitivitySlider(); });

    microPhoneSensitivityLabelText_ = platform::localizedString(look.textKey);
    v_.microphoneSensitivityLockButton = imageButton(this, "Padlock.png");
    v_.microphoneSensitivityUnLockButton = imageButton(this, "Padlock Open.png");
    v_.microphoneSensitivityTypeButton = imageButton(this, look.modeButtonImage);
    v_.microphoneSensitivityTypeButton->setEnabled(false);
    // Each padlock shows the present state, not what a click does: the closed one is visible while
    // locked, and clicking it unlocks.
    connect(v_.microphoneSensitivityLockButton, &QPushButton::clicked, this, [this] { actionUnlockMicrophoneSlider(); });
    connect(v_.microphoneSensitivityUnLockButton, &QPushButton::clicked, this, [this] { actionLockMicrophoneSlider(); });
    connect(v_.microphoneSensitivityTypeButton, &QPushButton::clicked, this,
            [this] { actionTouchMicrophoneSensitivityModeButton(); });
    repositionMicrophoneSensitivitySliderAfterRotation();
    hideMicrophoneSensitivitySlider();
}

// Brings the member, the model, the slider and the labels in line with the factor stored for the
// current mode and input. It runs when the audio session is activated and again when the
// microphone changes.
void MonitorAndPlaybackVC::initialiseMicrophoneSensitivity() {
    auto& store = platform::UserDefaults::standard();
    microphoneSensitivityFactor_ =
        ms::loadFactor(store, sensitivityMode_, currentInputPortName(), sensitivityUsesBluetoothValue());
    tellModelSensitivity();
    // Blocks the slider's signals while the screen sets the value itself; the slider still
    // repaints. Rounding to the nearest step keeps a product just below a whole number from losing
    // a step.
    const QSignalBlocker block(v_.microPhoneSensitivitySlider);
    v_.microPhoneSensitivitySlider->setValue(static_cast<int>(std::lround(microphoneSensitivityFactor_ * kSliderSteps)));
    // The labels are placed by the factor member, not by the slider, so this must follow the load.
    positionMicrophoneSensitivitySliderLabels();
}

// Runs for every step of a drag, so it does little: it hides the name, which would otherwise stay
// where the thumb was, takes the value and restarts a one-shot timer. Storing the factor and
// telling the model wait for microphoneSensitivityDidFinishChanging.
void MonitorAndPlaybackVC::microphoneSensitivityDidChange() {
    ADX_ASSERT_MAIN_THREAD();
    if (v_.microPhoneSensitivityLabelPart1)
        v_.microPhoneSensitivityLabelPart1->hide();
    if (v_.microPhoneSensitivityLabelPart2)
        v_.microPhoneSensitivityLabelPart2->hide();
    microphoneSensitivityFactor_ = sliderValue(v_.microPhoneSensitivitySlider);
    // Cancelling the earlier timer means that a run of quick changes leads to a single store,
    // counted from the last of them.
    if (microphoneSensitivityTimer_)
        microphoneSensitivityTimer_->invalidate();
    // The timer can outlast the screen. The weak pointer is tested before the captured screen is
    // used, so a late timer does nothing once alive_ has gone.
    std::weak_ptr<int> alive = alive_;
    microphoneSensitivityTimer_ = platform::dispatch::Timer::scheduled(
        ms::kDragSettleSeconds, false, [this, alive](platform::dispatch::Timer&) {
            if (alive.lock())
                microphoneSensitivityDidFinishChanging();
        });
}

void MonitorAndPlaybackVC::microphoneSensitivityDidFinishChanging() {
    ADX_ASSERT_MAIN_THREAD();
    ADX_LOG("Sensitivity: %f", microphoneSensitivityFactor_);
    // Mode, port name and Bluetooth choice must be formed as they are for loadFactor, or the
    // factor would not be found again.
    ms::storeFactor(platform::UserDefaults::standard(), sensitivityMode_, currentInputPortName(),
                    sensitivityUsesBluetoothValue(), microphoneSensitivityFactor_);
    // Repositioning replaces the label objects and keeps them hidden, as the change left them. The
    // pointers are therefore read again afterwards, and the labels shown explicitly.
    positionMicrophoneSensitivitySliderLabels();
    if (v_.microPhoneSensitivityLabelPart1)
        v_.microPhoneSensitivityLabelPart1->show();
    if (v_.microPhoneSensitivityLabelPart2)
        v_.microPhoneSensitivityLabelPart2->show();
    // Neutral is tested on the whole slider position, which avoids comparing floating point
    // factors. The lock is tested because the slider may have been locked while the timer was
    // still running.
    v_.microphoneSensitivityResetButton->setVisible(v_.microPhoneSensitivitySlider->value() != kSliderSteps &&
                                                    ms::lookOf(sensitivityMode_).resetButtonAllowed &&
                                                    !isMicrophoneSensitivityLocked_);
    model().setAudioSensitivityFactor(microphoneSensitivityFactor_);
    microphoneSensitivityTimer_.reset();
}

// Takes effect at once, without the settling time of a drag: the neutral factor replaces the
// stored one for this mode and input, and the model hears of it in the same call.
void MonitorAndPlaybackVC::resetmicroPhoneSensitivitySlider() {
    microphoneSensitivityFactor_ = ms::kNeutralFactor;
    ms::storeFactor(platform::UserDefaults::standard(), sensitivityMode_, currentInputPortName(),
                    sensitivityUsesBluetoothValue(), microphoneSensitivityFactor_);
    const QSignalBlocker block(v_.microPhoneSensitivitySlider);
    v_.microPhoneSensitivitySlider->setValue(kSliderSteps);
    v_.microphoneSensitivityResetButton->hide();
    positionMicrophoneSensitivitySliderLabels();
    // Must come after the reset button is hidden, since the mode button then moves into its place.
    positionMicrophoneSensitivityModeButton();
    model().setAudioSensitivityFactor(microphoneSensitivityFactor_);
}

void MonitorAndPlaybackVC::actionUnlockMicrophoneSlider() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    isMicrophoneSensitivityLocked_ = false;
    v_.microPhoneSensitivitySlider->setEnabled(true);
    v_.microphoneSensitivityLockButton->hide();
    v_.microphoneSensitivityUnLockButton->show();
    // Set before the mode button is positioned, because that button's place depends on whether
    // this one shows. At position 1000 there is nothing to reset and it stays hidden.
    v_.microphoneSensitivityResetButton->setVisible(v_.microPhoneSensitivitySlider->value() != kSliderSteps &&
                                                    ms::lookOf(sensitivityMode_).resetButtonAllowed);
    v_.microphoneSensitivityTypeButton->show();
    v_.microphoneSensitivityTypeButton->setEnabled(true);
    positionMicrophoneSensitivityModeButton();
}

void MonitorAndPlaybackVC::actionLockMicrophoneSlider() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    isMicrophoneSensitivityLocked_ = true;
    v_.microPhoneSensitivitySlider->setEnabled(false);
    v_.microphoneSensitivityLockButton->show();
    v_.microphoneSensitivityUnLockButton->hide();
    v_.microphoneSensitivityResetButton->hide();
    v_.microphoneSensitivityTypeButton->setEnabled(false);
    // While locked, the mode button remains only in high mode, and then as a disabled sign of the
    // mode rather than a control.
    v_.microphoneSensitivityTypeButton->setVisible(sensitivityMode_ == ms::Mode::High);
    positionMicrophoneSensitivityModeButton();
}

void MonitorAndPlaybackVC::hideMicrophoneSensitivitySlider() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    // Locks first, so that the slider comes back locked when it is next shown. The order matters:
    // locking shows the closed padlock, which the loop below then hides.
    if (v_.microPhoneSensitivitySlider->isEnabled())
        actionLockMicrophoneSlider();
    for (QWidget* w : {static_cast<QWidget*>(v_.microPhoneSensitivitySlider), v_.microPhoneSensitivityZeroPoint,
                       static_cast<QWidget*>(v_.microphoneSensitivityResetButton),
                       static_cast<QWidget*>(v_.microphoneSensitivityLockButton),
                       static_cast<QWidget*>(v_.microphoneSensitivityUnLockButton),
                       static_cast<QWidget*>(v_.microphoneSensitivityTypeButton),
                       static_cast<QWidget*>(v_.microPhoneSensitivityLabelPart1),
                       static_cast<QWidget*>(v_.microPhoneSensitivityLabelPart2)})
        if (w)
            w->hide();
    // Labels made while none exist take their visibility from this flag.
    isMicrophoneSensitivitySliderVisible_ = false;
}

void MonitorAndPlaybackVC::showMicrophoneSensitivitySlider() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    const bool high = sensitivityMode_ == ms::Mode::High;
    v_.microPhoneSensitivitySlider->show();
    v_.microPhoneSensitivityZeroPoint->show();
    // Rebuilds the labels for the present factor and size before they are shown; the pointers in
    // the loop below must be the new ones.
    positionMicrophoneSensitivitySliderLabels();
    // Both parts, whatever the mode: a window narrow enough to split the name across the thumb
    // would otherwise show only its first words.
    for (QLabel* part : {v_.microPhoneSensitivityLabelPart1, v_.microPhoneSensitivityLabelPart2})
        if (part)
            part->show();
    if (isMicrophoneSensitivityLocked_) {
        v_.microphoneSensitivityLockButton->show();
        v_.microphoneSensitivityUnLockButton->hide();
        v_.microphoneSensitivityResetButton->hide();
        v_.microphoneSensitivityTypeButton->setVisible(high);
    } else {
        v_.microphoneSensitivityLockButton->hide();
        v_.microphoneSensitivityUnLockButton->show();
        v_.microphoneSensitivityResetButton->setVisible(high && v_.microPhoneSensitivitySlider->value() != kSliderSteps);
        v_.microphoneSensitivityTypeButton->show();
    }
    // Has to follow the visibility changes above: it skips a hidden mode button and makes room for
    // a visible reset button.
    positionMicrophoneSensitivityModeButton();
    isMicrophoneSensitivitySliderVisible_ = true;
}

void MonitorAndPlaybackVC::positionMicrophoneSensitivityModeButton() {
    // isHidden tells whether the button itself was hidden, so this also works while the whole
    // screen is not on display.
    if (v_.microphoneSensitivityTypeButton->isHidden())
        return;
    // The mode button stands at the reset button's left edge, or 6 pixels to its right when that
    // one shows. With the reset button at 300 and 24 wide, x is 330, and 300 once it is hidden.
    int x = v_.microphoneSensitivityResetButton->x();
    if (!v_.microphoneSensitivityResetButton->isHidden())
        x += v_.microphoneSensitivityResetButton->width() + 6;
    v_.microphoneSensitivityTypeButton->move(x, v_.microphoneSensitivityTypeButton->y());
}

// Places the mode's name beside the thumb by deleting both labels and making new ones, so no
// pointer to a label may be kept across this call. The name is split by measured text width to fit
// the room on the left and right of the thumb.
void MonitorAndPlaybackVC::positionMicrophoneSensitivitySliderLabels() {
    auto& m = metrics();
    const double p = m.mon_microPhoneSensitivityLabelFont.size();
    const QRect s = v_.microPhoneSensitivitySlider->geometry();
    const auto g = ms::labelGeometry({static_cast<double>(s.x()), static_cast<double>(s.y()),
                                      static_cast<double>(s.width()), static_cast<double>(s.height())},
                                     microphoneSensitivityFactor_, p, isPad(), m.isLandscape);
    const QFont font = platform::ui::Fonts::font(m.mon_microPhoneSensitivityLabelFont);
    const QFontMetrics fm(font);
    const auto split = ms::splitLabelText(microPhoneSensitivityLabelText_, g.left.width, g.right.width,
                                          [&fm](const std::string& t) {
                                              return static_cast<double>(fm.horizontalAdvance(QString::fromStdString(t)));
                                          });
    // The two parts are shown and hidden together; a part the old size did not need takes the
    // other's state, so that a resize never shows half of the name.
    auto* part1 = v_.microPhoneSensitivityLabelPart1;
    auto* part2 = v_.microPhoneSensitivityLabelPart2;
    // Worked out before the old labels are deleted. If either part is showing, both new ones show:
    // a visible first part with a null second gives false here. With no labels at all, the
    // slider's own visibility decides.
    const bool hidden = part1 || part2 ? !((part1 && !part1->isHidden()) || (part2 && !part2->isHidden()))
                                       : !isMicrophoneSensitivitySliderVisible_;
    const auto remake = [&](QLabel*& label, const std::string& textPart, const Rect& frame, Qt::Alignment alignment,
                            bool hidden) {
        // A part without text leaves a null pointer, which is why the other methods test the
        // labels before using them.
        if (textPart.empty()) {
            delete label;
            label = nullptr;
            return;
        }
        delete label;
        label = new QLabel(QString::fromStdString(textPart), this);
        label->setFont(font);
        label->setStyleSheet("color: grey; background: transparent;");
        // Lets clicks and drags pass through the text to what lies beneath, such as the slider.
        label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        label->setAlignment(alignment | Qt::AlignVCenter);
        label->setGeometry(interface::toQRect(ms::atLeastOneLineTall(frame, fm.height())));
        label->setVisible(!hidden);
    };
    // A name that fits on one side is centred there. A split name is aligned towards the thumb
    // from both sides, so that it reads as one phrase.
    remake(v_.microPhoneSensitivityLabelPart1, split.left, g.left,
           split.right.empty() ? Qt::AlignHCenter : Qt::AlignRight, hidden);
    remake(v_.microPhoneSensitivityLabelPart2, split.right, g.right,
           split.left.empty() ? Qt::AlignHCenter : Qt::AlignLeft, hidden);
}

// Lays out the whole control from the metrics, at creation as well as after a rotation. The slider
// goes first because the mark, the reset button and the labels are placed from its geometry.
void MonitorAndPlaybackVC::repositionMicrophoneSensitivitySliderAfterRotation() {
    auto& m = metrics();
    v_.microPhoneSensitivitySlider->setGeometry(interface::toQRect(m.mon_microphoneSliderFrame));
    const QRect s = v_.microPhoneSensitivitySlider->geometry();
    // For a slider at x 20 and 400 wide the mark stands at 220, the middle of the groove.
    v_.microPhoneSensitivityZeroPoint->setGeometry(s.x() + s.width() / 2, s.y(), 2, s.height());
    auto* reset = v_.microphoneSensitivityResetButton;
    reset->setFont(platform::ui::Fonts::font("Helvetica", 1.5 * m.mon_microPhoneSensitivityLabelFont.size()));
    reset->setGeometry(interface::toQRect(m.mon_microphoneSensitivityResetButtonFrame));
    // Fitting to the text changes the size set from the frame, so the final move comes after it.
    m.setSizeThatFits(reset);
    reset->move(static_cast<int>(m.mon_microphoneSensitivityResetButtonFrame.x),
                static_cast<int>(std::lround(s.y() + (s.height() - reset->width()) / 2.0 - 1)));
    positionMicrophoneSensitivitySliderLabels();
    v_.microphoneSensitivityLockButton->setGeometry(interface::toQRect(m.mon_microphoneSliderLockedFrame));
    v_.microphoneSensitivityUnLockButton->setGeometry(interface::toQRect(m.mon_microphoneSliderUnLockedFrame));
    v_.microphoneSensitivityTypeButton->setGeometry(interface::toQRect(m.mon_microphoneAutoButtonFrame));
    // Corrects the x just taken from the frame. A hidden mode button is skipped here and placed
    // when it is shown or unlocked.
    positionMicrophoneSensitivityModeButton();
}

void MonitorAndPlaybackVC::actionTouchMicrophoneSensitivityModeButton() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    // The mode is part of the key of the factor, so it has to advance before the factor is loaded.
    sensitivityMode_ = ms::nextMode(sensitivityMode_);
    auto& store = platform::UserDefaults::standard();
    ms::storeMode(store, sensitivityMode_);
    applySensitivityMode();
    // The new mode's own factor: without this the next drag would store the old mode's factor
    // under the new mode's key.
    microphoneSensitivityFactor_ =
        ms::loadFactor(store, sensitivityMode_, currentInputPortName(), sensitivityUsesBluetoothValue());
    {
        const QSignalBlocker block(v_.microPhoneSensitivitySlider);
        v_.microPhoneSensitivitySlider->setValue(static_cast<int>(std::lround(microphoneSensitivityFactor_ * kSliderSteps)));
    }
    // Reads the slider, so it must come after the new value is set. Landing on a mode whose factor
    // is neutral hides the button.
    v_.microphoneSensitivityResetButton->setVisible(ms::lookOf(sensitivityMode_).resetButtonAllowed &&
                                                    !isMicrophoneSensitivityLocked_ &&
                                                    v_.microPhoneSensitivitySlider->value() != kSliderSteps);
    positionMicrophoneSensitivitySliderLabels();
    positionMicrophoneSensitivityModeButton();
    // Last, when mode and factor belong together: the model never gets the new mode's switches
    // with the old mode's factor.
    tellModelSensitivity();
}

// Changes only the look: thumb colour, button picture and label text. The labels on screen keep
// the old name until the caller positions them again.
void MonitorAndPlaybackVC::applySensitivityMode() {
    const auto& look = ms::lookOf(sensitivityMode_);
    setSliderThumb(v_.microPhoneSensitivitySlider, look.thumbImage);
    const QImage image = MonitorArtwork::image(look.modeButtonImage);
    // The icon size stays the one imageButton took from the first picture.
    v_.microphoneSensitivityTypeButton->setIcon(QIcon(QPixmap::fromImage(image)));
    microPhoneSensitivityLabelText_ = platform::localizedString(look.textKey);
    v_.microPhoneSensitivitySlider->setEnabled(!isMicrophoneSensitivityLocked_);
}

void MonitorAndPlaybackVC::receivedMicrophoneChangeNotification() {
    // The factor belongs to a capture device, so a changed device needs its own factor loaded
    // before anything else.
    initialiseMicrophoneSensitivity();
    const auto route = audio::RozeAudioSession::sharedInstance().audioSession().currentRoute();
    // Points into the local route, which must stay alive until the test below.
    const platform::audio::AudioPortDescription* port = nullptr;
    // State 3 looks at the output and state 1, a running monitoring session, at the input. In any
    // other state, or with an empty list, no port is chosen and the Bluetooth picture is hidden.
    if (audioState_ == 3 && !route.outputs.empty())
        port = &route.outputs.front();
    else if (audioState_ == 1 && !route.inputs.empty())
        port = &route.inputs.front();
    if (port && port->isBluetooth())
        showBluetoothImageView();
    else
        v_.bluetoothImageView->hide();
}

} // namespace screens
