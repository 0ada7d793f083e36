// The set-up screen's life cycle, its audio session, the owner's choices and its closing. The
// form itself is built in MonitorSetupVC_layout.cpp.

#include "screens/setup/MonitorSetupVC.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "platform/audio/SoundServer.h"
#include "frame/Notifications.h"
#include "frame/StoredNumbers.h"
#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "interface/ModalViewControllerDelegate.h"
#include "interface/SCO_CheckBox.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "session/AudioModel.h"

#include <QLabel>
#include <QSlider>
#include <cmath>

namespace screens {

namespace pa = platform::audio;
using audio::RozeAudioSession;

namespace {

QString localized(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// The wrapper's error message is optional; an empty text stands in for a missing one, so callers
// can append or log the result without a check.
std::string errorText() {
    return RozeAudioSession::sharedInstance().errorMessage().value_or("");
}

} // namespace

// Each lambda looks up the shared model when it is called and captures nothing, so a screen that
// lives for a while reads current values, not those of its construction.
MonitorSetupVC::Services MonitorSetupVC::standardServices() {
    Services s;
    s.storage = [] {
        return session::StorageRule::judge(session::AudioModel::sharedInstance().getAvailableStorageSpace());
    };
    s.batteryHours = [] { return session::AudioModel::sharedInstance().getBatteryHoursOfRecording(); };
    s.batteryPercent = [] { return session::AudioModel::sharedInstance().getBatteryLevelInPercent(); };
    s.onExternalPower = [] { return session::AudioModel::sharedInstance().isDeviceOnExternalPower(); };
    s.isMonitoring = [] {
        // A model without an engine counts as not monitoring, so the screen then opens and closes
        // the audio session itself.
        auto engine = session::AudioModel::sharedInstance().roze();
        return engine && engine->primaryState() == 2;
    };
    // The engine keeps the preference for its own activations; the stored key is what the
    // title and monitoring screens hand it when they open a session.
    s.setIsBluetoothPreferred = [](bool) {};
    s.setModelDelegate = [](session::AudioModelDelegate* d) { session::AudioModel::sharedInstance().setDelegate(d); };
    // The comparison matters because the destructor calls this unconditionally: clearing without
    // it would cut off a delegate that registered after this screen.
    s.releaseModelDelegate = [](session::AudioModelDelegate* d) {
        auto& model = session::AudioModel::sharedInstance();
        if (model.delegate() == d)
            model.setDelegate(nullptr);
    };
    s.systemVolume = std::make_shared<pa::DefaultSinkVolume>();
    s.soundServerProblem = []() -> std::optional<std::string> {
        std::string why;
        if (pa::SoundServer::connect(&why))
            return std::nullopt;
        // The caller tells failure from success by the optional holding a value, so a refused
        // connection without a reason still gets a text.
        return why.empty() ? std::string("no sound server answers") : why;
    };
    return s;
}

MonitorSetupVC::MonitorSetupVC(QWidget* parent) : MonitorSetupVC(standardServices(), parent) {}

MonitorSetupVC::MonitorSetupVC(Services services, QWidget* parent)
    : ViewController(parent), services_(std::move(services)) {
    setObjectName("MonitorSetupVC");
    // The button is fetched when the lambda runs, not here: cancelButton_ is still null during
    // construction.
    setEscapeButton([this] { return cancelButton(); });
}

// Passing false stops the observers and timers but leaves the audio session as it is; closing the
// session belongs to finish(). After finish() this second clean-up finds no observers and no
// timers, which is allowed.
MonitorSetupVC::~MonitorSetupVC() {
    cancelActivitiesAndSetAudioSessionInactive(false);
    if (services_.releaseModelDelegate)
        services_.releaseModelDelegate(this);
}

void MonitorSetupVC::setDelegate(interface::ModalViewControllerDelegate* delegate) {
    delegate_ = delegate;
}

unsigned MonitorSetupVC::supportedInterfaceOrientations() const {
    return platform::ui::kMaskLandscape;
}

void MonitorSetupVC::loadView() {
    metrics_ = &interface::Metrics::sharedInstance();
    if (services_.setModelDelegate)
        services_.setModelDelegate(this);
}

void MonitorSetupVC::viewDidLoad() {
    // Qt does not paint a child widget's palette background by itself, so the white window colour
    // below needs this flag to show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto& center = platform::NotificationCenter::defaultCenter();
    QPointer<MonitorSetupVC> self(this);
    // Wraps a handler so that it runs later on the main queue, whatever thread posts the
    // notification. Clearing observers_ does not withdraw a call already queued, so both checks
    // are made when the call runs: the QPointer is null once the screen is deleted, and closed_ is
    // set once it has finished.
    auto onMain = [self](void (MonitorSetupVC::*handler)()) {
        return [self, handler](const platform::Notification&) {
            platform::dispatch::asyncMain([self, handler] {
                if (self && !self->closed_)
                    (self.data()->*handler)();
            });
        };
    };
    observers_.emplace_back(center.addObserver(platform::Device::kBatteryLevelDidChangeNotification,
                                               onMain(&MonitorSetupVC::batteryChanged)));
    observers_.emplace_back(center.addObserver(platform::Device::kBatteryStateDidChangeNotification,
                                               onMain(&MonitorSetupVC::batteryChanged)));
    // A route change takes the same path as the periodic refresh, including its interval check, so
    // one that arrives soon after a rebuild does not cause another by itself.
    observers_.emplace_back(center.addObserver(std::string(pa::kAudioSessionRouteChangeNotification),
                                               onMain(&MonitorSetupVC::refreshMicrophoneSelection)));
    createView();
}

// ---- The audio session ---------------------------------------------------------------------------

void MonitorSetupVC::deactivateOrPostFatal(const char* logLine) {
    // A failed deactivation is posted as a fatal interruption and not returned, so the callers
    // carry on with their own clean-up either way.
    ADX_LOG("%s", logLine);
    if (!RozeAudioSession::sharedInstance().setAudioSessionInactive())
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioNotificationFatalInteruption),
            "Set Audio Inactive failed with error: " + errorText());
}

bool MonitorSetupVC::setAudioSessionActive() {
    auto& wrapper = RozeAudioSession::sharedInstance();
    auto& store = platform::UserDefaults::standard();
    if (services_.isMonitoring && services_.isMonitoring()) {
        // The running session's route is live already; closing or re-opening it here would
        // stop the recording under the owner's feet.
        ADX_LOG("A monitoring session owns the audio session: it is left as it is");
        // Remembered for closing time: cancelActivitiesAndSetAudioSessionInactive() then skips the
        // deactivation. The flag is only reconsidered on the next call of this method, not when
        // the monitoring session ends.
        leavesSessionAlone_ = true;
        isOutputEnabled_ = MonitorSetupRules::isOutputEnabled(store);
        return true;
    }
    leavesSessionAlone_ = false;
    // A session that is already active is closed first, so that the request below opens one with
    // the present Bluetooth and output settings.
    if (wrapper.isActive())
        deactivateOrPostFatal("Set the audio session inactive");

    // The preference comes from the store, not from a parameter, so a caller that changes it must
    // write the key before calling.
    const bool preferBluetooth = store.boolForKey(std::string(kPreferBluetoothMonitoring));
    isOutputEnabled_ = MonitorSetupRules::isOutputEnabled(store);
    RozeAudioSession::ActivationRequest r;
    r.categoryOptions = MonitorSetupRules::categoryOptions(preferBluetooth);
    r.inputEnabled = true;
    r.inputChannels = 1;
    r.outputEnabled = isOutputEnabled_;
    r.outChannels = 1;
    r.initialTargetSampleRate = 48000;
    // At 48000 samples a second, 1024 samples per call are about 21.3 ms of sound.
    r.requiredSamplesPerCall = 1024;
    r.createAudioUnits = false;
    r.useBluetoothWhenAvailable = preferBluetooth;
    ADX_LOG("Activate Audio Session");
    const std::int64_t result = wrapper.setAudioSessionActiveForCategory(r);
    // Of the failures, this one is followed by a deactivation here; the others are reported only
    // through the false result.
    if (result == RozeAudioSession::audioSessionStatus_CannotSetPorts)
        deactivateOrPostFatal("audioSessionStatus_CannotSetPorts Set the audio session inactive");
    return result == RozeAudioSession::audioSessionStatus_OK;
}

// Safe to repeat: a second call finds the lists empty and the timers null. The observers go first,
// so a route change caused by the deactivation is no longer delivered to a screen that is closing.
void MonitorSetupVC::cancelActivitiesAndSetAudioSessionInactive(bool setInactive) {
    observers_.clear();
    if (setInactive && !leavesSessionAlone_ && RozeAudioSession::sharedInstance().isActive())
        deactivateOrPostFatal("Set the audio session inactive");
    if (refreshOutputTimer_)
        refreshOutputTimer_->invalidate();
    if (refreshMicrophonesTimer_)
        refreshMicrophonesTimer_->invalidate();
    // areTimersRunning() goes by these pointers, so they are dropped as well as invalidated.
    refreshOutputTimer_.reset();
    refreshMicrophonesTimer_.reset();
}

// ---- Closing ---------------------------------------------------------------------------------------

void MonitorSetupVC::finish(bool start) {
    // Start, cancel and repeated presses all end here; the guard lets only the first through, so
    // the delegate gets at most one report.
    if (closed_)
        return;
    // Set before the focus, the session and the delegate are touched, so a handler set off by any
    // of them already sees the screen as closed and returns.
    closed_ = true;
    ADX_LOG("Enter");
    if (QWidget* focus = focusWidget())
        focus->clearFocus();
    ADX_LOG("Set AudioSession Inactive");
    // Must come before the report: the delegate may open an audio session of its own in response.
    cancelActivitiesAndSetAudioSessionInactive(true);
    // The delegate is held weakly and may be gone, in which case nothing is reported. No member is
    // used after the call, so the opener can dismiss the screen from inside it.
    if (auto* d = delegate_.get())
        d->actionsCompletedFor(this, start ? std::any(std::string(kStartMonitoringCompletion)) : std::any());
}

// Decides on the verdict last shown; the disk is not read again at the press.
void MonitorSetupVC::startMonitoringButtonClicked() {
    // The session would refuse to start on this disk: the sheet stays, and says why.
    if (!storageVerdict_.canStart)
        return;
    finish(true);
}

void MonitorSetupVC::cancelAction() {
    finish(false);
}

// ---- Microphones -----------------------------------------------------------------------------------

void MonitorSetupVC::microphoneSelectionChanged(int tag) {
    // The tag is the row's index in rows_, so one left over from a longer list is turned away
    // here.
    if (closed_ || tag < 0 || tag >= static_cast<int>(rows_.size()))
        return;
    // A copy, so that nothing replacing rows_ while the choice is carried out can take the row
    // away.
    const MonitorSetupRules::RouteRow row = rows_[static_cast<std::size_t>(tag)].row;
    auto& session = RozeAudioSession::sharedInstance().audioSession();
    std::error_code ec;
    switch (row.kind) {
    case MonitorSetupRules::RouteRow::Kind::InputPort: {
        chosenInputName_ = row.port.portName;
        if (!session.setPreferredInput(row.port, &ec)) {
            ADX_LOG("setPreferredInput ERROR: %s", ec.message().c_str());
            // The device went between the listing and the choice: the default takes its place.
            session.setPreferredInput(std::nullopt);
            // The failed choice is forgotten, so that its absence is not taken later for a chosen
            // microphone going away.
            chosenInputName_.reset();
            showMicrophoneNotice(localized("MICROPHONE_NO_LONGER_AVAILABLE"));
        } else {
            showMicrophoneNotice({});
        }
        break;
    }
    case MonitorSetupRules::RouteRow::Kind::DataSource:
        // A refused data source, like a refused pattern below, is only logged: the rebuild after
        // the switch shows what the session really uses.
        if (!session.setPreferredDataSource(row.port, row.dataSource, &ec))
            ADX_LOG("setPreferredDataSource ERROR");
        break;
    case MonitorSetupRules::RouteRow::Kind::PolarPattern:
        if (!session.setPreferredPolarPattern(row.port, row.dataSource, row.pattern, &ec))
            ADX_LOG("setPreferredPolarPattern ERROR");
        break;
    case MonitorSetupRules::RouteRow::Kind::BluetoothPreference:
        bluetoothPreferredSettingChange();
        // Returns instead of breaking because that handler has already rebuilt the rows and laid
        // out the form.
        return;
    }
    // Rebuilt from the route now in force, so the stored keys say what was really selected.
    layoutMicrophoneSelection();
    layoutFormElements();
}

void MonitorSetupVC::microPhoneLabelTouched(int tag) {
    if (tag < 0 || tag >= static_cast<int>(rows_.size()))
        return;
    interface::SCO_CheckBox* box = rows_[static_cast<std::size_t>(tag)].box;
    // Touching a label can select a row but never clear it: a box that is already checked is left
    // alone.
    if (box && !box->isChecked())
        box->click();
}

void MonitorSetupVC::bluetoothPreferredSettingChange() {
    if (closed_)
        return;
    // The new state is read back from the check box; without a Bluetooth row the preference is
    // stored as off.
    bool on = false;
    for (const auto& r : rows_)
        if (r.row.kind == MonitorSetupRules::RouteRow::Kind::BluetoothPreference && r.box)
            on = r.box->isChecked();
    auto& store = platform::UserDefaults::standard();
    // Stored before the session is re-opened, because setAudioSessionActive() reads this key. In
    // the other order the session would open with the previous preference.
    store.setBool(std::string(kPreferBluetoothMonitoring), on);
    // A failure is only logged: the choice stays stored and the rows are still rebuilt. While a
    // monitoring session runs this returns true without touching the session, so the choice is
    // merely stored for later.
    if (!setAudioSessionActive())
        ADX_LOG("Could not set audio active: %s", errorText().c_str());
    store.synchronize();
    if (services_.setIsBluetoothPreferred)
        services_.setIsBluetoothPreferred(on);
    layoutMicrophoneSelection();
    layoutFormElements();
}

void MonitorSetupVC::bluetoothLabelTouched() {
    for (const auto& r : rows_)
        if (r.row.kind == MonitorSetupRules::RouteRow::Kind::BluetoothPreference && r.box) {
            // The click runs the preference's handler, which stores the state and tells the
            // engine.
            r.box->click();
            // Leaving the loop at once is necessary: the click ends in a rebuild of the microphone
            // rows, after which the loop's iterator into rows_ may no longer be valid.
            return;
        }
}

void MonitorSetupVC::refreshMicrophoneSelection() {
    if (closed_ || !microphone_.outer)
        return;
    // With the default 2 s interval the limit is 1.999 s: 1.5 s after a rebuild nothing happens,
    // while a timer tick arriving slightly early, at 1.9995 s, still rebuilds.
    const double since = platform::Clock::mediaTime() - lastMicrophoneRefreshTime_;
    if (!MonitorSetupRules::isMicrophoneRefreshDue(since))
        return;
    layoutMicrophoneSelection();
    layoutFormElements();
}

// ---- Output ------------------------------------------------------------------------------------

void MonitorSetupVC::storeOutputPort(const std::string& name) {
    auto& store = platform::UserDefaults::standard();
    // When the output is not to be stored, the key keeps its earlier value; it is not removed.
    if (MonitorSetupRules::shouldStoreOutputPort(RozeAudioSession::sharedInstance().audioSession().currentRoute()))
        store.setString(std::string(kPreferredAudioOutputPort), name);
    store.synchronize();
}

void MonitorSetupVC::volumeSliderMoved(int value) {
    if (!services_.systemVolume)
        return;
    // The slider counts in percent and the sink in fractions: 35 becomes 0.35.
    if (!services_.systemVolume->setVolume(static_cast<float>(value) / 100.0f))
        ADX_LOG("The system volume could not be set to %d %%", value);
}

void MonitorSetupVC::refreshOutputSpeaker() {
    if (closed_ || !output_.outer)
        return;
    auto& wrapper = RozeAudioSession::sharedInstance();
    const auto route = wrapper.audioSession().currentRoute();
    const std::string name = route.outputs.empty() ? std::string() : route.outputs.front().portName;
    // The label doubles as the memory of the last name seen, so the layout and the store are
    // touched here only when the output device changes, not on every pass.
    if (outputSpeakerLabel_ && outputSpeakerLabel_->text().toStdString() != name) {
        outputSpeakerLabel_->setText(QString::fromStdString(name));
        layoutFromMetrics();
        storeOutputPort(name);
    }
    // The slider follows changes made elsewhere (a desktop's volume keys), except while held.
    if (volumeSlider_ && services_.systemVolume && !volumeSlider_->isSliderDown()) {
        auto v = services_.systemVolume->volume();
        // An unreadable volume disables the slider and leaves it at its last position; it is
        // enabled again once a volume can be read.
        volumeSlider_->setEnabled(v.has_value());
        if (v) {
            // Without the blocker, moving the slider here could count as the owner's own move and
            // write the rounded value back: a volume of 0.437 shows as 44 and would be set to
            // 0.44.
            QSignalBlocker block(volumeSlider_);
            volumeSlider_->setValue(static_cast<int>(std::lround(*v * 100.0f)));
        }
    }
    auto& store = platform::UserDefaults::standard();
    // Bluetooth and other routes keep separate learned volumes, so the key follows what the
    // session last selected. The comparison below uses the audio session's output volume, not the
    // slider's value.
    const float learned = static_cast<float>(
        frame::StoredNumbers::read(MonitorSetupRules::learnedVolumeKey(wrapper.wasBluetoothSelected()), store));
    volumeWarning_ = MonitorSetupRules::isVolumeWarning(wrapper.audioSession().outputVolume(), learned);
    layoutFromMetrics();
}

// ---- Battery -----------------------------------------------------------------------------------

void MonitorSetupVC::batteryChanged() {
    if (closed_ || !battery_.outer)
        return;
    layoutBatteryLifeAvailability();
    // The start button stands below the battery section in its column, so the sections are placed
    // again in case the new text changed the height.
    layoutSections();
}

} // namespace screens
