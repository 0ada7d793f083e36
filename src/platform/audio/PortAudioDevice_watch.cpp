// PortAudioDevice's watchdog: a stream that stalls is opened again, the capture is kept on the
// microphone the owner chose (or the session told which one it now hears), and the periods a
// capture fell behind are counted and logged once an episode is over.

#include "platform/audio/PortAudioDevice_unit.h"

#include "platform/Log.h"

#include <algorithm>
#include <chrono>

namespace platform::audio {
namespace {

double seconds(std::uint64_t ns) {
    return static_cast<double>(ns) * 1e-9;
}

} // namespace

void PortAudioDevice::Unit::startWatchdog() {
    std::lock_guard lock(watchM_);
    watchStop_ = false;
    reopenings_ = 0;
    watchdog_ = std::thread([this] {
        std::unique_lock lock(watchM_);
        while (!watchStop_) {
            const double tick = nextWatchTick();
            const std::uint64_t waitFrom = steadyNanoseconds();
            watchCv_.wait_for(lock, std::chrono::duration<double>(tick));
            if (watchStop_)
                break;
            // A wait of a tick that lasted seconds: the whole program was held up, its stream
            // with it. That is no stall of the stream, which is given its time to catch up.
            if (const double waited = seconds(steadyNanoseconds() - waitFrom); waited > kStallSeconds) {
                lock.unlock();
                heldUp(waited);
                lock.lock();
                continue;
            }
            const std::uint64_t lookedAt = steadyNanoseconds();
            const std::uint64_t lastPeriod = lastPeriodNs_.load();
            const double quiet = secondsSince(lastPeriod, lookedAt);
            const bool failed = serverCapture_ && serverCapture_->failed();
            // The server says its source is suspended: nothing is due, and what does not come
            // is silence the stream places itself when the source resumes. A suspension that
            // lasts is ended as a stream that stays quiet is.
            if (!failed && serverCapture_ && serverCapture_->suspended()) {
                const std::uint64_t now = steadyNanoseconds();
                if (suspendedSinceNs_ == 0) {
                    suspendedSinceNs_ = now;
                    ADX_LOG("The sound server suspended the microphone: silence is recorded until it resumes");
                }
                if (seconds(now - suspendedSinceNs_) <= stallReopenSeconds()) {
                    lastPeriodNs_.store(now);
                    continue;
                }
                ADX_LOG("The microphone stayed suspended for %.0f s: the stream has died",
                        seconds(now - suspendedSinceNs_));
                lock.unlock();
                device_->streamDied(MediaServicesLoss::InputSilent);
                return;
            }
            if (suspendedSinceNs_ != 0 && serverCapture_ && !serverCapture_->suspended())
                suspendedSinceNs_ = 0;
            if (!failed && serverCapture_ && quiet > kStallSeconds) {
                // The server's own stream is alive: what it holds comes late, and opening it
                // again would pass over it. It is waited for, as long as a stalled stream is
                // opened again, and then counts as dead.
                if (quiet <= kStallSeconds + stallReopenSeconds()) {
                    if (!quietSaid_) {
                        ADX_LOG("No audio period for %.1f s though the sound server's stream lives: it is waited for",
                                quiet);
                        quietSaid_ = true;
                    }
                    continue;
                }
                lock.unlock();
                // The server is asked while the capture may be catching up: a period that came
                // meanwhile says it is not silent, whatever is left waiting for it.
                if (lateNotSilent(quiet) || lastPeriodNs_.load() != lastPeriod) {
                    lock.lock();
                    continue;
                }
                ADX_LOG("No audio period for %.0f s from the sound server's stream: it has died", quiet);
                device_->streamDied(device_->serverAnswers() ? MediaServicesLoss::InputSilent
                                                             : MediaServicesLoss::ServerGone);
                return;
            }
            if (!failed && quiet <= kStallSeconds) {
                if (quietSaid_) {
                    ADX_LOG("The sound server's stream delivers again");
                    quietSaid_ = false;
                }
                if (reopenings_ > 0 && lastPeriodNs_.load() > reopenedAtNs_) {
                    ADX_LOG("The stream runs again after being opened %d time(s)", reopenings_);
                    reopenings_ = 0;
                }
                lock.unlock();
                reportOverflows(false);
                reportSilencedSound(false);
                reportMissingSound(false);
                reportUnplugged(false);
                // Held on silence, the chosen microphone is looked for now and then too: the
                // server may have refused to move the stream rather than lost the source.
                const bool recheck = holding_ && seconds(steadyNanoseconds() - holdCheckedNs_) > 1.0;
                if (onServer_ && (serverChanged_.exchange(false) || recheck))
                    checkCaptureSource();
                lock.lock();
                continue;
            }
            // A stream can stall while the sound server lives on: its device suspended
            // for a while, or the stream itself taken away. Only a server that no longer
            // answers has been lost; otherwise the stream is opened again, and again while
            // it stays quiet, up to a limit: a session that hears nothing for that long
            // ends rather than go on recording nothing.
            const std::uint64_t now = steadyNanoseconds();
            const bool givenUp = reopenings_ > 0 && seconds(now - stallStartedNs_) > stallReopenSeconds();
            lock.unlock();
            const bool answers = !givenUp && !watchStopRequested() && device_->serverAnswers();
            const bool reopened = answers && reopenStalledStream(quiet);
            lock.lock();
            if (reopened || watchStop_)
                continue;
            if (givenUp)
                ADX_LOG("No audio period for %.0f s, though the stream was opened %d time(s): it has died",
                        seconds(now - stallStartedNs_) + kStallSeconds, reopenings_);
            else
                ADX_LOG("No audio period for %.1f s: the stream has died", quiet);
            lock.unlock();
            // Opened again only while the server answered: given up, it still did.
            device_->streamDied(givenUp || answers ? MediaServicesLoss::InputSilent : MediaServicesLoss::ServerGone);
            return;
        }
    });
}

double PortAudioDevice::Unit::nextWatchTick() {
    const bool underWay =
        reopenings_ > 0 || quietSaid_ || suspendedSinceNs_ != 0 || holding_ || unplugged_ || heldUpSeconds_ > 0 ||
        overflow_.pending() || (onServer_ && serverChanged_.load()) ||
        (serverCapture_ && (serverCapture_->failed() || serverCapture_->suspended() ||
                            serverCapture_->readsElsewhere() || serverCapture_->continuing()));
    if (underWay)
        return kWatchTickSeconds;
    // All is well: the next look is due when the stream, quiet from now on, would have stalled
    // (half a tick after, as a look every tick finds it on average).
    const std::uint64_t now = steadyNanoseconds();
    const double quiet = secondsSince(lastPeriodNs_.load(), now);
    return std::clamp(kStallSeconds + kWatchTickSeconds / 2 - quiet, kWatchTickSeconds, kQuietWatchTickSeconds);
}

bool PortAudioDevice::Unit::watchStopRequested() {
    std::lock_guard lock(watchM_);
    return watchStop_;
}

void PortAudioDevice::Unit::stopWatchdog() {
    {
        std::lock_guard lock(watchM_);
        watchStop_ = true;
        watchCv_.notify_all();
    }
    if (watchdog_.joinable())
        watchdog_.join();
}

// On the watchdog's thread, while the stream gives no period.
bool PortAudioDevice::Unit::reopenStalledStream(double quiet) {
    if (reopenings_ == 0) {
        ADX_LOG("No audio period for %.1f s though the sound server answers: the stream is opened again", quiet);
        stallStartedNs_ = steadyNanoseconds();
    }
    ++reopenings_;
    if (onServer_) {
        // A stream held to the chosen microphone is ended by the server when the microphone
        // goes away: from its last sound to its return, one stretch.
        if (serverCapture_ && !chosenSource_.empty() && serverCapture_->sourceGone())
            microphoneUnplugged("went away from the sound server");
        if (!replaceServerCapture()) {
            ADX_LOG("The stalled stream could not be opened again: %s", lastErrorDetail().c_str());
            return false;
        }
        reopenedAtNs_ = steadyNanoseconds();
    } else {
        std::lock_guard lock(device_->m_);
        if (stream_) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
            stream_ = nullptr;
            --device_->openUnits_;
        }
        threadNamed_ = false;
        PaError e = Pa_OpenStream(&stream_, streamIn_ ? &*streamIn_ : nullptr, streamOut_ ? &*streamOut_ : nullptr,
                                  streamRate_, framesPerBuffer_, paClipOff, &Unit::paCallback, this);
        if (e == paNoError) {
            ++device_->openUnits_;
            if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_))
                inputLatency_.store(streamIn_ ? info->inputLatency : 0.0);
            e = Pa_StartStream(stream_);
            if (e != paNoError) {
                Pa_CloseStream(stream_);
                --device_->openUnits_;
            }
        }
        if (e != paNoError) {
            stream_ = nullptr;
            ADX_LOG("The stalled stream could not be opened again: %s", Pa_GetErrorText(e));
            return false;
        }
        reopenedAtNs_ = steadyNanoseconds();
        lastPeriodNs_.store(reopenedAtNs_);
    }
    // The server's stream opened again on the server's default source, where the chosen one is
    // gone: it is put back as soon as it is there, and gives silence until then.
    if (!chosenSource_.empty())
        keepOnChosenSource();
    serverChanged_.store(true);
    return true;
}

bool PortAudioDevice::Unit::replaceServerCapture() {
    std::lock_guard lock(device_->m_);
    // Whatever the old stream still delivered is in; what the server held for it went with it
    // only if it failed, and a failed stream holds nothing. What it counted missing is said
    // before it goes. (After an attempt that failed, there is none.)
    if (serverCapture_) {
        serverCapture_->stop();
        reportMissingSound(true);
        reportSilencedSound(true);
        if (serverCapture_->soundEndedAt() > 0)
            soundEndedAt_ = serverCapture_->soundEndedAt();
        serverCapture_.reset();
        --device_->openUnits_;
    }
    // The time between the two streams' sound is the new one's to count, as silence at its place.
    if (openServerCapture() == kNoErr)
        serverCapture_->continueFrom(soundEndedAt_);
    if (!serverCapture_ || !serverCapture_->start()) {
        if (serverCapture_) {
            serverCapture_.reset();
            --device_->openUnits_;
        }
        return false;
    }
    lastPeriodNs_.store(steadyNanoseconds());
    return true;
}

void PortAudioDevice::Unit::keepOnChosenSource() {
    // The server's stream silences whatever it reads elsewhere itself, from the server's notices.
    if (device_->moveCaptureToSource(chosenSource_) < 0)
        ADX_LOG("The capture stream could not be moved to '%s'; silence is recorded until it is there",
                chosenSource_.c_str());
}

// On the watchdog's thread: where does the capture read now, and is that where it should?
void PortAudioDevice::Unit::checkCaptureSource() {
    holdCheckedNs_ = steadyNanoseconds();
    auto server = watchServer_;
    if (!server)
        return;
    auto on = server->ownCaptureStreamSources();
    if (!on || on->empty())
        return; // between streams, or the server not answering: the stall watch has it
    const std::string current = on->front();
    auto sources = server->sources();
    const std::vector<SoundServerSource>* list = sources ? &*sources : nullptr;
    const bool heardStillThere =
        list && std::any_of(list->begin(), list->end(), [&](const auto& s) { return s.name == heardSource_; });

    if (chosenSource_.empty()) {
        // Following the server's default: whatever it moves the stream to is heard, and said.
        if (current != heardSource_) {
            tell(heardStillThere ? RouteChangeReason::NewDeviceAvailable : RouteChangeReason::OldDeviceUnavailable,
                 "Microphone changed from '" + describeSource(list, heardSource_) + "' to '" +
                     describeSource(list, current) + "'");
            heardSource_ = current;
        }
        return;
    }

    const std::string chosen = describeSource(list, chosenSource_);
    // A stream that read another microphone gives only silence from then on, back on the chosen
    // one or not: the server hands on what the other still held back for it after it moved it.
    const bool spent = serverCapture_ && serverCapture_->readsElsewhere();
    if (current == chosenSource_ && !spent) {
        if (holding_) {
            holding_ = false;
            tell(RouteChangeReason::NewDeviceAvailable, "Microphone '" + chosen + "' is back");
        }
        heardSource_ = current;
        return;
    }
    // Off the chosen microphone, or back on it in a stream that read another: the stream
    // silences the other's sound itself, and a fresh one is opened on the chosen microphone.
    const std::string other = describeSource(list, current);
    const bool chosenThere =
        list && std::any_of(list->begin(), list->end(), [&](const auto& s) { return s.name == chosenSource_; });
    if (chosenThere && replaceServerCapture() && !serverCapture_->readsElsewhere()) {
        if (holding_) {
            holding_ = false;
            tell(RouteChangeReason::NewDeviceAvailable, "Microphone '" + chosen + "' is back");
        } else if (current != chosenSource_) {
            tell(RouteChangeReason::Override,
                 "Microphone changed from '" + chosen + "' to '" + other + "' and back: '" + other + "' was not recorded");
        }
        heardSource_ = chosenSource_;
        return;
    }
    if (!serverCapture_)
        return; // the stall watch opens it again
    heardSource_ = current;
    if (!chosenThere)
        microphoneUnplugged("is gone from the sound server");
    if (holding_)
        return;
    holding_ = true;
    tell(RouteChangeReason::OldDeviceUnavailable,
         chosenThere ? "Microphone '" + chosen + "' could not be kept: silence is recorded until it is back"
                     : "Microphone '" + chosen + "' is gone: silence is recorded until it is back");
}

std::string PortAudioDevice::Unit::describeSource(const std::vector<SoundServerSource>* sources,
                                                  const std::string& name) {
    if (sources)
        for (const auto& s : *sources)
            if (s.name == name)
                descriptions_[name] = s.description;
    auto known = descriptions_.find(name);
    return known != descriptions_.end() ? known->second : name;
}

void PortAudioDevice::Unit::tell(RouteChangeReason reason, const std::string& note) {
    ADX_LOG("%s", note.c_str());
    device_->notifyCaptureMoved(reason, note);
}

void PortAudioDevice::Unit::reportSilencedSound(bool ending) {
    // Said once the silence is over (or the capture ends): one stretch, one loss.
    if (!serverCapture_ || (!ending && serverCapture_->readsElsewhere()))
        return;
    const std::int64_t frames = serverCapture_->takeForeignFrames();
    if (frames <= 0 || joinUnplugged(frames))
        return;
    const double missing = static_cast<double>(frames) / (streamRate_ > 0 ? streamRate_ : kDefaultSampleRate);
    if (!chosenSource_.empty()) {
        ADX_LOG("%.2f s of capture were not the chosen microphone's and were recorded as silence", missing);
        device_->notifyCaptureMissed(missing, LostSoundCause::MicrophoneAway, "the chosen microphone was away");
        return;
    }
    // Following the default: the microphone went away and came back, or the default changed
    // and changed back, before the capture read what came between, which was another
    // microphone's.
    if (serverCapture_->foreignWasUnplugged()) {
        ADX_LOG("The microphone was unplugged and plugged back before the capture read its sound: %.2f s of another "
                "microphone were recorded as silence at their place",
                missing);
        device_->notifyCaptureMissed(missing, LostSoundCause::MicrophoneUnplugged, "the microphone was unplugged");
        return;
    }
    ADX_LOG("The default microphone changed and changed back before the capture read its sound: %.2f s of another "
            "microphone were recorded as silence at their place",
            missing);
    tell(RouteChangeReason::Override, "The default microphone changed and changed back: another microphone's sound "
                                      "was recorded as silence");
    device_->notifyCaptureMissed(missing, LostSoundCause::MicrophoneChanged,
                                 "the default microphone changed and changed back");
}

// On the watchdog's thread, before a capture on the server is judged silent: the server's
// account says whether its source still delivers. Sound queued for the capture and not handed
// on means the program is late, not the microphone silent: it is given its time to catch up as
// after a hold-up, and what the server could not keep is said then. Once more only if the
// capture handed some on since, or the source gave more since: a capture whose stream no longer
// answers and never moves is not waited for forever.
bool PortAudioDevice::Unit::lateNotSilent(double quiet) {
    if (!serverCapture_)
        return false;
    beforeLateQuestion();
    const ServerCapture::Standing s = serverCapture_->standing(kAccountWaitSeconds);
    const double rate = streamRate_ > 0 ? streamRate_ : kDefaultSampleRate;
    const double waiting = static_cast<double>(ServerCapture::waiting(s)) / rate;
    ADX_LOG("The sound server's account of the capture after %.1f s without a period: %s; %lld frames queued for "
            "it, %lld received, %lld handed on (%.2f s waiting), %.3f s in the source%s%s",
            quiet, s.answered ? "answered now" : "no answer in time, its latest", static_cast<long long>(s.queued),
            static_cast<long long>(s.received), static_cast<long long>(s.handedOn), waiting, s.sourceLatency,
            s.suspended ? ", the source suspended" : "", s.waitsForAccount ? ", the sound held for an account" : "");
    const std::int64_t given = std::max(s.queued, s.received);
    const bool moved = lateHandedOn_ < 0 || s.handedOn > lateHandedOn_ || given > lateGiven_;
    if (waiting < kLateSeconds || !moved)
        return false;
    lateHandedOn_ = s.handedOn;
    lateGiven_ = given;
    ADX_LOG("The microphone's sound still comes (%.1f s of it waits for the capture): the program is late, not the "
            "microphone silent",
            waiting);
    heldUp(quiet);
    return true;
}

void PortAudioDevice::Unit::heldUp(double waited) {
    ADX_LOG("The program was held up for %.1f s: the capture is given its time to catch up", waited);
    heldUpSeconds_ += waited;
    heldUpAtNs_ = steadyNanoseconds();
    lastPeriodNs_.store(heldUpAtNs_);
    // What the server could not keep meanwhile is in its account, asked from here on.
    if (serverCapture_)
        serverCapture_->askAccountNow();
}

void PortAudioDevice::Unit::reportMissingSound(bool ending) {
    if (!serverCapture_)
        return;
    const double rate = streamRate_ > 0 ? streamRate_ : kDefaultSampleRate;
    if (const std::int64_t frames = serverCapture_->takeSuspendedFrames(); frames > 0 && !joinUnplugged(frames)) {
        const double missing = static_cast<double>(frames) / rate;
        ADX_LOG("%.2f s of sound were not captured while the sound server suspended the microphone: recorded as "
                "silence at their place",
                missing);
        device_->notifyCaptureMissed(missing, LostSoundCause::Suspended, "the microphone was suspended");
    }
    if (const std::int64_t frames = serverCapture_->takeBetweenFrames(); frames > 0 && !joinUnplugged(frames)) {
        const double missing = static_cast<double>(frames) / rate;
        ADX_LOG("%.2f s of sound were not captured while the stream was opened again: recorded as silence at their "
                "place",
                missing);
        device_->notifyCaptureMissed(missing, LostSoundCause::Suspended, "the capture stream was opened again");
    }
    if (const std::int64_t frames = serverCapture_->takeMovedFrames(); frames > 0) {
        const double missing = static_cast<double>(frames) / rate;
        ADX_LOG("%.2f s of sound were not captured while the sound server moved the capture to another microphone: "
                "recorded as silence at their place",
                missing);
        device_->notifyCaptureMissed(missing, LostSoundCause::MicrophoneChanged,
                                     "the sound server moved the capture to another microphone");
    }
    if (const std::int64_t frames = serverCapture_->takeHoleFrames(); frames > 0) {
        const double missing = static_cast<double>(frames) / rate;
        ADX_LOG("%.2f s of sound were left out by the sound server: recorded as silence at their place", missing);
        device_->notifyCaptureMissed(missing, LostSoundCause::HeldUp, "the sound server left it out");
    }
    const std::int64_t dropped = serverCapture_->takeDroppedFrames();
    if (heldUpSeconds_ <= 0) {
        if (dropped > 0) {
            const double missing = static_cast<double>(dropped) / rate;
            ADX_LOG("%.2f s of sound were dropped by the sound server while the capture was late: recorded as "
                    "silence at their place",
                    missing);
            device_->notifyCaptureMissed(missing, LostSoundCause::HeldUp,
                                         "the capture was late and the sound server dropped it");
        }
        return;
    }
    // After a hold-up, the server's account says whether it kept all the sound for the capture:
    // once the capture has read what the server held, and the account was asked after the
    // hold-up, what it dropped is counted.
    heldUpLost_ += dropped;
    if (!ending && (serverCapture_->backlogFrames() >= static_cast<std::int64_t>(rate) ||
                    serverCapture_->accountAskedNs() <= heldUpAtNs_))
        return;
    if (heldUpLost_ > 0) {
        const double missing = static_cast<double>(heldUpLost_) / rate;
        ADX_LOG("The program was held up for %.1f s, longer than the sound server keeps sound for the capture "
                "(%.1f s): %.2f s of sound were lost, recorded as silence at their place",
                heldUpSeconds_, serverCapture_->depth(), missing);
        device_->notifyCaptureMissed(missing, LostSoundCause::HeldUp,
                                     "the program was held up longer than the sound server keeps sound");
    } else if (!ending) {
        ADX_LOG("The capture caught up after the program was held up for %.1f s: the sound server kept its sound",
                heldUpSeconds_);
    }
    heldUpSeconds_ = 0;
    heldUpLost_ = 0;
}

void PortAudioDevice::Unit::reportOverflows(bool ending) {
    const auto report =
        overflow_.look(steadyNanoseconds(), ending, streamRate_ > 0 ? streamRate_ : kDefaultSampleRate);
    if (!report)
        return;
    ADX_LOG("The capture fell behind %lld time(s) in %.1f s (%lld since the stream started): %.2f s of sound were "
            "lost, recorded as silence at their place",
            static_cast<long long>(report->episode.overflows), report->episode.seconds,
            static_cast<long long>(report->episode.sinceStart), report->secondsMissing);
    if (report->secondsMissing > 0)
        device_->notifyCaptureMissed(report->secondsMissing, report->cause, "the capture device overflowed");
}

} // namespace platform::audio

namespace platform::audio {

void PortAudioDevice::Unit::microphoneUnplugged(const char* how) {
    if (unplugged_)
        return;
    unplugged_ = true;
    unpluggedFrames_ = 0;
    ADX_LOG("Microphone '%s' %s: silence is recorded in its place until it is back", chosenSource_.c_str(), how);
}

bool PortAudioDevice::Unit::joinUnplugged(std::int64_t frames) {
    if (!unplugged_)
        return false;
    unpluggedFrames_ += frames;
    return true;
}

void PortAudioDevice::Unit::reportUnplugged(bool ending) {
    if (!unplugged_)
        return;
    // Back means heard again: the capture reads the chosen microphone, its other source's
    // stretch is over, and the time between the streams is counted.
    if (!ending && (!serverCapture_ || holding_ || serverCapture_->failed() || serverCapture_->readsElsewhere() ||
                    serverCapture_->continuing()))
        return;
    // What the capture placed up to now belongs to the stretch.
    reportMissingSound(ending);
    reportSilencedSound(ending);
    unplugged_ = false;
    const std::int64_t frames = unpluggedFrames_;
    unpluggedFrames_ = 0;
    if (frames <= 0)
        return;
    const double missing = static_cast<double>(frames) / (streamRate_ > 0 ? streamRate_ : kDefaultSampleRate);
    ADX_LOG("%.2f s of sound were not captured while the microphone was unplugged: recorded as silence at their place",
            missing);
    device_->notifyCaptureMissed(missing, LostSoundCause::MicrophoneUnplugged, "the microphone was unplugged");
}

} // namespace platform::audio
