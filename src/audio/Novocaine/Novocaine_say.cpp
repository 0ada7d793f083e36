// What the callbacks reported, said on the helper thread, and the engine's texts (Novocaine.h).

#include "audio/TextFormat.h"
#include "audio/Novocaine/Novocaine.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace audio {

using namespace platform::audio;

namespace {

void logErrorObject(long code, const std::string& description) {
    ADX_LOG("Error Domain=%s Code=%ld \"%s\"", std::string(Novocaine::kErrorDomain).c_str(), code, description.c_str());
}

std::string now() {
    return frame::Common::getShortDateAndTimeString();
}

} // namespace

// The key holds one text, so a new text replaces the one before it. Both the entry-count report in
// say() and CheckError write here.
void Novocaine::storeTransientState(const std::string& text) {
    // Set and made durable in one hand-over to the store's writer: one wait, not two.
    platform::UserDefaults::standard().synchronize(
        {{std::string(settings_keys::kActivityInProgressTransientState), platform::Value(text)}});
}

// ---- Saying what the slices reported (helper thread) ------------------------------------------

void Novocaine::housekeeping() {
    // Linux limits a thread name to 15 characters plus the terminator; this one has 13. A longer
    // name would be refused and the thread would keep its old one.
    pthread_setname_np(pthread_self(), "novocaine.log");
    for (;;) {
        // Every event pushed, and the stop, posts the semaphore: nothing needs a poll.
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        // One wake-up drains the whole queue, so a later post may find it empty; that pass then
        // does nothing but check the drop count and the stop flag.
        Event e;
        while (events_.pop(e)) {
            // The try block sits inside the loop so that a failure in one report costs that report
            // alone. An exception leaving the thread function would end the process.
            try {
                say(e);
            } catch (const std::exception& ex) {
                ADX_LOG("Reporting an audio event failed: %s", ex.what());
            }
        }
        // The exchange reads and clears in one step, so a drop counted by a callback at the same
        // moment shows up either in this message or in the next one.
        if (auto dropped = droppedEvents_.exchange(0))
            ADX_LOG("%llu audio events were not reported (the queue was full)",
                    static_cast<unsigned long long>(dropped));
        // A stop takes effect once the queue is empty, because queued events may carry retired
        // blocks that are deleted here. An event pushed after the drain above keeps the loop going
        // for another round.
        if (stopHousekeeping_.load() && events_.empty())
            return;
    }
}

// Runs on the helper thread. Work that touches the settings store is handed to the main thread,
// and those lambdas capture values, because housekeeping() reuses the same Event for the next pop.
// The two retire kinds report nothing; they free memory.
void Novocaine::say(const Event& e) {
    using platform::NotificationCenter;
    using platform::UserDefaults;
    using platform::dispatch::asyncMain;
    auto& center = NotificationCenter::defaultCenter();
    const std::string lastStateKey(settings_keys::kActivityInProgressLastState);
    switch (e.kind) {
    case Event::Kind::StaticValuesReset:
        ADX_LOG("Static values reset");
        break;
    case Event::Kind::EntryCount: {
        ADX_LOG("inputCallback Entry Count: %ld interval: %f", static_cast<long>(e.entryCount), e.interval);
        long count = static_cast<long>(e.entryCount);
        double interval = e.interval;
        asyncMain([count, interval] {
            // The lambda runs later on the main thread, so the time in the stored text is when the
            // block ran, not when the callback was entered.
            storeTransientState(
                audio::textFormat("inputCallback Entry Count: %ld interval: %f, %s", count, interval, now().c_str()));
        });
        break;
    }
    case Event::Kind::Packet4096Read:
        // Logged in the form of an error object although the text reports a successful read;
        // entryCount supplies the number after the #.
        logErrorObject(kError4096PacketRead,
                       audio::textFormat("Novocaine InputCallBack 4096 Packet Read OK. #%d", static_cast<int>(e.entryCount)));
        break;
    case Event::Kind::Detail: {
        // The session figures are read now, while frames, status and time deltas come from the
        // event. After a route change the two groups can describe different moments.
        auto& session = AudioSessionPlatform::sharedInstance();
        ADX_LOG("#%d Number of requested frames is: %d\nΔ mSampleTime: %.0f Δ mHost Ticks: %llu, Δ callTime: %.5f, "
                "SampleRate: %0.f, ioBufferDuration: %.5f, preferredIoBufferDuration: %.5f, OsStatus: %d, "
                "Channels: %ld, ioActionFlags: %o",
                static_cast<int>(e.entryCount), static_cast<int>(e.frames), e.deltaSampleTime,
                static_cast<unsigned long long>(e.deltaHostTicks), e.interval, session.sampleRate(),
                session.IOBufferDuration(), session.preferredIOBufferDuration(), static_cast<int>(e.status),
                static_cast<long>(e.channels), static_cast<unsigned>(e.flags));
        break;
    }
    case Event::Kind::Minus50OtherFrames:
        // This kind is logged and nothing more. BlockSizeChange builds the same text but also
        // records it in the settings and announces it.
        ADX_LOG("Novocaine Input AudioUnitRender %ld OSStatus: -50 Input#Frames: %d ≠ 1024",
                static_cast<long>(e.entryCount), static_cast<int>(e.frames));
        break;
    case Event::Kind::BlockSizeChange: {
        std::string message = audio::textFormat("Novocaine Input AudioUnitRender %ld OSStatus: -50 Input#Frames: %d ≠ 1024",
                                     static_cast<long>(e.entryCount), static_cast<int>(e.frames));
        asyncMain([message] {
            ADX_LOG("POST NOTIFICATION: kAudioModelNotificationBlockSize4096Change");
            auto& store = UserDefaults::standard();
            const std::string key(settings_keys::kSettingName_AppHasExperienced4096IssuesA);
            // The setting is written and synchronized the first time alone; the notification below
            // goes out for each such event.
            if (!store.boolForKey(key)) {
                store.setBool(key, true);
                store.synchronize();
            }
            logErrorObject(kError4096Change, message);
            NotificationCenter::defaultCenter().post(
                std::string(notifications::kAudioModelNotificationBlockSize4096Change), message);
        });
        break;
    }
    case Event::Kind::Minus50At1024:
        asyncMain([lastStateKey] {
            const std::string text = "Novocaine Input AudioUnitRender OSStatus: -50";
            auto& store = UserDefaults::standard();
            // An existing last state is kept, so the first failure recorded wins over later ones.
            // RenderFailure uses the same key and the same test. The request to finalise the
            // recording is posted either way.
            if (!store.optionalStringForKey(lastStateKey)) {
                store.setString(lastStateKey, text);
                store.synchronize();
            }
            NotificationCenter::defaultCenter().post(
                std::string(notifications::kAudioNotificationFinaliseRecordingWithMessage), text);
        });
        break;
    case Event::Kind::Minus10863:
        ADX_LOG(
            "Error OSStatus = -10863, Cannot do in current context. Supposed to be transient - just skip the packet");
        break;
    case Event::Kind::Minus10863Finalise:
        // Posted directly from the helper thread, without the hop to the main thread that the
        // other two posting kinds make, so observers must not assume the main thread.
        center.post(std::string(notifications::kAudioNotificationFinaliseRecordingWithMessage),
                    std::string("Microphone Input Unavailable OSStatus: -10863"));
        break;
    case Event::Kind::RenderFailure: {
        OSStatus status = e.status;
        asyncMain([lastStateKey, status] {
            auto& store = UserDefaults::standard();
            if (!store.optionalStringForKey(lastStateKey)) {
                store.setString(lastStateKey,
                                audio::textFormat("Novocaine Input AudioUnitRender OSStatus: %d", static_cast<int>(status)));
                store.synchronize();
            }
            // Comes after the last state is stored. CheckError then logs the status, saves it as
            // the transient state and posts the fatal interruption, all on the main thread.
            CheckError(status, "Couldn't render the input unit");
        });
        break;
    }
    case Event::Kind::RetireInputBlock:
        // For the retire kinds entryCount carries the value waitForCallbacksToLeave needs, not a
        // number to print. The wait must come before the delete, since a callback that picked up
        // the old block may still be running it. Later events stay queued meanwhile.
        waitForCallbacksToLeave(static_cast<std::uint64_t>(e.entryCount));
        delete static_cast<NovocaineInputBlock*>(e.retired);
        break;
    case Event::Kind::RetireOutputBlock:
        waitForCallbacksToLeave(static_cast<std::uint64_t>(e.entryCount));
        // The event kind is what tells the pointer's real type. Deleting an output block through
        // the input type, or the reverse, would be undefined behaviour.
        delete static_cast<NovocaineOutputBlock*>(e.retired);
        break;
    }
}

// ---- Texts --------------------------------------------------------------------------------------

std::string Novocaine::formatError(OSStatus status) {
    // Many audio status codes are four ASCII characters packed into 32 bits, highest byte first.
    // 0x666D743F gives 66, 6D, 74, 3F and so 'fmt?'. For -50, which is 0xFFFFFFCE, the first byte
    // FF is not printable, and the plain number is returned instead. The unsigned copy keeps the
    // sign out of the shifts.
    auto u = static_cast<std::uint32_t>(status);
    char chars[4];
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<unsigned char>((u >> (24 - 8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E)
            return audio::textFormat("%d", static_cast<int>(status));
        chars[i] = static_cast<char>(c);
    }
    // The length is passed because chars has no terminating zero.
    return "'" + std::string(chars, 4) + "'";
}

// A status that is not four characters appears twice: -50 gives "Error: (-50) (-50)".
std::string Novocaine::getErrorText(OSStatus status) {
    return audio::textFormat("Error: (%s) (%d)\n", formatError(status).c_str(), static_cast<int>(status));
}

// Does nothing for kNoErr. Otherwise it logs, stores and posts, then returns normally: the caller
// is not stopped and must deal with the failure itself.
void Novocaine::CheckError(OSStatus error, const char* operation) {
    if (error == kNoErr)
        return;
    const std::string code = formatError(error);
    const std::string text = audio::textFormat("Error: %s (%s) (%d)\n", operation, code.c_str(), static_cast<int>(error));
    ADX_LOG("%s", text.c_str());
    storeTransientState(text);
    // The place given is CheckError itself, so it is `operation` that tells one caller from
    // another in the message.
    std::string where = audio::textFormat("[%s Line %ld]", "CheckError", static_cast<long>(__LINE__));
    std::string message = audio::textFormat("Audio Check Error: %s (%s) (%d)\n", operation, code.c_str(), static_cast<int>(error));
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kAudioNotificationFatalInteruption),
        audio::textFormat("Assert Trap at '%s':~: %s", where.c_str(), message.c_str()));
}

std::string Novocaine::mFormatID(std::uint32_t formatID) {
    return formatID == kFormatLinearPCM ? "kAudioFormatLinearPCM" : "n.a.";
}

// Returns the set flags as names, each followed by a space, or an empty text when none is known.
// The position of a name in the table is its bit number, so the order must not change: flags 9 has
// bits 0 and 3 and gives the Float and Packed names.
std::string Novocaine::mFormatFlags(std::uint32_t flags) {
    static const char* const names[] = {"kAudioFormatFlagIsFloat ",         "kAudioFormatFlagIsBigEndian ",
                                        "kAudioFormatFlagIsSignedInteger ", "kAudioFormatFlagIsPacked ",
                                        "kAudioFormatFlagIsAlignedHigh ",   "kAudioFormatFlagIsNonInterleaved ",
                                        "kAudioFormatFlagIsNonMixable "};
    std::string text;
    for (int bit = 0; bit < 7; ++bit)
        if (flags & (1u << bit))
            text += names[bit];
    if (flags & kFormatFlagsAreAllClear)
        text += "kAudioFormatFlagsAreAllClear ";
    return text;
}

std::string Novocaine::describeFormat(const StreamFormat& f) {
    // The temporary strings behind the c_str() calls live until the whole expression ends, which
    // covers the formatting.
    return audio::textFormat("Sample Rate: %.0f, Format ID: %s, Format Flags: %s, Bytes per Packet: %u, Frames per Packet: %u, "
                  "Bytes per Frame: %u, Channels per Frame: %u, Bits per Channel: %u",
                  f.sampleRate, mFormatID(f.formatID).c_str(), mFormatFlags(f.formatFlags).c_str(), f.bytesPerPacket,
                  f.framesPerPacket, f.bytesPerFrame, f.channelsPerFrame, f.bitsPerChannel);
}

// Logs the values multiplied by a million, sixteen to a row, so that small samples stay readable:
// 0.000012 is shown as 12. With zero elements just the name is logged and the pointer is not read.
void Novocaine::dumpFloatArray(const float* values, int elements, const std::string& name) {
    std::string text = name + ":\n";
    for (int i = 0; i < elements; ++i) {
        if (i > 0)
            text += (i % 16 == 0) ? "\n" : " ";
        text += audio::textFormat("%.7g", static_cast<double>(values[i]) * 1000000.0);
    }
    ADX_LOG("%s", text.c_str());
}

} // namespace audio
