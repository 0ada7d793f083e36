/*
 * Drives the engine slice by slice from a scripted device and checks what reaches its blocks,
 * which notifications it posts and which texts it leaves in the user defaults. The capturing tests
 * start from startCapturing(), which uses up the first slice after set-up, so that later slices
 * can be counted exactly. The input block appends to the shared Received, and the tests read it as
 * soon as a slice call returns. Failures are injected either as a render status in a script or as
 * a failing device operation, before the call that is to meet them.
 */
#include "EngineFixture.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace enginetest;
using platform::audio::OSStatus;
namespace pa = platform::audio;

namespace {

// What the input block received.
struct Received {
    // Held by the block while it appends. The tests read and clear the vectors without it, which
    // relies on the device having run the block by the time its slice call returns.
    std::mutex m;
    std::vector<std::uint32_t> frames;
    std::vector<float> samples;

    // The returned block keeps a pointer to this object, which must therefore stay in place while
    // the engine can call the block. As a fixture member it outlives both the test body and
    // TearDown().
    audio::NovocaineInputBlock block() {
        return [this](float* data, std::uint32_t n, std::uint32_t channels) {
            std::lock_guard lock(m);
            frames.push_back(n);
            samples.insert(samples.end(), data, data + static_cast<std::size_t>(n) * channels);
        };
    }
};

class NovocaineTest : public EngineFixture {
protected:
    // A capturing engine that has had its first (statistics-resetting) slice.
    void startCapturing() {
        ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK)
            << wrapper().errorMessage().value_or("");
        ASSERT_TRUE(engine->hasAudioUnit());
        engine->setInputBlock(received.block());
        engine->play();
        ASSERT_TRUE(engine->playing());
        // This slice is spent on purpose. If it were left to the tests, the first slice they count
        // would arrive as nothing at all.
        ASSERT_TRUE(device->deliverSlice(1024));
        ASSERT_FALSE(engine->isStartOfSession());
        ASSERT_TRUE(received.frames.empty()) << "the first slice after set-up only resets the statistics";
    }

    std::string stored(std::string_view key) {
        return platform::UserDefaults::standard().stringForKey(std::string(key));
    }

    Received received;
};

} // namespace

TEST_F(NovocaineTest, DeliversEverySliceInOrderInBlocksOfAtMost1024Frames) {
    startCapturing();
    struct Case {
        std::uint32_t slice;
        std::vector<std::uint32_t> deliveries;
    };
    // A slice is cut into 1,024-frame blocks with the remainder last: 3,000 frames give 1,024 +
    // 1,024 + 952.
    const Case cases[] = {{1024, {1024}}, {4096, {1024, 1024, 1024, 1024}}, {3000, {1024, 1024, 952}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slice);
        received.frames.clear();
        received.samples.clear();
        // Read before the slice is delivered, because the device numbers its frames on across
        // slices: sample i of this slice must be the value of frame first + i, not of frame i.
        std::uint64_t first = device->framesDelivered();
        ASSERT_TRUE(device->deliverSlice(c.slice));
        EXPECT_EQ(received.frames, c.deliveries);
        ASSERT_EQ(received.samples.size(), c.slice);
        for (std::uint32_t i = 0; i < c.slice; ++i)
            ASSERT_EQ(received.samples[i], ScriptedAudioDevice::sampleValue(first + i, 0)) << "frame " << i;
    }
}

TEST_F(NovocaineTest, EachRenderStatusTakesItsPath) {
    using Step = ScriptedAudioDevice::Step;
    const std::string fatal(notifications::kAudioNotificationFatalInteruption);
    const std::string finalise(notifications::kAudioNotificationFinaliseRecordingWithMessage);
    const std::string blockSize(notifications::kAudioModelNotificationBlockSize4096Change);
    // Builds n copies of s followed by tail. Nested calls join runs: the fourth case below becomes
    // 300 failures, 1 good slice and 300 failures, 601 steps in all.
    auto repeat = [](int n, Step s, std::vector<Step> tail = {}) {
        std::vector<Step> v(static_cast<std::size_t>(n), s);
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::map<std::string, std::vector<std::string>> posted;
        const char* lastState; // nullptr: untouched
        bool fourKFlag;
    };
    // The pairs of cases mark the boundaries. Status -50 asks for a restart at 2,048 frames but
    // finalises at 1,024. Status -10863 finalises after 700 failures in a row, while 600 split by
    // one good slice post nothing. Where several slices fail, one text is expected, so posting
    // again on each failure would break the case.
    const std::vector<Case> cases = {
        {"-50 at another frame count asks once for the block-size restart",
         repeat(3, Step::slice(2048, pa::kParamErr)),
         {{blockSize, {"Novocaine Input AudioUnitRender 1 OSStatus: -50 Input#Frames: 2048 ≠ 1024"}}},
         nullptr,
         true},
        {"-50 at 1,024 frames finalises once",
         repeat(2, Step::slice(1024, pa::kParamErr)),
         {{finalise, {"Novocaine Input AudioUnitRender OSStatus: -50"}}},
         "Novocaine Input AudioUnitRender OSStatus: -50",
         false},
        {"six counted -10863 failures finalise, once",
         repeat(700, Step::slice(1024, pa::kUnitErrCannotDoInCurrentContext)),
         {{finalise, {"Microphone Input Unavailable OSStatus: -10863"}}},
         nullptr,
         false},
        {"a good slice sets the -10863 count back",
         repeat(300, Step::slice(1024, pa::kUnitErrCannotDoInCurrentContext),
                repeat(1, Step::slice(1024), repeat(300, Step::slice(1024, pa::kUnitErrCannotDoInCurrentContext)))),
         {},
         nullptr,
         false},
        {"any other failure is fatal",
         {Step::slice(1024, pa::kSessionErrorUnspecified)},
         {{fatal,
           {"Assert Trap at '[CheckError Line 0]':~: Audio Check Error: Couldn't render the input unit ('what') "
            "(2003329396)\n"}}},
         "Novocaine Input AudioUnitRender OSStatus: 2003329396",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs between its own SetUp() and TearDown(), inside the pair the framework
        // runs around the whole test, so that a notice already posted or a flag already stored by
        // one case does not decide the next. Both must therefore bear being called repeatedly on
        // one fixture object.
        SetUp();
        // Listening starts before the capture does, so a notification posted while starting up
        // would count against the case too.
        NotificationRecorder recorder({notifications::kAudioNotificationFatalInteruption,
                                       notifications::kAudioNotificationFinaliseRecordingWithMessage,
                                       notifications::kAudioModelNotificationBlockSize4096Change});
        // The fixture's SetUp() does not know of this member. Without clearing it, the good slice
        // of the fourth case would still be there in the fifth, and startCapturing() would fail on
        // its check that nothing has been received.
        received.frames.clear();
        received.samples.clear();
        startCapturing();
        // The samples expected are the frames of the steps without an error: 1,024 in the fourth
        // case, 0 in the others. Frames and samples can be compared directly because the input has
        // one channel.
        std::size_t good = 0;
        for (const auto& s : c.script)
            good += s.renderStatus == pa::kNoErr ? s.frames : 0;
        device->run(c.script);
        settle();
        EXPECT_EQ(received.samples.size(), good) << "a failed slice delivers nothing";
        // All three names are checked in each case. One that is absent from the case's map must
        // not have been posted at all.
        for (const auto& name : {fatal, finalise, blockSize}) {
            auto it = c.posted.find(name);
            auto expected = it == c.posted.end() ? std::vector<std::string>{} : it->second;
            auto texts = recorder.texts(name);
            if (name == fatal) {
                // The line number is the reporter's own; compare the rest.
                for (auto& t : texts) {
                    auto a = t.find("Line "), b = t.find("]");
                    if (a != std::string::npos && b != std::string::npos)
                        t.replace(a + 5, b - a - 5, "0");
                }
            }
            EXPECT_EQ(texts, expected) << name;
        }
        if (c.lastState)
            EXPECT_EQ(stored(settings_keys::kActivityInProgressLastState), c.lastState);
        else
            EXPECT_EQ(stored(settings_keys::kActivityInProgressLastState), "");
        EXPECT_EQ(platform::UserDefaults::standard().boolForKey(
                      std::string(settings_keys::kSettingName_AppHasExperienced4096IssuesA)),
                  c.fourKFlag);
        TearDown();
    }
}

TEST_F(NovocaineTest, OnlyACapturingEngineNeedsAMicrophoneToPlay) {
    ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK);
    // The session is already active and its units exist, so it is play() itself that has to notice
    // the missing microphone.
    device->setInputPorts({}); // the microphone is unplugged before the start
    engine->play();
    EXPECT_FALSE(engine->playing());
    // rfind() with position 0 can match only at the very start, which makes this a test for a
    // prefix; the rest of the text is left open.
    EXPECT_EQ(stored(settings_keys::kActivityInProgressTransientState).rfind("Novocaine play: No audio available ", 0),
              0u);

    // Playback needs none: a tone starts and is heard.
    engine->disposeOfAudioUnits();
    ASSERT_EQ(activate(false, true), RozeAudioSession::audioSessionStatus_OK) << wrapper().errorMessage().value_or("");
    engine->setOutputBlock([](float* data, std::uint32_t frames, std::uint32_t channels) {
        for (std::uint32_t i = 0; i < frames * channels; ++i)
            data[i] = 0.5f;
    });
    engine->play();
    ASSERT_TRUE(engine->playing());
    ASSERT_TRUE(device->deliverSlice(256));
    auto out = device->lastOutput();
    // An empty buffer would let the loop below pass without checking a sample.
    ASSERT_FALSE(out.empty());
    for (float v : out)
        ASSERT_EQ(v, 0.5f);
    // Taken away while the engine plays: the next slice must be written with zeros, not left with
    // the 0.5 of the one before.
    engine->setOutputBlock(nullptr);
    ASSERT_TRUE(device->deliverSlice(256));
    for (float v : device->lastOutput())
        ASSERT_EQ(v, 0.0f) << "without a block the output is silent";
}

TEST_F(NovocaineTest, AFailedStartIsReportedAndTheNextStartTriesAgain) {
    NotificationRecorder recorder({notifications::kAudioNotificationFatalInteruption});
    ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK);
    struct Case {
        OSStatus status;
        const char* operation;
    };
    for (const auto& c : {Case{Novocaine::kStartTimedOut, "Starting the audio unit timed out."},
                          Case{pa::kUnitErrFailedInitialization, "Couldn't start the audio unit."}}) {
        // Set anew on each pass, for the play() that follows. None is set before the last play(),
        // which must succeed on the same units without another activation.
        device->failOperation(ScriptedAudioDevice::Operation::UnitStart, c.status);
        engine->play();
        EXPECT_FALSE(engine->playing());
        auto texts = recorder.texts(notifications::kAudioNotificationFatalInteruption);
        ASSERT_FALSE(texts.empty());
        // The status text is built with the engine's own formatError(), so this checks that the
        // right status is reported; how a status is written is checked in StatusTexts. The
        // recorder keeps the texts of both passes, hence back().
        EXPECT_NE(texts.back().find(std::string("Audio Check Error: ") + c.operation + " (" +
                                    Novocaine::formatError(c.status) + ")"),
                  std::string::npos)
            << texts.back();
        EXPECT_EQ(
            stored(settings_keys::kActivityInProgressTransientState).rfind(std::string("Error: ") + c.operation, 0),
            0u);
    }
    engine->play();
    EXPECT_TRUE(engine->playing());
}

TEST_F(NovocaineTest, AnInterruptionStopsDeliveryAndItsEndResumesIt) {
    startCapturing();
    engine->sessionBeginInterruption();
    EXPECT_FALSE(engine->playing());
    EXPECT_FALSE(engine->inputAvailable());
    // Only the block's silence is checked here, not whether the device accepts the slice during
    // the interruption.
    device->deliverSlice(1024);
    EXPECT_TRUE(received.frames.empty());

    // The session comes back on the third attempt, three seconds apart.
    device->failOperation(ScriptedAudioDevice::Operation::Activate, pa::kSessionErrorIsBusy, 2);
    // With two failures set, the call cannot succeed at once. The run loop has to turn for the
    // later attempts to be made, so the test waits on playing() and not on this call's return.
    engine->sessionEndInterruption(false, false);
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return engine->playing(); }, 60));
    EXPECT_EQ(device->callCount(ScriptedAudioDevice::Operation::Activate), 4); // the activation, then three
    EXPECT_EQ(wrapper().activeSettingAttempt(), 0);
    device->deliverSlice(1024);
    // The very first slice after the interruption is delivered, unlike the one spent in
    // startCapturing(): resuming does not count as a new start of the session.
    EXPECT_EQ(received.frames, std::vector<std::uint32_t>{1024});
}

TEST_F(NovocaineTest, BlocksCanBeReplacedWhileSlicesFlow) {
    startCapturing();
    std::atomic<int> calls{0};
    // A block that removes itself: it is freed only after the slice that ran it has returned.
    engine->setInputBlock([&](float*, std::uint32_t, std::uint32_t) {
        ++calls;
        // Called from inside the running block, so replacing a block must not wait for the current
        // slice to end.
        Novocaine::sharedInstance()->setInputBlock(nullptr);
    });
    // Long enough for four blocks of 1,024 frames. The first call removes the block, so the other
    // three have nowhere to go.
    device->deliverSlice(4096);
    EXPECT_EQ(calls.load(), 1) << "the rest of the slice is not delivered once the block is gone";
    device->deliverSlice(1024);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(engine->hasInputBlock());
}

TEST_F(NovocaineTest, StatusTexts) {
    struct Case {
        OSStatus status;
        const char* formatted;
    };
    // A status is shown as four quoted characters when its bytes are printable, otherwise as a
    // signed decimal number. 0x10004003 holds the bytes 10, 00, 40 and 03, of which only 40 is
    // printable, so it comes out as 268451843.
    for (const auto& c : {Case{pa::kSessionErrorMediaServicesFailed, "'msrv'"}, Case{-50, "-50"},
                          Case{pa::kUnitErrCannotDoInCurrentContext, "-10863"}, Case{0x10004003, "268451843"}}) {
        EXPECT_EQ(Novocaine::formatError(c.status), c.formatted);
        EXPECT_EQ(Novocaine::getErrorText(c.status),
                  std::string("Error: (") + c.formatted + ") (" + std::to_string(c.status) + ")\n");
    }
    // Each flag name is followed by a space, the last one included, so the trailing space belongs
    // to the expected text.
    EXPECT_EQ(Novocaine::mFormatFlags(pa::kFormatFlagIsFloat | pa::kFormatFlagIsPacked),
              "kAudioFormatFlagIsFloat kAudioFormatFlagIsPacked ");
    EXPECT_EQ(Novocaine::mFormatFlags(pa::kFormatFlagsAreAllClear), "kAudioFormatFlagsAreAllClear ");
    EXPECT_EQ(Novocaine::mFormatID(pa::kFormatLinearPCM), "kAudioFormatLinearPCM");
    EXPECT_EQ(Novocaine::mFormatID(0), "n.a.");

    NotificationRecorder recorder({notifications::kAudioNotificationFatalInteruption});
    Novocaine::CheckError(0, "nothing wrong");
    EXPECT_TRUE(recorder.texts(notifications::kAudioNotificationFatalInteruption).empty());
}
