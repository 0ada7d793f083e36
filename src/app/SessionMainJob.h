#pragma once
// A main job over the session model alone: one monitoring session on the launcher's input,
// started and stopped as the monitoring screen would (audio session activated, the reporters
// started, the model's session started; on the stop, a playing correction allowed to end, the
// reporters stopped and the model's finalisation awaited), with this job as the model's
// delegate for the correction sounds and the end of the session. Without a screen there is no
// picture: no e-mail alert or feed snapshot carries one, and the session keeps no ".jpg". The
// detection bench runs sessions this way; the program runs them through the screens
// (ScreensMainJob, which shares the start's bookkeeping, the stop's waiting for the input's
// backlog and the summary with this class).
//
// The summary is made from what the finalisation left on disk.
//
// A board without screens has no settings screen to switch correction on: when the owner has
// never set any of the correction settings, the session corrects with those of the recorded
// reprimand and praise that are there to play (registered defaults, not written to the store),
// and says so on the terminal; a recorded command that is switched on but cannot play is named
// there too.
//
// Threads: startMonitoring and finalise on the main thread; the model calls the delegate
// operations on the threads AudioModelDelegate names.

#include "app/MainJob.h"
#include "platform/NotificationCenter.h"
#include "session/AudioModelDelegate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}
namespace session {
class AudioModel;
class SessionFolders;
}

namespace app {

class SessionMainJob : public MainJob, public session::AudioModelDelegate {
public:
    // Seconds (platform clock) the stop waits for a playing reprimand or praise to end.
    static constexpr double kCorrectionGrace = 5.0;
    // Seconds (platform clock) between two looks while the stop waits.
    static constexpr double kStopRetryInterval = 1.0;
    // Seconds (real time) the stop at the end of a recording used as the input waits for the
    // blocks already captured to be written and analysed: an input played faster than the
    // machine keeps up with leaves a backlog, and stopping over it would cut the end off.
    static constexpr double kBacklogLimit = 120.0;
    // Free bytes below which a failed recording write is put down to a full disk.
    static constexpr std::uint64_t kFullDiskBytes = 16u * 1024u * 1024u;

    // `model`: nullptr for the process's session model (taken when the session starts, once
    // the launcher has installed the audio device).
    explicit SessionMainJob(session::AudioModel* model = nullptr);
    ~SessionMainJob() override;
    SessionMainJob(const SessionMainJob&) = delete;
    SessionMainJob& operator=(const SessionMainJob&) = delete;

    frame::AdxCallOutcome startMonitoring(const Context& context) override;
    void finalise(std::function<void(Summary)> done) override;
    void stopAtOnce() override;

    // Registers "ReprimandEnabled" and "PraiseEnabled" as on, each only when its recording can
    // be played, when the store holds none of the correction settings. The words for the owner
    // on what the session plays: set when it registered, or when a recorded command that is on
    // cannot play; nothing otherwise.
    static std::optional<std::string> enableCorrectionWhenUnset(platform::UserDefaults& store);
    // The files beside `recordingPath` (in its folder and in `summariesFolder`) that belong to
    // it: its name with another extension, or its segments "NAME[NNN].arl". Sorted.
    static std::vector<std::string> companionFilesOf(const std::string& recordingPath,
                                                     const std::string& summariesFolder);
    // The same for the recording `name` of the session's own folders, found through the handles
    // the session opened (never by a path that may lead elsewhere by now); each named by where
    // its folder lies now (SessionFolders::currentPath).
    static std::vector<std::string> companionFilesOf(const session::SessionFolders& folders, const std::string& name);

    // session::AudioModelDelegate
    void monitoringSessionHasNowBeenFinalised(const std::optional<std::string>& message) override;
    void levelAdjustmentForVoiceMessage(float factor) override;
    void audioActionCompleteFor(const std::string& activity) override;
    bool isReprimandEnabled() override { return reprimandEnabled_.load(); }
    bool isPraiseEnabled() override;
    void playReprimandSequence() override;
    void playPraiseRecording() override;
    bool fatalErrorOccurrence(const std::string& title, const std::string& message) override;
    void infoTextShowError(const std::string& text) override;

protected:
    // Starts the session (the model is `model()`, the launcher's input `context()`); false with
    // the reason when it cannot. The job's observers of the session are in place already.
    virtual bool beginSession(std::string& failure);
    // Ends a session the model is still monitoring: the ordered stop, the model's finalisation
    // asked for; the model's report of the end reaches monitoringSessionHasNowBeenFinalised.
    // Main thread; called again when it has to wait.
    virtual void stopSession();
    session::AudioModel& model() const { return *model_; }
    const Context& context() const { return context_; }
    const std::optional<std::string>& fatalMessage() const { return fatalMessage_; }

private:
    bool activateAudioSession(std::string& failure);
    // The session's sound did not start: `detail` goes to the log, and the words for the
    // terminal (what stands in the way, what to try) are returned.
    static std::string soundDidNotStart(const std::string& detail);
    void applyMicrophoneSensitivity();
    void observeSession();
    void startReporters();
    void stopReporters();
    void orderedStop();
    void retryStop();
    void makeSummary(const std::optional<std::string>& message);
    void deliver();

    session::AudioModel* model_;
    Context context_;
    std::atomic<bool> reprimandEnabled_{false};
    std::atomic<long> hills_{0};
    std::vector<platform::ObserverToken> observers_;
    bool started_ = false;
    bool reportersRunning_ = false;
    bool awaitingRemoval_ = false; // a discarded session's segments are still being removed
    std::optional<double> correctionWaitStart_;
    std::optional<std::chrono::steady_clock::time_point> backlogWaitStart_;
    std::optional<std::string> recordingPath_; // the session's recording, under its first name
    bool writeFailedOnFullDisk_ = false;
    std::optional<std::string> fatalMessage_;
    std::optional<Summary> summary_;
    std::function<void(Summary)> done_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace app
