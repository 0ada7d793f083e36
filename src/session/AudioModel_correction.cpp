// The correction sound sequence: optional whistles, the owner's recorded reprimand, optional
// whistles after, stepped one sound at a time as the engine reports each sound complete; and
// the recorded praise. The chain's state is the monitoring screen's (it is the model's delegate
// during a session); the screen passes its calls through to the operations here.

#include "session/AudioModel.h"
#include "session/AudioModel_text.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "session/AdxReprimandManager.h"

#include <filesystem>
#include <limits>
#include <system_error>

namespace session {

namespace {
// Runs the correction chain as a list of named steps held in correction_ under its mutex.
// playReprimandSequence builds the list, and playRequiredAudioSequence takes off its first step
// and starts that sound. The sound's completion reaches correctionActionCompleteFor, which calls
// playRequiredAudioSequence again a moment later, until the "Finished" step closes the chain. A
// sound that cannot start reports its own completion after a delay, so the chain moves on either
// way. Praise uses the same file playback and completion but has no step list.
std::string key(std::string_view v) { return std::string(v); }

std::string joined(const std::vector<std::string>& steps) {
    std::string out;
    for (const auto& s : steps) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// These two hold what the last playback measured: correctionActionCompleteFor writes them and
// levelFactorFor reads them, so one playback's measurement sets the level of the next.
constexpr std::string_view kLevelAdjustmentForReprimand = "orlwick.setting.LevelAdjustmentForReprimand";
constexpr std::string_view kLevelAdjustmentForPraiseCommand = "orlwick.setting.LevelAdjustmentForPraiseCommand";
constexpr std::string_view kPraiseEnabled = "orlwick.setting.PraiseEnabled";
// The starting point for a running minimum: any factor reported is smaller. If none is reported it
// stays far above the limit of 100 in correctionActionCompleteFor, and nothing is stored.
constexpr float kLargestFloat = std::numeric_limits<float>::max();

double levelFactorFor(std::string_view levelKey) {
    auto& store = platform::UserDefaults::standard();
    // With boosting switched off the recording plays at its own level, whatever has been measured.
    if (!store.boolForKey(key(settings_keys::kSetting_boostVolumeOfReprimandAndPraiseCommands)))
        return 1.0;
    // Within its range, as the settings screen's test play levels it; 0 (never measured) is 1.
    return frame::StoredNumbers::read(levelKey, store);
}
} // namespace

// Tests the same five switches as playReprimandSequence. A new kind of step needs its switch in
// both, or this answer and what is played will differ.
bool AudioModel::isReprimandSequenceEnabled() {
    auto& s = platform::UserDefaults::standard();
    return s.boolForKey(key(settings_keys::kSetting_BeforeWhistleEnabled)) ||
           s.boolForKey(key(settings_keys::kSetting_BeforeTritoneWhistleEnabled)) ||
           s.boolForKey(key(settings_keys::kSetting_ReprimandEnabled)) ||
           s.boolForKey(key(settings_keys::kSetting_AfterWhistleEnabled)) ||
           s.boolForKey(key(settings_keys::kSetting_AfterTritoneWhistleEnabled));
}

bool AudioModel::isPraiseRecordingEnabled() { return platform::UserDefaults::standard().boolForKey(key(kPraiseEnabled)); }

// Clears the counter and the two playback flags; the step list is not touched.
void AudioModel::resetCorrectionSequence() {
    std::lock_guard lock(correction_.m);
    correction_.activations = 0;
    correction_.playingBackReprimand = false;
    correction_.playingBackPraiseMessage = false;
}

// Returns a copy taken under the lock. No value means no chain is running, which differs from an
// empty list: that occurs briefly while the last step is being handled.
std::optional<std::vector<std::string>> AudioModel::recordingPlaybackSequenceControl() const {
    std::lock_guard lock(correction_.m);
    return correction_.steps;
}

// The switches are read once, here, so changing a setting during a chain does not alter its steps.
void AudioModel::playReprimandSequence() {
    auto& s = platform::UserDefaults::standard();
    const bool before = s.boolForKey(key(settings_keys::kSetting_BeforeWhistleEnabled));
    const bool beforeTri = s.boolForKey(key(settings_keys::kSetting_BeforeTritoneWhistleEnabled));
    const bool reprimand = s.boolForKey(key(settings_keys::kSetting_ReprimandEnabled));
    const bool after = s.boolForKey(key(settings_keys::kSetting_AfterWhistleEnabled));
    const bool afterTri = s.boolForKey(key(settings_keys::kSetting_AfterTritoneWhistleEnabled));
    // Without this a list holding only "Finished" would be run, and a correction that never
    // sounded would be recorded as done.
    if (!(before || beforeTri || reprimand || after || afterTri)) return;
    std::vector<std::string> steps;
    // Each tone of the triple whistle is a step of its own, because the chain waits for one
    // completion per sound.
    auto tri = [&steps] {
        steps.insert(steps.end(), {"WhistleTone1", "WhistleTone2", "WhistleTone3"});
    };
    if (before) steps.push_back("Whistle");
    if (beforeTri) tri();
    if (reprimand) steps.push_back("Reprimand");
    if (after) steps.push_back("Whistle");
    if (afterTri) tri();
    // The end is a step like the others, so the closing work runs only after the last sound has
    // completed. With the first whistle, the reprimand and the triple whistle after it, the list
    // is Whistle, Reprimand, WhistleTone1, WhistleTone2, WhistleTone3, Finished.
    steps.push_back("Finished");
    {
        // The whole chain state is set in one locked block before the first step is taken.
        // Clearing chainSounded lets this chain be counted once.
        std::lock_guard lock(correction_.m);
        correction_.playingBackReprimand = true;
        correction_.steps = std::move(steps);
        correction_.chainSounded = false;
    }
    if (auto e = roze()) e->setIsRecordedCommandPlaying(true);
    playRequiredAudioSequence();
}

// Takes one step and starts it; it does not wait for the sound. The step is chosen under the lock,
// while the sounds are started after it is released, because the code that starts them takes the
// same lock again.
void AudioModel::playRequiredAudioSequence() {
    std::optional<std::string> step;
    std::vector<std::string> remaining;
    auto engine = roze();
    {
        std::lock_guard lock(correction_.m);
        // Falls by one for each step taken and rises by one for each completion while a chain
        // exists.
        correction_.activations -= 1;
        if (correction_.steps) {
            ADX_LOG("Remaining Sequence: %s", joined(*correction_.steps).c_str());
            if (!correction_.steps->empty()) {
                step = correction_.steps->front();
                correction_.steps->erase(correction_.steps->begin());
            }
            // When the engine is in this state the remaining sounds are dropped, but the step
            // becomes "Finished" instead of nothing, so the playing flag is still cleared and the
            // reprimand manager still hears that the chain ended.
            if (engine && engine->primaryState() == 4) {
                ADX_LOG("Monitor Aborting. Skipped: %s", joined(*correction_.steps).c_str());
                correction_.steps->clear();
                step = "Finished";
            }
            // Copied so the failure message at the end can show the list without taking the lock.
            remaining = *correction_.steps;
        }
    }
    // No chain, or nothing left in it: a late or repeated call ends here without effect.
    if (!step) return;
    if (*step == "Finished") {
        ADX_LOG("Finished");
        if (engine) engine->setIsRecordedCommandPlaying(false);
        {
            std::lock_guard lock(correction_.m);
            // Dropping the list, not just emptying it, is what stops later completions from
            // scheduling another step.
            correction_.steps.reset();
            correction_.playingBackReprimand = false;
        }
        ADX_LOG("REPRIMAND: Reprimand Completed");
        reprimandManager_->setState(AdxReprimandManager::kReprimandDone);
        reprimandManager_->setReprimandCompletedTimestamp(platform::Date::now());
        return;
    }
    // The owner reads the count as corrections the dog heard: a chain counts once a sound of it
    // has started, and a chain none of whose sounds could play is not counted.
    auto sounded = [this] {
        // The flag is tested and set in one locked block, so the whistles and the reprimand of one
        // chain add one to the count between them.
        bool first = false;
        {
            std::lock_guard lock(correction_.m);
            first = !correction_.chainSounded;
            correction_.chainSounded = true;
        }
        if (first) countOfReprimandsIssued_.fetch_add(1);
    };
    auto& s = platform::UserDefaults::standard();
    auto tone = [this, &s, &sounded](std::string_view f, std::string_view d, std::string_view v) {
        // The whistle as the settings screen shows it: each number within its range.
        using frame::StoredNumbers;
        if (playFrequency(StoredNumbers::read(f, s), StoredNumbers::read(d, s), StoredNumbers::read(v, s))) {
            sounded();
            return;
        }
        // A refused tone never completes: step on as if it had sounded, or the chain (and the
        // correction rules waiting on it) would stall for the rest of the session.
        ADX_LOG("The whistle could not be played");
        // The delayed call may run after the model is gone. The weak pointer is checked before
        // anything is used through this, and the other delayed calls here follow the same rule.
        std::weak_ptr<int> alive = lifetime_;
        // correctionActionCompleteFor adds its own 0.05 seconds, so the next step follows a
        // refused tone after about a tenth of a second.
        platform::dispatch::afterMain(0.05, [this, alive] {
            if (alive.lock()) correctionActionCompleteFor("playFrequency");
        });
    };
    ADX_LOG("%s", step->c_str());
    // Every step name that playReprimandSequence can add needs a branch here, and each branch must
    // lead to a completion, whether from the engine or from a delayed call.
    if (*step == "Whistle") {
        tone(settings_keys::kWhistleFrequency, settings_keys::kWhistleDuration, settings_keys::kWhistleVolume);
    } else if (*step == "WhistleTone1") {
        tone(settings_keys::kTriWhistleFrequency1, settings_keys::kTriWhistleDuration1, settings_keys::kTriWhistleVolume1);
    } else if (*step == "WhistleTone2") {
        tone(settings_keys::kTriWhistleFrequency2, settings_keys::kTriWhistleDuration2, settings_keys::kTriWhistleVolume2);
    } else if (*step == "WhistleTone3") {
        tone(settings_keys::kTriWhistleFrequency3, settings_keys::kTriWhistleDuration3, settings_keys::kTriWhistleVolume3);
    } else if (*step == "Reprimand") {
        {
            // The flag is set again because the completion of a whistle before this step has
            // cleared it. Resetting the adjustment starts a fresh minimum, so an earlier
            // playback's measurement is not taken for this one.
            std::lock_guard lock(correction_.m);
            correction_.audioLevelAdjustment = kLargestFloat;
            correction_.playingBackReprimand = true;
        }
        auto outcome = playRecordingFile("ReprimandRecording.m4a", levelFactorFor(kLevelAdjustmentForReprimand));
        if (outcome.isOK) {
            sounded();
        } else {
            // The delay of two seconds comes before the chain moves on. The adjustment normally
            // still has its starting value then, so a failed playback stores no level.
            if (auto* d = delegate()) d->infoTextShowError(outcome.message.value_or("The reprimand could not be played."));
            std::weak_ptr<int> alive = lifetime_;
            platform::dispatch::afterMain(2.0, [this, alive] {
                if (alive.lock()) correctionActionCompleteFor("playbackOfVoiceCommand");
            });
        }
    } else {
        ADX_FAIL("Logic Error. Command: %s\n%s", step->c_str(), joined(remaining).c_str());
    }
}

// Works beside the chain: it sets its own flag and leaves the step list alone. Its completion
// returns the reprimand manager to idle, and a praise that fails to play reaches that same ending
// through the delayed call below.
void AudioModel::playPraiseRecordingCommand() {
    {
        std::lock_guard lock(correction_.m);
        correction_.audioLevelAdjustment = kLargestFloat;
        correction_.playingBackPraiseMessage = true;
    }
    auto outcome = playRecordingFile("PraiseRecording.m4a", levelFactorFor(kLevelAdjustmentForPraiseCommand));
    if (outcome.isOK) {
        // Set only once playback has been accepted; correctionActionCompleteFor clears it when the
        // praise ends.
        if (auto e = roze()) e->setIsRecordedCommandPlaying(true);
        // Counted as heard: a praise that could not play is not.
        countOfPraiseIssued_.fetch_add(1);
        return;
    }
    if (auto* d = delegate()) d->infoTextShowError(outcome.message.value_or("The praise could not be played."));
    std::weak_ptr<int> alive = lifetime_;
    platform::dispatch::afterMain(2.0, [this, alive] {
        if (alive.lock()) correctionActionCompleteFor("playbackOfVoiceCommand");
    });
}

// Keeps the smallest factor reported since the playback began: 3.2, 1.8 and 2.5 leave 1.8. The
// playback functions reset the value first, so the order of calls matters.
void AudioModel::correctionLevelAdjustment(float factor) {
    std::lock_guard lock(correction_.m);
    if (factor < correction_.audioLevelAdjustment) correction_.audioLevelAdjustment = factor;
}

// The one way forward for the chain: it stores the measured level, clears the playback flags and
// schedules the next step if a chain exists. What must follow is noted under the lock and done
// after it is released.
void AudioModel::correctionActionCompleteFor(const std::string& action) {
    // These actions are not sounds of a correction or praise, so they must not move the chain on.
    // The rfind call at position 0 is a test for the prefix, and any other action name counts as a
    // completion.
    if (action == "monitoring" || action.rfind("PlaybackAbort:", 0) == 0 || action == "playback") return;
    auto& store = platform::UserDefaults::standard();
    bool next = false;
    bool praiseEnded = false;
    {
        std::lock_guard lock(correction_.m);
        // Only a factor below 100 is stored, which keeps out the starting value left when nothing
        // was measured.
        if (correction_.playingBackReprimand && correction_.audioLevelAdjustment < 100.0)
            store.setFloat(key(kLevelAdjustmentForReprimand), static_cast<float>(correction_.audioLevelAdjustment));
        else if (correction_.playingBackPraiseMessage) {
            praiseEnded = true;
            if (correction_.audioLevelAdjustment < 100.0)
                store.setFloat(key(kLevelAdjustmentForPraiseCommand), static_cast<float>(correction_.audioLevelAdjustment));
        }
        correction_.playingBackReprimand = false;
        correction_.playingBackPraiseMessage = false;
        if (correction_.steps) {
            if (correction_.activations >= 1) ADX_LOG("Repeats?");
            correction_.activations += 1;
            next = true;
        }
    }
    // Done whether or not the praise could be heard, so the engine's flag and the manager cannot
    // stay stuck after a failure.
    if (praiseEnded) {
        if (auto e = roze()) e->setIsRecordedCommandPlaying(false);
        reprimandManager_->setState(AdxReprimandManager::kIdle);
    }
    store.synchronize();
    if (next) {
        std::weak_ptr<int> alive = lifetime_;
        // The next step runs from the main queue, so this call returns to whoever reported the
        // completion before another sound is started.
        platform::dispatch::afterMain(0.05, [this, alive] {
            if (alive.lock()) playRequiredAudioSequence();
        });
    }
}

// False means that no completion will come, either because there is no engine or because it
// refused the tone; the caller must then step on by itself.
bool AudioModel::playFrequency(double hertz, double forDuration, double atVolumeLevel, bool withSquareWaveForm) {
    auto e = roze();
    return e && e->playFrequency(hertz, forDuration, atVolumeLevel, withSquareWaveForm);
}

// Each failure leaves by the returned outcome with a message for the owner, and the callers then
// schedule the completion themselves. This relies on a newly built outcome counting as not OK.
frame::AdxCallOutcome AudioModel::playRecordingFile(const std::string& fileName, double withLevelAdjustment) {
    auto e = roze();
    frame::AdxCallOutcome outcome;
    if (!e) {
        outcome.message = "No audio engine.";
        return outcome;
    }
    const std::string path = recordedCommandPath(fileName);
    // The error code form does not throw: a path that cannot be examined is treated like a missing
    // recording.
    if (std::error_code ec; !std::filesystem::exists(path, ec)) {
        // The usual case on a new data folder: said as the owner would put it, not as the file
        // reader's failure to open a file.
        ADX_LOG("No recorded command at %s", path.c_str());
        outcome.message =
            "The " + model_text::recordedCommandName(fileName) + " has not been recorded: record it in Settings.";
        return outcome;
    }
    outcome = e->setAudioFilePathToPlayback(path);
    if (outcome.isOK) {
        // This is where a stored level of 0 becomes a factor of 1.
        float level = static_cast<float>(withLevelAdjustment);
        if (!e->playbackVoiceCommandWithLevelling(level == 0.0f ? 1.0f : level)) {
            // The caller's refusal path steps the sequence on; no completion would come.
            outcome = frame::AdxCallOutcome();
            outcome.message = "The recorded command could not be played: no audio output is available.";
        }
    }
    return outcome;
}

} // namespace session
