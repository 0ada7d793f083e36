// The audio session's events: interruptions, route changes, media-services losses and
// resets, and the session wrapper's own category changes.

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "audio/TextFormat.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/audio/AudioSessionPlatform.h"

namespace audio {

namespace pa = platform::audio;

namespace {

// A route change this soon after the session wrapper changed the category itself (or after
// a resumed interruption) is the echo of that change.
constexpr double kOwnChangeEcho = 0.5;

// The number stored under `key`, or `fallback` when the key is absent. std::any_cast on a pointer
// matches the exact stored type only and gives null otherwise, so the types a poster may use are
// tried in turn: an int 3 fails the first two casts and comes back as 3 from the third. A poster
// that stores a new type needs a cast here.
unsigned long userInfoNumber(const platform::Notification& n, std::string_view key, unsigned long fallback) {
    auto it = n.userInfo.find(std::string(key));
    if (it == n.userInfo.end())
        return fallback;
    if (const auto* v = std::any_cast<unsigned long>(&it->second))
        return *v;
    if (const auto* v = std::any_cast<long>(&it->second))
        return static_cast<unsigned long>(*v);
    if (const auto* v = std::any_cast<int>(&it->second))
        return static_cast<unsigned long>(*v);
    if (const auto* v = std::any_cast<pa::RouteChangeReason>(&it->second))
        return static_cast<unsigned long>(*v);
    if (const auto* v = std::any_cast<pa::InterruptionType>(&it->second))
        return static_cast<unsigned long>(*v);
    // A value of a type not tried above counts as a missing key, so the caller's fallback must
    // suit both cases.
    return fallback;
}

// Sends `text` as the notification's object. An empty text is posted like any other;
// interruption() uses that once the sound is back, after the feed-lost message.
void postStatus(const std::string& text) {
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioModelNotificationStatusMessage),
                                                       text);
}

} // namespace

// The names follow the platform's numbering, which has no 5. Without a name the caller supplies
// its own words: routeChange() writes out the number, captureRouteChange() uses the Unknown name.
std::optional<std::string> RozeManager::routeChangeReasonName(long reason) {
    switch (reason) {
    case 0: return "AVAudioSessionRouteChangeReasonUnknown";
    case 1: return "AVAudioSessionRouteChangeReasonNewDeviceAvailable";
    case 2: return "AVAudioSessionRouteChangeReasonOldDeviceUnavailable";
    case 3: return "AVAudioSessionRouteChangeReasonCategoryChange";
    case 4: return "AVAudioSessionRouteChangeReasonOverride";
    case 6: return "AVAudioSessionRouteChangeReasonWakeFromSleep";
    case 7: return "AVAudioSessionRouteChangeReasonNoSuitableRouteForCategory";
    case 8: return "AVAudioSessionRouteChangeReasonRouteConfigurationChange";
    default: return std::nullopt;
    }
}

// ---- Interruptions ------------------------------------------------------------------------

void RozeManager::interruption(const platform::Notification& notification) {
    // All bits set rather than 0, so that a notification without a type is not mistaken for type 0
    // and ends in the branch that only logs.
    const unsigned long type = userInfoNumber(notification, pa::kAudioSessionInterruptionTypeKey, ~0ul);
    const unsigned long option = userInfoNumber(notification, pa::kAudioSessionInterruptionOptionKey, 0);
    // Both numbers are taken out before the hop, so the work on the main thread holds copies and
    // does not depend on the notification still being there.
    onMainThread([this, type, option] {
        std::shared_ptr<Novocaine> engine = novocaineAudioController();
        std::shared_ptr<AudioFileWriter> writer = fileWriter();
        if (type == static_cast<unsigned long>(pa::InterruptionType::Began)) {
            ADX_LOG("Audio Session Interruption case started.");
            // With nothing running no start date is set either, so the matching end adds no lost
            // time.
            if (primaryState_.load() == monitorIdle)
                return;
            {
                std::lock_guard lock(eventDatesM_);
                whenInteruptionStarted_ = platform::Date::now();
            }
            // Until this is cleared, reportBrokenRoute() sends the fatal-error message instead of
            // the one that finalises the recording. It is cleared when the sound may resume, or by
            // a passed rate check after reason 7.
            if (writer)
                writer->setBSuppressAudioFileDispose(true);
            // Stays set after the interruption ends; the next startMonitoringAudioWithRecording()
            // clears it. Meanwhile reportBrokenRoute() only posts a status.
            bHasBeenAnAudioInterruption_.store(true);
            // Must come before the next line, which replaces the state being saved. The resume,
            // and a later return to the original route, go back to this value.
            stateWhenInterrupted_.store(secondaryState_.load());
            setSecondaryState(audioInterrupted);
            if (engine)
                engine->sessionBeginInterruption();
            postStatus(platform::localizedString("AUDIO_INTERRUPT_FEED_LOST"));
            return;
        }
        if (type != static_cast<unsigned long>(pa::InterruptionType::Ended)) {
            ADX_LOG("Audio Session Interruption Notification case default.");
            return;
        }
        {
            std::lock_guard lock(eventDatesM_);
            // Counted before the option is looked at, so the time is lost whether or not the sound
            // may resume. An interruption that began 12 s ago adds 12 to the total; the reset
            // keeps a second end notification from adding it again.
            if (whenInteruptionStarted_) {
                const double lost = platform::Date::now().timeIntervalSince(*whenInteruptionStarted_);
                timeLostToInteruptionsWhileMonitoring_.store(timeLostToInteruptionsWhileMonitoring_.load() + lost);
                whenInteruptionStarted_.reset();
            }
        }
        if (option != pa::kInterruptionOptionShouldResume) {
            ADX_LOG("Audio Session Interruption case ended: Non Specific");
            if (primaryState_.load() == monitorIdle)
                return;
            // From here routeChange() neither stops the engine nor checks the session for the
            // named reasons, as long as this state holds. The writer's suppression also stays on
            // in this branch.
            setSecondaryState(audioCannotResume);
            RozeAudioSession::sharedInstance().setIsActive(false);
            platform::NotificationCenter::defaultCenter().post(
                std::string(notifications::kAudioNotificationCannotContinueAfterInteruption));
            return;
        }
        ADX_LOG("Audio Session Interruption case ended: AVAudioSessionInterruptionOptionShouldResume");
        // Done ahead of the idle check, so the writer does not stay suppressed when the activity
        // has ended in the meantime.
        if (writer)
            writer->setBSuppressAudioFileDispose(false);
        if (primaryState_.load() == monitorIdle)
            return;
        // Set before the engine is restarted: a category change handled while this state holds
        // returns early in routeChange() instead of stopping the engine again.
        setSecondaryState(audioBeingResumed);
        auto& wrapper = RozeAudioSession::sharedInstance();
        // The route is compared before and after the restart, because bringing the session back
        // can itself move it.
        const bool sameBefore = wrapper.isCurrentRouteTheSameAsOriginallySelected();
        if (engine)
            engine->sessionEndInterruption(primaryState_.load() == monitorReplaying,
                                           stateWhenInterrupted_.load() == monitorReplayPaused);
        {
            std::lock_guard lock(eventDatesM_);
            // Stamped after the restart, so the 0.5 s in which a route change counts as an echo
            // begins when the engine is back, not when the resume began.
            audioNotificationCategoryChangeDate_ = platform::Date::now();
        }
        postStatus("");
        const bool sameAfter = wrapper.isCurrentRouteTheSameAsOriginallySelected();
        // Only a route that matched both times restores the saved state. Otherwise the run waits
        // in audioAwaitingResumption until a category change finds the original route again.
        setSecondaryState(sameBefore && sameAfter ? stateWhenInterrupted_.load() : audioAwaitingResumption);
    });
}

// Notes when the session wrapper changed the category, for routeChange() to measure against. The
// date carried by the notification is preferred, so that a late delivery does not make the change
// look more recent than it was.
void RozeManager::audioNotificationCategoryChange(const platform::Notification& notification) {
    const platform::Date* date = notification.objectAs<platform::Date>();
    std::lock_guard lock(eventDatesM_);
    audioNotificationCategoryChangeDate_ = date ? *date : platform::Date::now();
}

// ---- Route changes ------------------------------------------------------------------------

void RozeManager::routeChange(const platform::Notification& notification) {
    // A missing reason reads as 0, the unknown one, and is handled by the default case below.
    const long reason = static_cast<long>(userInfoNumber(notification, pa::kAudioSessionRouteChangeReasonKey, 0));
    // A change that carries a capture note skips the engine stop and the rate check altogether. A
    // value under this key that is not a string is ignored, and the ordinary handling follows.
    if (auto it = notification.userInfo.find(std::string(pa::kAudioSessionRouteChangeCaptureNoteKey));
        it != notification.userInfo.end()) {
        if (const auto* note = std::any_cast<std::string>(&it->second)) {
            captureRouteChange(reason, *note);
            return;
        }
    }
    onMainThread([this, reason] {
        // Stands for "no own change known": any value of at least kOwnChangeEcho would do.
        double age = 10.0;
        {
            std::lock_guard lock(eventDatesM_);
            if (audioNotificationCategoryChangeDate_) {
                age = platform::Date::now().timeIntervalSince(*audioNotificationCategoryChangeDate_);
                // One own change excuses one route change, whatever its reason. With the date set
                // at 0 s and route changes at 0.2 s and 0.3 s, the first has age 0.2 and is an
                // echo, while the second finds no date, gets age 10 and stops the engine.
                audioNotificationCategoryChangeDate_.reset();
            }
        }
        const std::int64_t primary = primaryState_.load();
        const std::int64_t secondary = secondaryState_.load();
        // Relies on the order of the state values: the interruption states must stay together,
        // from audioInterrupted to audioCannotResume.
        const bool interruptionUnderWay = secondary >= audioInterrupted && secondary <= audioCannotResume;
        std::shared_ptr<Novocaine> engine = novocaineAudioController();
        // The engine is stopped before the session is examined; the play() in
        // rateCheckAfterRouteChange() starts it again if the rate still holds.
        if (primary != monitorIdle && age >= kOwnChangeEcho && !interruptionUnderWay) {
            ADX_LOG("Entered: Novocaine stop");
            if (engine)
                engine->stop();
        } else {
            ADX_LOG("Entered");
        }

        auto& wrapper = RozeAudioSession::sharedInstance();
        const std::string routeLog = wrapper.currentRouteLogString();
        const std::optional<std::string> known = routeChangeReasonName(reason);
        const std::string reasonName =
            known ? *known : textFormat("AVAudioSessionRouteChangeReasonKey = %ld.\tCurrent Route:\n%s", reason,
                                        routeLog.c_str());
        ADX_LOG("routeChangeReason : %s.\tCurrent Route:\n%s", reasonName.c_str(), routeLog.c_str());

        switch (reason) {
        case 3: // the category changed
            // In both cases the engine was not stopped above, so there is nothing to restart.
            if (primary == monitorIdle || age < kOwnChangeEcho)
                return;
            if (primary == monitorAborting) {
                ADX_LOG("(primaryState == monitorAborting)");
                return;
            }
            switch (secondary) {
            case audioInterrupted:
                ADX_LOG("(self.secondaryState == audioInterrupted) Other audio playing: %d",
                        wrapper.audioSession().isOtherAudioPlaying() ? 1 : 0);
                return;
            case audioBeingResumed: ADX_LOG("(self.secondaryState == audioBeingResumed)"); return;
            case audioAwaitingResumption:
                // Completes a resume that interruption() left open because the route had moved.
                if (wrapper.isCurrentRouteTheSameAsOriginallySelected()) {
                    setSecondaryState(stateWhenInterrupted_.load());
                    ADX_LOG("(self.secondaryState == audioAwaitingResumption) Route Restored to Original");
                } else {
                    ADX_LOG("(self.secondaryState == audioAwaitingResumption)");
                }
                return;
            case audioCannotResume: ADX_LOG("(self.secondaryState == audioCannotResume)"); return;
            case monitorReplayPaused: ADX_LOG("(self.secondaryState == monitorReplayPaused)"); return;
            default: break;
            }
            if (wrapper.isClosePending() || wrapper.didCloseFail())
                return;
            rateCheckAfterRouteChange(reason, reasonName);
            return;
        case 1:
        case 2:
        case 4:
        case 7:
            // Age is not looked at for these reasons. A device change 0.2 s after an own change
            // leaves the engine running, yet the session is still checked.
            if (primary == monitorIdle)
                return;
            if (secondary == audioInterrupted) {
                ADX_LOG("(self.secondaryState == audioInterrupted)");
                return;
            }
            if (secondary == audioCannotResume) {
                ADX_LOG("(self.secondaryState == audioCannotResume)");
                return;
            }
            rateCheckAfterRouteChange(reason, reasonName);
            return;
        default:
            // Unknown reasons, and also waking from sleep (6) and a configuration change (8):
            // the I/O engine may have been stopped above, so the session is checked and the
            // engine restarted as for any other change; nothing would start it again otherwise.
            if (primary == monitorIdle)
                return;
            // Only these two are held back by an interruption; another number, such as 0 or 5,
            // goes on to the check.
            if (reason == 6 || reason == 8) {
                if (secondary == audioInterrupted || secondary == audioCannotResume)
                    return;
            }
            rateCheckAfterRouteChange(reason, reasonName);
            return;
        }
    });
}

// The sound server moved the capture (or the device kept it from another microphone) while the
// stream went on: nothing is stopped or checked again, but the owner is told what the session
// now hears, and the session model keeps it for the summary.
void RozeManager::captureRouteChange(long reason, const std::string& note) {
    // The note is captured by value, as the caller's string may be gone when the main thread gets
    // to it.
    onMainThread([this, reason, note] {
        const std::optional<std::string> known = routeChangeReasonName(reason);
        ADX_LOG("routeChangeReason : %s. %s", known.value_or("AVAudioSessionRouteChangeReasonUnknown").c_str(),
                note.c_str());
        if (primaryState_.load() == monitorIdle)
            return;
        postStatus(note);
        if (RozeManagerDelegate* d = delegate())
            d->audioRouteChanged(note);
    });
}

// Decides whether the running activity survives a route change: true when the session still has
// its rate and the engine may go on, false once the broken route has been reported. `outText` is
// the session's own wording and is used on both paths.
bool RozeManager::rateCheckAfterRouteChange(long reason, const std::string& reasonName) {
    std::optional<std::string> outText;
    if (RozeAudioSession::sharedInstance().isExistingSamplingRateTheSame(&outText)) {
        // Comes before the pause test below, so a replay that was paused when interrupted is seen
        // as paused again and is not started.
        if (reason == 7) {
            setSecondaryState(stateWhenInterrupted_.load());
            if (std::shared_ptr<AudioFileWriter> writer = fileWriter())
                writer->setBSuppressAudioFileDispose(false);
        }
        postStatus(outText.value_or(""));
        // Every running activity goes on: monitoring, replay (unless paused), tones and the
        // recording of a voice command alike. The block-size restart (aborting) restarts the
        // engine itself.
        const std::int64_t primary = primaryState_.load();
        const bool paused = primary == monitorReplaying && secondaryState_.load() == monitorReplayPaused;
        if (primary != monitorIdle && primary != monitorAborting && !paused) {
            if (std::shared_ptr<Novocaine> engine = novocaineAudioController())
                engine->play();
        }
        return true;
    }
    reportBrokenRoute(outText, reasonName);
    return false;
}

// Tells the listeners that the session no longer has its rate, with the session's text or, failing
// that, the reason's name. After an interruption, or when idle, nothing is asked to end the
// recording.
void RozeManager::reportBrokenRoute(const std::optional<std::string>& outText, const std::string& reasonName) {
    const std::string detail = outText.value_or(reasonName);
    if (bHasBeenAnAudioInterruption_.load()) {
        postStatus(textFormat("%s %s", platform::localizedString("AUDIO_INTERRUPT_EVENT").c_str(), detail.c_str()));
        return;
    }
    if (primaryState_.load() == monitorIdle)
        return;
    const std::string text =
        textFormat("%s %s", platform::localizedString("AUDIO_ROUTE_CHANGE_EVENT").c_str(), detail.c_str());
    std::shared_ptr<AudioFileWriter> writer = fileWriter();
    // Read now rather than in the posted block, so the choice of message reflects the writer at
    // the moment the route failed.
    const bool keepFile = writer && writer->bSuppressAudioFileDispose();
    // Posted on a later turn of the main queue, so the observers do not run inside the route
    // handler. The block holds copies only and does not need the manager to be alive.
    platform::dispatch::asyncMain([text, keepFile] {
        ADX_LOG("%s", text.c_str());
        platform::NotificationCenter::defaultCenter().post(
            std::string(keepFile ? notifications::kAudioModelNotificationFatalErrorMessage
                                 : notifications::kAudioNotificationFinaliseRecordingWithMessage),
            text);
    });
}

// ---- Media services -----------------------------------------------------------------------

namespace {

// The owner's words for what happened to the sound, with when; the platform's names of these
// events stay in the log.
std::string mediaServicesText(const char* key) {
    std::string text = platform::localizedString(key);
    const std::string when = frame::Common::getMediumDateAndLongTimeString();
    // Only the first "%@" is replaced, by the current date and time; a translation without one is
    // used as it stands.
    if (const auto at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, when);
    return text;
}

// ServerGone and any number outside the enumeration share the last return, which matters because
// the value is cast from a notification's number. With no default case, a compiler can warn when
// an enumerator is added.
const char* lossKey(pa::MediaServicesLoss loss) {
    switch (loss) {
    case pa::MediaServicesLoss::InputSilent:
        return "AUDIO_SERVICES_LOST_INPUT_SILENT";
    case pa::MediaServicesLoss::DeviceGone:
        return "AUDIO_SERVICES_LOST_DEVICE";
    case pa::MediaServicesLoss::ServerGone:
        break;
    }
    return "AUDIO_SERVICES_LOST_SERVER";
}

} // namespace

void RozeManager::mediaServicesWereLost(const platform::Notification& notification) {
    // The loss is read as a plain number, such as an int or unsigned long; without one it counts
    // as the server being gone.
    const auto loss = static_cast<pa::MediaServicesLoss>(userInfoNumber(
        notification, pa::kAudioSessionMediaServicesLossKey, static_cast<unsigned long>(pa::MediaServicesLoss::ServerGone)));
    onMainThread([this, loss] {
        const std::string text = mediaServicesText(lossKey(loss));
        ADX_LOG("Media services lost: %s", text.c_str());
        // With nothing running there is no activity to end, so the user gets an alert; otherwise
        // the text goes out with the fatal-interruption notification.
        if (primaryState_.load() == monitorIdle) {
            showAlert(platform::localizedString("AUDIO_SERVICES_ALERT_TITLE"), text);
            return;
        }
        platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationFatalInteruption),
                                                           text);
    });
}

// A reset ends a running activity the same way as a loss, since sound objects made before it
// cannot be relied on afterwards. The time in the text is when the main thread handles the event.
void RozeManager::mediaServicesWereReset() {
    onMainThread([this] {
        const std::string text = mediaServicesText("AUDIO_SERVICES_RESET");
        ADX_LOG("Media services reset: %s", text.c_str());
        if (primaryState_.load() == monitorIdle) {
            showAlert(platform::localizedString("AUDIO_SERVICES_ALERT_TITLE"), text);
            return;
        }
        platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationFatalInteruption),
                                                           text);
    });
}

} // namespace audio
