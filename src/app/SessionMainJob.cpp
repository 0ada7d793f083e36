// The monitoring session's job in the program: its start (the audio session, the reporters,
// the model's session begun and observed), the companion files of a recording and the model's
// delegate. The end of the session and its summary are in SessionMainJob_stop.cpp.

#include "app/SessionMainJob.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/ActivityInProgress.h"
#include "frame/AppDelegateHub.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "screens/monitor/SoundStartRules.h"
#include "session/AdxLocationMonitoringManager.h"
#include "session/AdxReprimandManager.h"
#include "session/AudioModel.h"
#include "session/AudioModel_text.h"
#include "session/SessionFolders.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace app {
namespace {

std::string key(std::string_view v) {
    return std::string(v);
}

// Every setting that switches on a correction sound.
constexpr std::string_view kCorrectionKeys[] = {
    settings_keys::kSetting_BeforeWhistleEnabled,       settings_keys::kSetting_BeforeTritoneWhistleEnabled,
    settings_keys::kSetting_ReprimandEnabled,           settings_keys::kSetting_AfterWhistleEnabled,
    settings_keys::kSetting_AfterTritoneWhistleEnabled, settings_keys::kSetting_PraiseEnabled,
};

// Seconds between 1970 and 2001, the epoch of the stored time interval.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

} // namespace

// The model may be null here; startMonitoring then takes the shared one.
SessionMainJob::SessionMainJob(session::AudioModel* model) : model_(model) {}

// The notification callbacks hold a bare `this`, so they are dropped before anything else. The
// delegate is cleared only while it is still this job, because a monitoring screen may have taken
// that place.
SessionMainJob::~SessionMainJob() {
    observers_.clear();
    if (model_ && model_->delegate() == this)
        model_->setDelegate(nullptr);
}

// Returns the line for the log and the terminal, or nullopt when the owner has chosen and nothing
// needs saying. It must run before the job reads whether corrections are enabled, since it may
// switch on the recorded commands itself.
std::optional<std::string> SessionMainJob::enableCorrectionWhenUnset(platform::UserDefaults& store) {
    struct Command {
        std::string_view setting;
        const char* file;
    };
    const Command commands[] = {{settings_keys::kSetting_ReprimandEnabled, "ReprimandRecording.m4a"},
                                {settings_keys::kSetting_PraiseEnabled, "PraiseRecording.m4a"}};
    const auto joined = [](const std::vector<std::string>& parts, const char* between) {
        std::string out;
        for (const auto& p : parts)
            out += (out.empty() ? "" : between) + p;
        return out;
    };
    // The test is for a stored key, not for its value: a correction the owner switched off also
    // counts as a choice, and nothing is switched on over it.
    bool chosen = false;
    for (auto k : kCorrectionKeys)
        chosen = chosen || store.hasKey(key(k));
    if (chosen) {
        // The owner's choice stands; a recorded command it switches on that cannot play is named.
        std::vector<std::string> silent;
        // A command that is switched off is not checked, so a missing file for it is not reported.
        for (const auto& c : commands)
            if (store.boolForKey(key(c.setting)))
                if (auto problem = session::AudioModel::recordedCommandProblem(c.file))
                    silent.push_back("the " + session::model_text::recordedCommandName(c.file) +
                                     " is switched on but " + *problem);
        if (silent.empty())
            return std::nullopt;
        return "tessivon: " + joined(silent, "; ") + ": it will not sound.";
    }
    std::vector<std::string> played, missing;
    platform::Dictionary defaults;
    for (const auto& c : commands) {
        // A command whose file cannot play is named in the text and left out of the defaults, so
        // the other one can still be enabled alone.
        if (auto problem = session::AudioModel::recordedCommandProblem(c.file)) {
            missing.push_back("the " + session::model_text::recordedCommandName(c.file) + " " + *problem);
            continue;
        }
        played.push_back(session::model_text::recordedCommandName(c.file));
        defaults.emplace(key(c.setting), platform::Value(true));
    }
    if (!defaults.empty())
        store.registerDefaults(defaults);
    // With one command playable, the line names it and gives the other's problem in brackets; with
    // neither, it says "no correction sound" and lists both problems separated by "; ".
    std::string text = "tessivon: no correction has been chosen: this session plays ";
    text += played.empty() ? std::string("no correction sound") : "the recorded " + joined(played, " and ");
    if (!missing.empty())
        text += " (" + joined(missing, "; ") + ")";
    return text + ".";
}

// Finds the files that belong to a recording by name alone, in its own folder and in the summaries
// folder when that is given and is a different path. The recording itself is left out, and the
// result is sorted because directory order is unspecified.
std::vector<std::string> SessionMainJob::companionFilesOf(const std::string& recordingPath,
                                                          const std::string& summariesFolder) {
    std::vector<std::string> found;
    const fs::path recording(recordingPath);
    const std::string stem = recording.stem().string();
    // An empty stem would make the segment test below accept a file such as "[001].arl" that
    // belongs to no recording.
    if (stem.empty())
        return found;
    std::vector<fs::path> folders{recording.parent_path()};
    if (!summariesFolder.empty() && fs::path(summariesFolder) != recording.parent_path())
        folders.emplace_back(summariesFolder);
    for (const auto& folder : folders) {
        std::error_code ec;
        // The error-code forms keep a missing or unreadable folder from throwing; it simply adds
        // no files. If the type of one entry cannot be read, that entry is skipped, and a
        // successful increment clears the error before the loop tests it.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.filename() == recording.filename() || !it->is_regular_file(ec))
                continue;
            const std::string name = p.filename().string();
            const bool sameStem = p.stem().string() == stem;
            // The nine extra characters are "[", three of any kind, and "].arl". For the stem
            // "night", "night[001].arl" has 5 + 9 = 14 characters and matches, while
            // "night[1].arl" does not. The stem test alone would miss it, as its stem is
            // "night[001]".
            const bool segment =
                name.size() == stem.size() + 9 && name.rfind(stem + "[", 0) == 0 && name.ends_with("].arl");
            if (sameStem || segment)
                found.push_back(p.string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The same search through the folder handles the session holds instead of through paths. `name` is
// a file name within the recordings folder, and the matching rules must stay equal to those of the
// path form above.
std::vector<std::string> SessionMainJob::companionFilesOf(const session::SessionFolders& folders,
                                                          const std::string& name) {
    std::vector<std::string> found;
    const std::string stem = fs::path(name).stem().string();
    if (stem.empty())
        return found;
    std::vector<const platform::FolderHandle*> held{&folders.recordings()};
    // Device and inode numbers tell whether both handles lead to one folder, however it is named,
    // so that its files are not listed twice. If either status cannot be read, the folders are
    // taken as different.
    const auto a = folders.recordings().self(), b = folders.summaries().self();
    if (!a || !b || a->st_dev != b->st_dev || a->st_ino != b->st_ino)
        held.push_back(&folders.summaries());
    for (const platform::FolderHandle* folder : held) {
        // A folder that cannot be listed is passed over, and the other one is still searched.
        const auto listing = folder->list();
        if (!listing)
            continue;
        // The path is used only to build the returned names; the listing and the status checks go
        // through the handle.
        const std::string where = session::SessionFolders::currentPath(*folder);
        for (const std::string& entry : *listing) {
            if (entry == name)
                continue;
            // An entry that vanished after the listing has no status and is skipped, as are
            // folders and other entries that are not regular files.
            const auto st = folder->status(entry);
            if (!st || !S_ISREG(st->st_mode))
                continue;
            const bool sameStem = fs::path(entry).stem().string() == stem;
            const bool segment =
                entry.size() == stem.size() + 9 && entry.rfind(stem + "[", 0) == 0 && entry.ends_with("].arl");
            if (sameStem || segment)
                found.push_back(where + "/" + entry);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// ---- start -------------------------------------------------------------------------------------

bool SessionMainJob::activateAudioSession(std::string& failure) {
    auto& audioSession = audio::RozeAudioSession::sharedInstance();
    // Correction sounds need an output; a device with none (--audio-output none) monitors
    // without one, and the correction sequence goes on without sound.
    const bool output = reprimandEnabled_.load() && context_.device && !context_.device->outputPorts().empty();
    // A session that is already active is kept as it is, and only the audio units are made for it.
    if (!audioSession.isActive()) {
        audio::RozeAudioSession::ActivationRequest request;
        request.inputEnabled = true;
        request.outputEnabled = output;
        const auto status = audioSession.setAudioSessionActiveForCategory(request);
        if (status != audio::RozeAudioSession::audioSessionStatus_OK) {
            // The words are made before the session is deactivated, because the device is asked
            // about the obstacle while it still exists.
            failure = soundDidNotStart(audioSession.errorMessage().value_or("the audio session could not be activated"));
            if (status == audio::RozeAudioSession::audioSessionStatus_CannotSetPorts)
                audioSession.setAudioSessionInactive();
            return false;
        }
    }
    if (!audioSession.createAudioUnitsForInputEnabled(true, output)) {
        failure = soundDidNotStart(audioSession.errorMessage().value_or("the audio units could not be made"));
        return false;
    }
    return true;
}

std::string SessionMainJob::soundDidNotStart(const std::string& detail) {
    // Asked now, while what stood in the way is still there; the engine's account is the log's.
    const auto device = platform::audio::AudioSessionPlatform::sharedInstance().device();
    // Without a device there is no problem to name, and terminalWords is given nullopt.
    const auto problem = device ? device->whyCaptureCannotStart() : std::nullopt;
    ADX_LOG("The session's sound did not start (%s): %s", screens::sound_start::problemName(problem), detail.c_str());
    return screens::sound_start::terminalWords(problem);
}

void SessionMainJob::applyMicrophoneSensitivity() {
    auto& store = platform::UserDefaults::standard();
    const float factor =
        static_cast<float>(frame::StoredNumbers::read(settings_keys::kSetting_MicrophoneSensitivityFactor, store));
    // A factor of zero or less is ignored and the model keeps the one it has; the two switches
    // below are set in either case.
    if (factor > 0.0f)
        model().setAudioSensitivityFactor(factor);
    model().setIsMicrophoneLowSensitivityOn(
        store.boolForKey(key(settings_keys::kSettingName_LowMicrophoneSensitivity)));
    model().setIsMicrophoneAutoSensitivityOn(
        store.boolForKey(key(settings_keys::kSettingName_AutoMicrophoneSensitivity)));
}

void SessionMainJob::startReporters() {
    AdxRemoteMonitoringManager::sharedInstance().initiateiCloudRemoteMonitoring();
    AdxEmailAlertManager::sharedInstance().initiateEmailAlertMonitoring();
    session::AdxLocationMonitoringManager::sharedInstance().initiateLocationMonitoring();
    // Marks the three reporters as running, so that stopReporters has something to undo.
    reportersRunning_ = true;
}

// Safe to call again or without a start: the flag lets the three stops run once for each start.
void SessionMainJob::stopReporters() {
    if (!reportersRunning_)
        return;
    // Cleared before the stops, so that a call made again from within one of them returns at once.
    reportersRunning_ = false;
    auto& store = platform::UserDefaults::standard();
    // The state is stored and synchronised before the step it names, so if the program dies during
    // a stop, the last stored state tells which one it was in.
    const auto breadcrumb = [&store](const char* text) {
        store.setString(key(settings_keys::kActivityInProgressLastState), text);
        store.synchronize();
    };
    breadcrumb("MonitorAndPlaybackVC:finaliseiCloudRemoteMonitoring");
    AdxRemoteMonitoringManager::sharedInstance().finaliseiCloudRemoteMonitoring();
    breadcrumb("MonitorAndPlaybackVC:finaliseEmailAlertMonitoring");
    AdxEmailAlertManager::sharedInstance().finaliseEmailAlertMonitoring();
    breadcrumb("MonitorAndPlaybackVC:finaliseLocationMonitoring");
    session::AdxLocationMonitoringManager::sharedInstance().finaliseLocationMonitoring();
}

// Runs the start in a fixed order: corrections, observers, then beginSession, which a derived job
// may replace. A job runs one session; a failed start leaves started_ false, so it does not count
// as that one.
frame::AdxCallOutcome SessionMainJob::startMonitoring(const Context& context) {
    frame::AdxCallOutcome outcome;
    if (started_) {
        outcome.message = "tessivon: a monitoring session has already been run by this job";
        return outcome;
    }
    context_ = context;
    if (!model_)
        model_ = &session::AudioModel::sharedInstance();

    auto& store = platform::UserDefaults::standard();
    const std::optional<std::string> corrections = enableCorrectionWhenUnset(store);
    if (corrections)
        ADX_LOG("%s", corrections->c_str());
    // Read after the defaults above, so that a command just switched on counts.
    // activateAudioSession uses this value to decide whether to open an output.
    reprimandEnabled_.store(session::AudioModel::isReprimandSequenceEnabled());

    // The observers are in place before the session begins, so that an error or a hill reported
    // during the start is not missed.
    observeSession();
    std::string failure;
    if (!beginSession(failure)) {
        // No session came of it, so its notifications must not reach this job any more.
        observers_.clear();
        outcome.message = "tessivon: monitoring could not be started: " + failure;
        return outcome;
    }
    started_ = true;
    // The path exists only after a successful start; if the model gives none, the log line ends
    // empty.
    recordingPath_ = model().audioMonitoringSessionFilePath();
    ADX_LOG("Monitoring started: %s", recordingPath_.value_or("").c_str());
    outcome.isOK = true;
    // For the terminal: what the session's corrections are when the owner did not choose them.
    outcome.message = corrections;
    return outcome;
}

void SessionMainJob::observeSession() {
    // Hills the bark scoring accepted (posted on the packet queue).
    auto& center = platform::NotificationCenter::defaultCenter();
    // The count is raised directly on the packet queue, which is why it is an atomic add and not a
    // hop to the main queue.
    observers_.emplace_back(center.addObserver(key(session::kAudioNotificationMonitorTargettedData),
                                               [this](const platform::Notification&) { hills_.fetch_add(1); }));
    // A session the model had to abandon, or one saved before a restart it asks for, ends the
    // job as a stop would.
    std::weak_ptr<int> alive = life_;
    observers_.emplace_back(center.addObserver(
        key(notifications::kAudioModelNotificationFatalErrorMessage), [this, alive](const platform::Notification& n) {
            // A notification without a text object still ends the job, with a general message in
            // its place.
            const auto* text = n.objectAs<std::string>();
            const std::string message = text ? *text : std::string("the audio failed");
            // The message and the stop belong to the main thread. The job may be destroyed before
            // this block gets its turn, so the weak pointer is checked inside the block and not
            // when it is queued.
            platform::dispatch::asyncMain([this, alive, message] {
                if (!alive.lock())
                    return;
                // Replaces whatever fatalErrorOccurrence may have stored before.
                fatalMessage_ = message;
                // A write that failed on a disk with no room left: the disk filled. Asked of the
                // recordings folder the session held, whatever its name leads to now; with none
                // held the room is unknown, never "none".
                const auto folders = model().sessionFolders();
                if (folders)
                    platform::beforeAct("disk filled check");
                const auto free = folders ? folders->freeBytes() : std::nullopt;
                // Free space exactly at kFullDiskBytes does not count as full, and an unknown
                // amount leaves the flag as it was.
                if (free && *free < kFullDiskBytes)
                    writeFailedOnFullDisk_ = true;
                // Asked for last, so that the stop finds the message and the disk flag already
                // set.
                if (context_.stop)
                    context_.stop();
            });
        }));
    observers_.emplace_back(center.addObserver(key(session::kAudioModelNotificationMonitoringSavedButAbortRequired),
                                               [this, alive](const platform::Notification& n) {
                                                   const auto* text = n.objectAs<std::string>();
                                                   const std::string message =
                                                       text ? *text : std::string("the session was saved but must end");
                                                   platform::dispatch::asyncMain([this, alive, message] {
                                                       // A summary that exists stands: this notification
                                                       // must not replace it or ask for another stop.
                                                       if (!alive.lock() || summary_)
                                                           return;
                                                       makeSummary(message);
                                                       // With done_ set, the result is delivered here;
                                                       // otherwise the launcher is asked to stop, and the
                                                       // summary made above is already there when it does.
                                                       if (done_)
                                                           deliver();
                                                       else if (context_.stop)
                                                           context_.stop();
                                                   });
                                               }));
}

// The start without screens: sound first, then the reporters, then the model's session, since each
// step is of use only if the ones before it held. A failure in the last step stops the reporters,
// gives up the delegate and deactivates the audio session before returning false with the reason
// in `failure`.
bool SessionMainJob::beginSession(std::string& failure) {
    if (!activateAudioSession(failure)) {
        ADX_LOG("Monitoring cannot start: %s", failure.c_str());
        return false;
    }
    // Set before the model starts, so that the first audio is already handled with the stored
    // sensitivity.
    applyMicrophoneSensitivity();
    startReporters();
    // Their counts close the kept session's summary.
    model().setEmailAlertReporter(&AdxEmailAlertManager::sharedInstance());
    model().setRemoteMonitoringReporter(&AdxRemoteMonitoringManager::sharedInstance());
    // The delegate has to be in place before startMonitoringSession, so that an error the model
    // reports while starting reaches fatalErrorOccurrence.
    model().setDelegate(this);
    model().resetCorrectionSequence();
    // Clears the marks left from an earlier session; the running session's own are written further
    // down, once the model has started.
    frame::ActivityInProgress::clearActivityInProgressSettings();
    if (!model().startMonitoringSession()) {
        stopReporters();
        model().setDelegate(nullptr);
        auto& audioSession = audio::RozeAudioSession::sharedInstance();
        // The model's reason comes first, then the audio session's, then a general sentence. It is
        // taken before the audio session is deactivated.
        failure = model().sessionStartFailure().value_or(
            audioSession.errorMessage().value_or("the recording could not be started"));
        audioSession.setAudioSessionInactive();
        ADX_LOG("Monitoring Session Failed to Start");
        return false;
    }
    // The crash-recovery breadcrumbs of a running session.
    auto& store = platform::UserDefaults::standard();
    const std::string now = frame::Common::getShortDateAndTimeString();
    // The flag holds the start time as text, not a yes or no; the last timestamp begins with the
    // same value.
    store.setString(key(settings_keys::kActivityInProgressFlag), now);
    store.setString(key(settings_keys::kActivityInProgressLastTimestamp), now);
    store.setDouble(key(settings_keys::kActivityInProgressCACurrentMediaTime), platform::Clock::mediaTime());
    // Stored as seconds since the start of 2001: a clock reading of 978307260 seconds since 1970
    // is stored as 60.
    store.setDouble(key(settings_keys::kActivityInProgressLastTimeInterval),
                    platform::Date::now().timeIntervalSince1970() - kSecondsFrom1970To2001);
    store.setString(key(settings_keys::kActivityInProgressLastState), "Monitoring Start");
    // One synchronise after the last mark, so that the whole set is handed on together.
    store.synchronize();
    return true;
}

// ---- the model's delegate ------------------------------------------------------------------

bool SessionMainJob::isPraiseEnabled() {
    // Asked anew at each call, unlike reprimandEnabled_, which is read once at the start.
    return session::AudioModel::isPraiseRecordingEnabled();
}

// With no screen in between, the model's requests to its delegate go straight back to the model,
// which plays the sound itself. The next three methods hand their calls back in the same way.
void SessionMainJob::playReprimandSequence() {
    model().playReprimandSequence();
}

void SessionMainJob::playPraiseRecording() {
    model().playPraiseRecordingCommand();
}

void SessionMainJob::audioActionCompleteFor(const std::string& activity) {
    model().correctionActionCompleteFor(activity);
}

void SessionMainJob::levelAdjustmentForVoiceMessage(float factor) {
    model().correctionLevelAdjustment(factor);
}

// Only keeps the reason and asks for no stop itself. A title "Disk" with the message "full" is
// kept as "Disk: full"; without a title the message stands alone.
bool SessionMainJob::fatalErrorOccurrence(const std::string& title, const std::string& message) {
    // The model keeps what was recorded and finalises it; the summary carries the reason.
    ADX_LOG("%s: %s", title.c_str(), message.c_str());
    fatalMessage_ = title.empty() ? message : title + ": " + message;
    return false;
}

void SessionMainJob::infoTextShowError(const std::string& text) {
    ADX_LOG("%s", text.c_str());
}

// Before startMonitoring there may be no model, and then there is no session to discard.
void SessionMainJob::stopAtOnce() {
    if (model_)
        model().discardUnkeptSessionAtOnce();
}

} // namespace app
