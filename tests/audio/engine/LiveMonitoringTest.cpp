// Live monitoring end to end: slices from the audio layer through the input block and the
// engine queue to the recording and the delegate, and the stop protocol.

#include "MonitoringFixture.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/RozeAnalysisPacket.h"
#include "platform/audio/IOUnit.h"
#include "platform/media/MediaReader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace monitoringtest;

namespace {

class LiveMonitoringTest : public MonitoringFixture {};

std::vector<float> readAll(const std::string& path, int* rate) {
    auto opened = platform::media::MediaReader::open(path);
    EXPECT_TRUE(opened) << opened.error;
    if (!opened)
        return {};
    *rate = opened.reader->sampleRate();
    EXPECT_EQ(opened.reader->channels(), 1);
    std::vector<float> out(static_cast<std::size_t>(opened.reader->lengthFrames()));
    out.resize(static_cast<std::size_t>(opened.reader->read(out.data(), std::int64_t(out.size()))));
    return out;
}

// The times the threads of this process named `name` went to sleep so far.
long sleepsOfThreadsNamed(const std::string& name) {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// Index of the first value at or above half the largest.
std::size_t onset(const std::vector<double>& e) {
    const double top = *std::max_element(e.begin(), e.end());
    return std::size_t(std::find_if(e.begin(), e.end(), [&](double v) { return v >= top / 2; }) - e.begin());
}

} // namespace

// A known recording plays the microphone's part. Every block reaches the delegate once, in
// order, with exactly what the block analysis makes of it; each burst closes one hill; and the
// recording holds the same sound at the recording rate, by either conversion path.
TEST_F(LiveMonitoringTest, KnownRecordingIsRecordedAtTheRecordingRateAndAnalysedBlockByBlock) {
    const double bursts[] = {2.0, 4.0, 6.0};
    auto x = room(8.0); // 375 blocks exactly
    for (double at : bursts)
        addBurst(x, at);
    const std::string source = writeWav(x, "known.wav");

    // The analysis of the same blocks, made directly.
    Delegate reference;
    {
        activateAndMakeEngine();
        manager->setDelegate(&reference);
        platform::dsp::RealFFT fft(10);
        audio::RozeAnalysisPacket packet(1024);
        double time = 0;
        for (std::size_t b = 0; b < x.size() / 1024; ++b) {
            std::copy_n(x.data() + b * 1024, 1024, packet.audioData());
            packet.setNumFrames(1024);
            packet.setPacketCount(double(b + 1));
            packet.setTimeIntoRecording(time);
            manager->audioAnalysisControlRoutineForPacket(packet, kInterval, 6, 43, nullptr, fft, kRate);
            time += kInterval;
        }
        ASSERT_EQ(reference.hills().size(), 3u);
    }

    struct Case {
        double recordingRate;
        bool slowProcessor; // integer decimation instead of the converter
    };
    // A rate that does not divide the monitoring rate goes through the converter on any processor.
    for (const Case c : {Case{16000, false}, Case{16000, true}, Case{8000, false}, Case{8000, true},
                         Case{11025, false}}) {
        SCOPED_TRACE(testing::Message() << c.recordingRate << " Hz, slow " << c.slowProcessor);
        auto& store = platform::UserDefaults::standard();
        const std::string slowKey(settings_keys::kIsFastProcessorOverrideSetting);
        if (c.slowProcessor)
            store.setBool(slowKey, true);
        else
            store.removeObject(slowKey);
        delegate.reset();
        std::string error;
        auto file = pa::FileAudioDevice::make(source, "", &error);
        ASSERT_TRUE(file) << error;
        installDevice(file);
        activateAndMakeEngine();

        const std::string recording = directory + "/" + std::to_string(int(c.recordingRate)) +
                                      (c.slowProcessor ? "-slow" : "-fast") + ".m4a";
        ASSERT_TRUE(manager->startMonitoringAudioWithRecording(recording, c.recordingRate));
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorListening);
        EXPECT_EQ(store.integerForKey(std::string(settings_keys::kActivityInProgressRozePrimaryState)), 2);
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return file->inputFinished(); }, kPatience));
        // The file's end is reported when its last slice is handed over; that slice may still be
        // on its way through the hand-off thread and the engine queue.
        platform::dispatch::RunLoop::runUntil([&] { return delegate.nodes().size() >= reference.nodes().size(); },
                                              kPatience);
        ASSERT_TRUE(queueDrained());
        manager->ceaseMonitoringAudio();
        ASSERT_TRUE(completed());
        EXPECT_EQ(delegate.completions(), std::vector<std::string>{"monitoring"});
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
        EXPECT_EQ(store.integerForKey(std::string(settings_keys::kActivityInProgressRozePrimaryState)), 1);
        EXPECT_EQ(manager->fileWriter(), nullptr);
        EXPECT_EQ(manager->liveBlocksDroppedForRoom(), 0u);

        // One packet per block, in order, as the analysis makes it.
        const auto nodes = delegate.nodes();
        const auto expected = reference.nodes();
        ASSERT_EQ(nodes.size(), expected.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            ASSERT_EQ(nodes[i].currentTime, expected[i].currentTime) << "block " << i;
            ASSERT_EQ(nodes[i].meanDecibels, expected[i].meanDecibels) << "block " << i;
            ASSERT_EQ(nodes[i].peakDecibels, expected[i].peakDecibels) << "block " << i;
            if (i > 0) {
                ASSERT_GE(nodes[i].timestamp, nodes[i - 1].timestamp) << "block " << i;
            }
        }
        // A hill for each burst, where the burst is.
        const auto hills = delegate.hills();
        ASSERT_EQ(hills.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(hills[k], reference.hills()[k]);
            EXPECT_GT(hills[k].first, bursts[k]);
            EXPECT_LT(hills[k].first - hills[k].second, bursts[k] + 0.3);
        }

        // The recording: the recording rate, the whole length, the same sound at the same time.
        int rate = 0;
        const auto recorded = readAll(recording, &rate);
        EXPECT_EQ(rate, int(c.recordingRate));
        const double expectedFrames = double(x.size()) * c.recordingRate / kRate;
        EXPECT_NEAR(double(recorded.size()), expectedFrames, c.slowProcessor ? 0.0 : 64.0);
        const auto sourceLevels = envelope(x, std::size_t(kRate * 0.02));
        const auto recordedLevels = envelope(recorded, std::size_t(c.recordingRate * 0.02));
        EXPECT_GT(correlation(sourceLevels, recordedLevels), 0.98);
        EXPECT_EQ(onset(sourceLevels), onset(recordedLevels));
    }
}

// At real speed the blocks go on to the engine queue a display point's worth at a time; the
// last blocks of an input that ends inside such a batch are not left behind.
TEST_F(LiveMonitoringTest, AtRealSpeedTheLastBlocksOfAShortBatchStillArrive) {
    platform::Clock::setSpeed(1);
    const auto x = room(1.0); // 47 blocks, the last one filled out: the last batch holds two
    const std::size_t blocks = (x.size() + 1023) / 1024;
    ASSERT_NE(blocks % 3, 0u);
    std::string error;
    auto file = pa::FileAudioDevice::make(writeWav(x, "short.wav"), "", &error);
    ASSERT_TRUE(file) << error;
    installDevice(file);
    activateAndMakeEngine();
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/short.m4a", 16000));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return file->inputFinished(); }, 60));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return delegate.nodes().size() >= blocks; }, 60));
    ASSERT_TRUE(queueDrained(60));
    const auto nodes = delegate.nodes();
    ASSERT_EQ(nodes.size(), blocks);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        ASSERT_NEAR(nodes[i].currentTime, double(i) * kInterval, 1e-9) << "block " << i;
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed(60));
}

// A recording that drives the clock hands each block to the engine queue from its own thread,
// which waits for the block's work anyway: the feeder thread, there for a sound card's
// real-time thread, is not woken for every block. Every block still arrives, in order.
TEST_F(LiveMonitoringTest, ARecordingThatDrivesTheClockHandsItsBlocksOnWithoutWakingTheFeeder) {
    const auto x = room(8.0); // 375 blocks
    const std::size_t blocks = x.size() / 1024;
    std::string error;
    auto file = pa::FileAudioDevice::make(writeWav(x, "driven.wav"), "", &error);
    ASSERT_TRUE(file) << error;
    installDevice(file);
    activateAndMakeEngine();
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/driven.m4a", 16000));
    const long before = sleepsOfThreadsNamed("roze.feeder");
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return file->inputFinished(); }, kPatience));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return delegate.nodes().size() >= blocks; }, kPatience));
    ASSERT_TRUE(queueDrained());
    const long sleeps = sleepsOfThreadsNamed("roze.feeder") - before;
    const auto nodes = delegate.nodes();
    ASSERT_EQ(nodes.size(), blocks);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        ASSERT_NEAR(nodes[i].currentTime, double(i) * kInterval, 1e-9) << "block " << i;
        if (i > 0) {
            ASSERT_GE(nodes[i].timestamp, nodes[i - 1].timestamp) << "block " << i;
        }
    }
    EXPECT_LT(sleeps, long(blocks / 10)) << "the feeder woke " << sleeps << " times for " << blocks << " blocks";
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed());
}

// A live capture's blocks pass from the device's thread to the feeder, whose only work is to
// hand them on: the session's share of that work may then run there while its queue is idle,
// instead of waking that queue's thread for each hand-over.
TEST_F(LiveMonitoringTest, ALiveCapturesBlocksReachTheSessionOnAThreadThatMayWorkThemItself) {
    activateAndMakeEngine();
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/fed.m4a", 16000));
    primeScripted();
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(queueDrained());
    const auto nodes = delegate.nodes();
    ASSERT_EQ(nodes.size(), 24u);
    // The engine queue may be busy at a hand-over (its own thread then takes the blocks): some,
    // not all, must have come through the feeder.
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const Delegate::Node& n) { return n.onPassingThread; }))
        << "no block reached the session on the feeder";
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed());
}

// Slices the input path must not analyse: a wrong size is dropped, a duplicate is kept. An
// all-zero slice (a muted microphone) is silence, not a fault: it is recorded and analysed like
// any other, so the recording and its time line last as long as the input.
TEST_F(LiveMonitoringTest, WrongSizedSlicesAreDroppedAndDuplicatesAndSilenceKept) {
    platform::UserDefaults::standard().setBool(std::string(settings_keys::kIsFastProcessorOverrideSetting), true);
    auto a = room(1024 / kRate, 0.1f);
    std::vector<float> x;
    x.insert(x.end(), a.begin(), a.end());
    x.insert(x.end(), a.begin(), a.end()); // a duplicate
    x.insert(x.end(), 1024, 0.0f);          // silence
    auto b = room(1024 / kRate, 0.05f);
    x.insert(x.end(), b.begin(), b.end());
    std::string error;
    auto file = pa::FileAudioDevice::make(writeWav(x, "blocks.wav"), "", &error);
    ASSERT_TRUE(file) << error;
    installDevice(file);
    activateAndMakeEngine();
    const std::string recording = directory + "/blocks.m4a";
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(recording, 16000));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return file->inputFinished(); }, kPatience));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return delegate.nodes().size() >= 4; }, kPatience));
    // After the recording the input is silent: that silence is recorded too, up to the stop.
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed());

    const auto nodes = delegate.nodes();
    ASSERT_GE(nodes.size(), 4u);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_DOUBLE_EQ(nodes[i].currentTime, double(i) * kInterval);
    EXPECT_EQ(nodes[0].meanDecibels, nodes[1].meanDecibels);
    EXPECT_LT(nodes[2].meanDecibels, nodes[3].meanDecibels - 20) << "the silent block reads as silence";
    int rate = 0;
    const auto recorded = readAll(recording, &rate);
    // One recorded block for every analysed one (341, 341, 342, 341, ... frames at 16 kHz).
    EXPECT_NEAR(double(recorded.size()), double(nodes.size()) * 1024 / 3.0, 2.0);
    ASSERT_GE(recorded.size(), 1365u);
    // The silent block lies silent in its place between the two sounding ones (the coding's
    // spread at its edges aside).
    auto rms = [&recorded](std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += double(recorded[i]) * recorded[i];
        return std::sqrt(sum / double(to - from));
    };
    EXPECT_LT(rms(682 + 96, 1024 - 96), 0.1 * rms(1024 + 96, 1365 - 96));

    // The scripted device hands over a 512-frame slice, and 1,500 frames as 1,024 + 476.
    delegate.reset();
    freshScripted();
    activateAndMakeEngine();
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/sizes.m4a", 16000));
    primeScripted();
    for (std::uint32_t frames : {1024u, 512u, 1500u, 1024u})
        ASSERT_TRUE(scripted->deliverSlice(frames));
    ASSERT_TRUE(queueDrained());
    const auto sized = delegate.nodes();
    ASSERT_EQ(sized.size(), 3u);
    for (std::size_t i = 0; i < sized.size(); ++i)
        EXPECT_DOUBLE_EQ(sized[i].currentTime, double(i) * kInterval);
}

// The stop: with slices still coming, the next block is the final one and the slice after it
// completes the stop at once; with none, the timer completes it after 2 s. Either way the
// recording is closed whole, the engine is idle again and the delegate hears "monitoring".
TEST_F(LiveMonitoringTest, StopCompletesThroughTheFinalBlockOrThroughTheTimer) {
    for (bool slicesAfterStop : {true, false}) {
        SCOPED_TRACE(slicesAfterStop ? "slices after the stop" : "no slice after the stop");
        delegate.reset();
        freshScripted();
        activateAndMakeEngine();
        const std::string recording = directory + (slicesAfterStop ? "/final.m4a" : "/timer.m4a");
        ASSERT_TRUE(manager->startMonitoringAudioWithRecording(recording, 16000));
        primeScripted();
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(scripted->deliverSlice(1024));
        ASSERT_TRUE(queueDrained());

        // Slow enough here that the clean-up's real work (closing the file) is well inside
        // the timer's delay.
        if (slicesAfterStop)
            platform::Clock::setSpeed(2);
        const double stoppedAt = platform::Clock::mediaTime();
        manager->ceaseMonitoringAudio();
        EXPECT_EQ(manager->monitorState(), RozeManager::monitorStopRequested);
        if (slicesAfterStop) {
            ASSERT_TRUE(scripted->deliverSlice(1024)); // the final block
            ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
                [&] { return manager->monitorState() == RozeManager::monitorFinalWritten; }, kPatience));
            ASSERT_TRUE(scripted->deliverSlice(1024)); // asks for the clean-up
        }
        ASSERT_TRUE(completed());
        const double took = platform::Clock::mediaTime() - stoppedAt;
        platform::Clock::setSpeed(kClockSpeed);
        if (slicesAfterStop)
            EXPECT_LT(took, RozeManager::kMonitoringFinaliseDelay);
        else
            EXPECT_GE(took, RozeManager::kMonitoringFinaliseDelay);
        EXPECT_EQ(delegate.completions(), std::vector<std::string>{"monitoring"});
        EXPECT_EQ(delegate.nodes().size(), slicesAfterStop ? 31u : 30u);
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
        EXPECT_EQ(platform::UserDefaults::standard().stringForKey(
                      std::string(settings_keys::kActivityInProgressLastState)),
                  "RozeManager:finaliseCeaseMonitoringAudio:DONE");
        EXPECT_FALSE(RozeAudioSession::sharedInstance().isActive());
        EXPECT_FALSE(Novocaine::sharedInstance()->hasInputBlock());
        EXPECT_NEAR(manager->durationOfRecordingFile(), (slicesAfterStop ? 31 : 30) * kInterval, 0.01);
        int rate = 0;
        EXPECT_NEAR(double(readAll(recording, &rate).size()), (slicesAfterStop ? 31 : 30) * 1024 / 3.0, 64);
        // The stop is not asked twice: a timer left over would not finalise again.
        platform::dispatch::RunLoop::runFor(3.0);
        EXPECT_EQ(delegate.completions().size(), 1u);
    }
}

// When the timer completes the stop while blocks still wait on the engine queue, the recording
// is closed after them, not while one of them writes: every block heard before the stop is
// recorded (the recording is the session's record, however far behind the queue is), the last
// of them is the final block, and the queue count comes back to zero.
TEST_F(LiveMonitoringTest, TimerStopWaitsForTheBlocksStillQueued) {
    activateAndMakeEngine();
    const std::string recording = directory + "/queued.m4a";
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(recording, 16000));
    primeScripted();
    ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(queueDrained());

    platform::dispatch::Semaphore hold;
    // Held until the test lets go: the bound, on the sped-up clock, is half a minute of real
    // time, so a loaded machine cannot run out the hold before the checks below.
    manager->backgroundQueue()->async([&] { hold.wait(30.0 * kClockSpeed); });
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(scripted->deliverSlice(1024));
    manager->ceaseMonitoringAudio();
    // The timer fires and the clean-up is queued behind the held blocks.
    const std::string lastState(settings_keys::kActivityInProgressLastState);
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] {
            return platform::UserDefaults::standard().stringForKey(lastState) ==
                   "RozeManager:finaliseCeaseMonitoringAudio:timer";
        },
        kPatience));
    EXPECT_TRUE(delegate.completions().empty());
    EXPECT_EQ(manager->backgroundThreadQueueCount(), 10);
    hold.signal();
    ASSERT_TRUE(completed());
    EXPECT_EQ(manager->backgroundThreadQueueCount(), 0);
    EXPECT_EQ(delegate.nodes().size(), 11u);
    int rate = 0;
    EXPECT_NEAR(double(readAll(recording, &rate).size()), 11 * 1024 / 3.0, 64);
}

// A sound card's real-time callback may not wait. With the engine queue held until the ring is
// full, the slices that find no room are dropped: each is counted, its place is kept as silence
// in the recording, and the stretch is said as sound missing with its cause, once.
TEST_F(LiveMonitoringTest, ARingFullOnAThreadThatMayNotWaitIsCountedAndSaid) {
    activateAndMakeEngine();
    const std::string recording = directory + "/full.m4a";
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(recording, 16000));
    primeScripted();
    ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(queueDrained());

    platform::dispatch::Semaphore hold;
    manager->backgroundQueue()->async([&] { hold.wait(30.0 * kClockSpeed); });
    constexpr std::uint64_t kDropped = 6;
    const std::uint64_t held = RozeManager::kLiveSlots + kDropped;
    // The sound card's thread: it never marks itself as one that may wait.
    std::thread io([&] {
        for (std::uint64_t i = 0; i < held; ++i)
            ASSERT_TRUE(scripted->deliverSlice(1024));
    });
    io.join();
    EXPECT_EQ(manager->liveBlocksDroppedForRoom(), kDropped);
    hold.signal();
    ASSERT_TRUE(queueDrained());
    // The next slice kept puts the silence in before itself.
    ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(queueDrained());
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed());

    const auto missing = delegate.missing();
    ASSERT_EQ(missing.size(), 1u) << "the dropped stretch was not said once";
    EXPECT_NEAR(missing[0].first, double(kDropped) * kInterval, 1e-6);
    EXPECT_EQ(missing[0].second, pa::LostSoundCause::Overflow);
    // Every slice has its place: those kept, and the silence of those dropped.
    int rate = 0;
    const double blocks = double(1 + held + 1);
    EXPECT_NEAR(double(readAll(recording, &rate).size()), blocks * 1024 / 3.0, 64);
}

// The sound server's capture thread runs the server's client with that client's lock held: a
// slice on it that finds the engine queue a whole ring behind is handed back at once, for the
// device to offer again, and nothing is dropped. A wait there for room held up the server's
// client, and every question asked of the server, for up to five seconds. The queue stays held
// far longer than the bound, which only a wait reaches, however busy the machine.
TEST_F(LiveMonitoringTest, ARingFullOnTheServersThreadHandsTheSliceBackWithoutWaiting) {
    activateAndMakeEngine();
    const std::string recording = directory + "/handed-back.m4a";
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(recording, 16000));
    primeScripted();
    ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(queueDrained());

    platform::dispatch::Semaphore hold;
    manager->backgroundQueue()->async([&] { hold.wait(60.0 * kClockSpeed); });
    // The ring filled, on a thread of its own.
    std::thread io([&] {
        for (std::uint64_t i = 0; i < RozeManager::kLiveSlots; ++i)
            ASSERT_TRUE(scripted->deliverSlice(1024));
    });
    io.join();
    // One more slice, on a thread marked as the server's capture thread marks itself.
    auto handedBack = std::async(std::launch::async, [&] {
        pa::IOUnit::markInputThreadMayWait();
        scripted->deliverSlice(1024);
        return pa::IOUnit::takeInputPeriodHeld();
    });
    const bool back = handedBack.wait_for(std::chrono::milliseconds(2500)) == std::future_status::ready;
    EXPECT_TRUE(back) << "the server's thread waited for room in the engine queue";
    hold.signal();
    EXPECT_TRUE(handedBack.get()) << "the slice was not handed back to be offered again";
    EXPECT_EQ(manager->liveBlocksDroppedForRoom(), 0u) << "a slice the server holds was dropped";
    ASSERT_TRUE(queueDrained());
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed());
}

// A start is refused, and leaves the engine idle with no recording behind, when the engine is
// busy, the path is missing or cannot be written, or the route moved since the activation.
TEST_F(LiveMonitoringTest, StartIsRefusedWithoutLeavingAnythingBehind) {
    Posted posted({notifications::kAudioModelNotificationStatusMessage});
    activateAndMakeEngine();
    // A stop with nothing running does nothing.
    manager->ceaseMonitoringAudio();
    platform::dispatch::RunLoop::runFor(RozeManager::kMonitoringFinaliseDelay + 0.5);
    EXPECT_TRUE(delegate.completions().empty());
    EXPECT_TRUE(RozeAudioSession::sharedInstance().isActive());
    platform::Log::setQuiet(true);
    EXPECT_FALSE(manager->startMonitoringAudioWithRecording("", 16000));
    EXPECT_FALSE(manager->startMonitoringAudioWithRecording(directory + "/no/such/folder/x.m4a", 16000));
    EXPECT_FALSE(manager->startMonitoringAudioWithRecording(directory + "/zero.m4a", 0));
    platform::Log::setQuiet(false);
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);

    // The owner's microphone went away after the activation.
    auto other = pa::ScriptedAudioDevice::builtInMicrophone();
    other.portName = "Another microphone";
    other.UID = "another";
    scripted->setInputPorts({other});
    const std::string moved = directory + "/moved.m4a";
    EXPECT_FALSE(manager->startMonitoringAudioWithRecording(moved, 16000));
    EXPECT_FALSE(std::filesystem::exists(moved));
    EXPECT_EQ(posted[notifications::kAudioModelNotificationStatusMessage].size(), 1u);
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);

    // Busy: a second start while monitoring.
    scripted->setInputPorts({pa::ScriptedAudioDevice::builtInMicrophone()});
    freshScripted();
    activateAndMakeEngine();
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/first.m4a", 16000));
    EXPECT_FALSE(manager->startMonitoringAudioWithRecording(directory + "/second.m4a", 16000));
    EXPECT_FALSE(std::filesystem::exists(directory + "/second.m4a"));
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed());
}
