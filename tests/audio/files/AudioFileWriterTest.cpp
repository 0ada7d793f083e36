#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/NovocaineDelegate.h"
#include "frame/Notifications.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/media/MediaReader.h"
#include "platform/media/SignalFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using audio::AudioFileWriter;
using platform::media::MediaReader;
using namespace signalfixtures;

namespace {

// Collects the texts posted under one notification name.
class Posted {
public:
    explicit Posted(std::string_view name)
        : token_(platform::NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const auto& n) {
              std::lock_guard lock(m_);
              if (auto text = n.template objectAs<std::string>())
                  texts_.push_back(*text);
          })) {}
    std::vector<std::string> texts() {
        std::lock_guard lock(m_);
        return texts_;
    }

private:
    std::mutex m_;
    std::vector<std::string> texts_;
    platform::ObserverToken token_;
};

// Waits (bounded) until the encoder has taken everything queued, as it does between the
// blocks of a real-time recording.
// The encoder takes whole batches: what is left waits for the next write or for stop().
void letEncoderCatchUp(const AudioFileWriter& writer) {
    for (int i = 0; i < 200000 && writer.framesAwaitingEncoder() >= writer.encoderBatchFrames(); ++i)
        std::this_thread::yield();
    ASSERT_LT(writer.framesAwaitingEncoder(), writer.encoderBatchFrames());
}

std::vector<float> tone(int rate, int64_t frames, double hz, double amplitude = 0.4) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        s[size_t(i)] = float(amplitude * std::sin(2 * kPi * hz * double(i) / rate));
    return s;
}

int64_t readAllFrames(const std::string& path, std::vector<float>* samples = nullptr) {
    auto opened = MediaReader::open(path);
    EXPECT_TRUE(opened) << opened.error;
    if (!opened)
        return -1;
    std::vector<float> buf(size_t(4096 * opened.reader->channels()));
    int64_t total = 0;
    for (int64_t n; (n = opened.reader->read(buf.data(), 4096)) > 0;) {
        if (samples)
            samples->insert(samples->end(), buf.begin(), buf.begin() + n * opened.reader->channels());
        total += n;
    }
    return total;
}

} // namespace

// Blocks written at the recording rates come back from the file whole, at their place, and
// the duration is what was written.
TEST(AudioFileWriter, WritesBlocksThatReadBackInPlace) {
    for (int rate : {48000, 16000, 8000}) {
        SCOPED_TRACE(rate);
        const std::string path = testsupport::makeTempDir("writer") + "/rec.m4a";
        auto writer = AudioFileWriter::initWithAudioFileURL(path, float(rate), 1);
        ASSERT_TRUE(writer);
        EXPECT_TRUE(writer->audioFileCreated());
        const int64_t frames = rate * 2 + 500;
        auto samples = tone(rate, frames, 250.0);
        for (int64_t at = 0; at < frames; at += 1024) {
            uint32_t n = uint32_t(std::min<int64_t>(1024, frames - at));
            ASSERT_TRUE(writer->writeNewAudio(samples.data() + at, n, 1));
        }
        EXPECT_FLOAT_EQ(writer->getDuration(), float(frames) / float(rate));
        EXPECT_EQ(writer->framesReceivedAndQueuedToBeWritten(), frames);
        writer->stop();
        EXPECT_FALSE(writer->hasOutputFile());
        EXPECT_FALSE(writer->writeNewAudio(samples.data(), 1024, 1));

        std::vector<float> back;
        ASSERT_EQ(readAllFrames(path, &back), frames);
        EXPECT_EQ(bestLag(samples, back, rate / 2, rate, 32), 0);
        EXPECT_NEAR(decibels(rms(back, rate / 2, rate) / rms(samples, rate / 2, rate)), 0.0, 0.5);
    }
}

// A NaN or an infinite sample made the encoder fail and ended the recording; such samples are
// written as silence, counted, and the recording goes on whole.
TEST(AudioFileWriter, SamplesThatAreNotNumbersAreRecordedAsSilence) {
    const std::string path = testsupport::makeTempDir("writer") + "/nan.m4a";
    auto writer = AudioFileWriter::initWithAudioFileURL(path, 16000, 1);
    ASSERT_TRUE(writer);
    const int64_t frames = 16000 * 3;
    auto samples = tone(16000, frames, 250.0);
    samples[100] = std::numeric_limits<float>::quiet_NaN();
    samples[20000] = std::numeric_limits<float>::infinity();
    samples[20001] = -std::numeric_limits<float>::infinity();
    const std::vector<float> original = samples;
    for (int64_t at = 0; at < frames; at += 1024) {
        uint32_t n = uint32_t(std::min<int64_t>(1024, frames - at));
        ASSERT_TRUE(writer->writeNewAudio(samples.data() + at, n, 1)) << at;
        letEncoderCatchUp(*writer);
    }
    EXPECT_EQ(writer->consecutiveFailures(), 0);
    EXPECT_EQ(writer->nonFiniteSamplesSilenced(), 3);
    writer->stop();
    std::vector<float> back;
    ASSERT_EQ(readAllFrames(path, &back), frames);
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](float v) { return std::isfinite(v); }));
    // The caller's block is left as it was (NaN compares unequal to itself: the bytes are compared).
    EXPECT_EQ(std::memcmp(samples.data(), original.data(), samples.size() * sizeof(float)), 0);
}

TEST(AudioFileWriter, DurationOfOneSecondOfMono) {
    const std::string path = testsupport::makeTempDir("writer") + "/one.m4a";
    auto writer = AudioFileWriter::initWithAudioFileURL(path, 16000, 1);
    ASSERT_TRUE(writer);
    std::vector<float> block(1000, 0.1f);
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(writer->writeNewAudio(block.data(), 1000, 1));
    EXPECT_FLOAT_EQ(writer->getDuration(), 1.0f);
}

// Refused blocks: too large for the staging buffer, or with the wrong channel count; and a
// write while a file is being closed is dropped, not waited for.
TEST(AudioFileWriter, RefusesOversizedAndBusyWrites) {
    Posted fatal(notifications::kAudioModelNotificationFatalErrorMessage);
    const std::string path = testsupport::makeTempDir("writer") + "/busy.m4a";
    auto writer = AudioFileWriter::initWithAudioFileURL(path, 16000, 1);
    ASSERT_TRUE(writer);
    std::vector<float> big(4097, 0.1f);
    EXPECT_FALSE(writer->writeNewAudio(big.data(), 4097, 1));
    ASSERT_EQ(fatal.texts().size(), 1u);
    // The owner reads it: no names of the program's own parts in it; those stay in the log.
    EXPECT_EQ(fatal.texts()[0], "The recording was handed a block of audio too large to write (16388 bytes; at most 16384).");
    EXPECT_NE(platform::Log::lastLine().find("AudioFileWriter writeNewAudio. Buffer overflow input bytes: 16388"),
              std::string::npos);
    EXPECT_TRUE(writer->writeNewAudio(big.data(), 4096, 1));

    {
        std::lock_guard busy(AudioFileWriter::processWideMutex());
        EXPECT_FALSE(writer->writeNewAudio(big.data(), 1024, 1));
        EXPECT_NE(platform::Log::lastLine().find("pthread_mutex_trylock failed for audio write"), std::string::npos);
    }
    EXPECT_FALSE(writer->writeNewAudio(big.data(), 512, 2));
    EXPECT_EQ(writer->consecutiveFailures(), 1);
    EXPECT_NE(platform::Log::lastLine().find("could not be written: the audio had 2 channels, the recording 1"),
              std::string::npos)
        << platform::Log::lastLine();
    EXPECT_TRUE(writer->writeNewAudio(big.data(), 1024, 1));
    EXPECT_EQ(writer->consecutiveFailures(), 0);
    writer->stop();
    EXPECT_EQ(readAllFrames(path), 4096 + 1024);
    // stop() once more only notes that there is nothing to close.
    writer->stop();
    EXPECT_NE(platform::Log::lastLine().find("self.audioFileCreated was NO"), std::string::npos);
}

// The statuses of a failed write are reported by their names.
TEST(AudioFileWriter, NamesWriteStatuses) {
    struct {
        int32_t status;
        const char* name;
    } cases[] = {
        {-66570, "kExtAudioFileError_AsyncWriteBufferOverflow"},
        {-66569, "kExtAudioFileError_AsyncWriteTooLarge: Frames: 10, Channels: 2, Total Length: 20"},
        {-66568, "kExtAudioFileError_MaxPacketSizeUnknown"},
        {-66567, "kExtAudioFileError_MaxPacketSizeUnknown"},
        {-66561, "kExtAudioFileError_InvalidProperty"},
        {0x77686174, "Error: ('what') (2003329396)\n"},
        {-50, "Error: (-50) (-50)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioFileWriter::nameOfWriteStatus(c.status, 10, 2), c.name);
}

// A stall of the encoder (a slow disk, a machine held up) never ends a recording. A feeder on
// the audio I/O thread cannot wait: each block it finds no room for fails alone, and once the
// encoder goes on every block is taken again; five failures in a row used to refuse every later
// block of the file. A feeder that may wait waits through the stall: none of its blocks fails.
TEST(AudioFileWriter, AStallOfTheEncoderNeverEndsARecording) {
    struct Case {
        const char* feeder;
        bool mayWait;
    };
    for (const Case& c : {Case{"the audio I/O thread", false}, Case{"a thread that may wait", true}}) {
        SCOPED_TRACE(c.feeder);
        const std::string path = testsupport::makeTempDir("stall") + "/stall.m4a";
        auto writer = AudioFileWriter::initWithAudioFileURL(path, 48000, 1);
        ASSERT_TRUE(writer);
        writer->setFeederMayWait(c.mayWait);
        const auto samples = tone(48000, 1024, 440.0);
        std::atomic<int> written{0}, taken{0};
        auto feed = [&](int blocks) {
            for (int i = 0; i < blocks; ++i) {
                if (writer->writeNewAudio(samples.data(), 1024, 1))
                    ++taken;
                ++written;
            }
        };

        writer->holdEncoderForTesting(true);
        std::thread burst(feed, 400);
        // The encoder's room fills up; the feeder that may wait stops there.
        auto until = [](const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return done();
        };
        ASSERT_TRUE(until([&] { return written.load() == 400 || (c.mayWait && writer->framesAwaitingEncoder() == 65536); }));
        const int takenDuringTheStall = taken.load();
        writer->holdEncoderForTesting(false);
        burst.join();
        if (c.mayWait) {
            EXPECT_EQ(taken.load(), 400);
            EXPECT_EQ(writer->consecutiveFailures(), 0);
        } else {
            EXPECT_LT(takenDuringTheStall, 400);
            EXPECT_GE(400 - taken.load(), 5) << "fewer than five failures in a row tell nothing";
        }

        // Then the pace of a microphone, which an encoder that goes on keeps up with: each block
        // comes once the encoder has taken what waited.
        for (int i = 0; i < 94; ++i) {
            ASSERT_TRUE(until([&] { return writer->framesAwaitingEncoder() < writer->encoderBatchFrames(); }));
            std::thread one(feed, 1);
            one.join();
        }
        EXPECT_EQ(written.load(), 494);
        EXPECT_EQ(taken.load() - (c.mayWait ? 400 : takenDuringTheStall), 94) << "blocks after the stall were refused";
        EXPECT_EQ(writer->consecutiveFailures(), 0);
        writer->stop();
        EXPECT_EQ(readAllFrames(path), std::int64_t(taken.load()) * 1024);
    }
}

// A folder that cannot be written and a rate the encoder refuses make no writer, and say why.
TEST(AudioFileWriter, SetUpFailuresMakeNoWriter) {
    Posted fatal(notifications::kAudioNotificationFatalInteruption);
    const std::string dir = testsupport::makeTempDir("writer");
    EXPECT_FALSE(AudioFileWriter::initWithAudioFileURL(dir + "/missing/rec.m4a", 16000, 1));
    EXPECT_FALSE(AudioFileWriter::initWithAudioFileURL(dir + "/odd.m4a", 12345, 1));
    auto texts = fatal.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("Creating file"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("rec.m4a"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("12345"), std::string::npos) << texts[1];
}

// The disk fills: writes fail with the reason, after five failures the writer stops trying
// and reports once; what was recorded stays readable; the next writer records normally.
TEST(AudioFileWriter, FullDiskFailsThisWriterOnly) {
    const std::string dir = testsupport::makeTempDir("full");
    ASSERT_EQ(testsupport::exitOfChildOnAFillingDisk(30000, [&] {
        Posted fatal(notifications::kAudioModelNotificationFatalErrorMessage);
        auto writer = AudioFileWriter::initWithAudioFileURL(dir + "/full.m4a", 16000, 1);
        if (!writer)
            _exit(2);
        struct Owner : audio::NovocaineDelegate {
            void availableMicrophones(const std::vector<platform::audio::AudioPortDescription>&) override {}
            bool respondsToFatalErrorOccurrence() const override { return true; }
        } owner;
        writer->setDelegate(&owner);
        auto samples = tone(16000, 1024, 300.0);
        int failures = 0, i = 0;
        for (; i < 3000 && failures < 8; ++i) {
            if (!writer->writeNewAudio(samples.data(), 1024, 1))
                ++failures;
            letEncoderCatchUp(*writer);
        }
        if (failures < 8 || writer->consecutiveFailures() != 5)
            _exit(3);
        if (fatal.texts().size() != 1 || fatal.texts()[0].find("full.m4a") == std::string::npos)
            _exit(4);
        writer->stop();
        writer.reset();
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &unlimited);
        auto next = AudioFileWriter::initWithAudioFileURL(dir + "/next.m4a", 16000, 1);
        if (!next)
            _exit(5);
        for (int k = 0; k < 20; ++k)
            if (!next->writeNewAudio(samples.data(), 1024, 1))
                _exit(6);
        next->stop();
        return 0;
    }), 0);
    EXPECT_GT(readAllFrames(dir + "/full.m4a"), 16000);
    EXPECT_EQ(readAllFrames(dir + "/next.m4a"), 20 * 1024);
}

// A recordings disk that stops taking data mid-recording (it fills up, or is pulled): the
// encoder had taken up to a fragment of sound that never reached the file. The recording is as
// long as what its file kept, and all the rest of what it was handed is counted as not written,
// so the length said and the sound said missing add up to what was recorded. The length said
// was the sound handed over, a second or so more than the file held.
TEST(AudioFileWriter, AFileThatStopsTakingDataIsAsLongAsWhatItKept) {
    const std::string dir = testsupport::makeTempDir("pulled");
    const std::string path = dir + "/pulled.m4a", told = dir + "/told.txt";
    constexpr int kRate = 16000;
    ASSERT_EQ(testsupport::exitOfChildOnAFillingDisk(40000, [&] {
        auto writer = AudioFileWriter::initWithAudioFileURL(path, kRate, 1);
        if (!writer)
            _exit(2);
        auto samples = tone(kRate, 1024, 300.0);
        int failures = 0;
        long long fed = 0;
        for (int i = 0; i < 3000 && failures < 8; ++i) {
            fed += 1024;
            if (!writer->writeNewAudio(samples.data(), 1024, 1))
                ++failures;
            letEncoderCatchUp(*writer);
        }
        writer->stop();
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &unlimited);
        FILE* out = std::fopen(told.c_str(), "w");
        if (!out || failures < 8)
            _exit(3);
        std::fprintf(out, "%lld %.6f %lld\n", fed, double(writer->getDuration()),
                     static_cast<long long>(writer->framesNotWritten()));
        std::fclose(out);
        return 0;
    }), 0);
    long long fed = 0, notWritten = 0;
    double duration = 0;
    FILE* in = std::fopen(told.c_str(), "r");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(std::fscanf(in, "%lld %lf %lld", &fed, &duration, &notWritten), 3);
    std::fclose(in);
    const int64_t kept = readAllFrames(path);
    ASSERT_GT(kept, kRate);
    std::printf("Handed %.3f s; the file kept %.3f s; said %.3f s long, %.3f s not written\n", double(fed) / kRate,
                double(kept) / kRate, duration, double(notWritten) / kRate);
    // One encoder packet (1,024 frames) of a fragment cut short may or may not read back.
    EXPECT_NEAR(duration * kRate, double(kept), 1024.0) << "the length said is not the file's";
    EXPECT_NEAR(double(kept + notWritten), double(fed), 1024.0) << "what the file lacks is not all counted";
}

// Runs only as the child of KilledWhileRecordingKeepsAllButTheLastSecond: records until it
// is killed.
TEST(AudioFileWriterKill, DISABLED_ChildRecords) {
    const char* path = getenv("TESSIVON_KILL_CHILD_FILE");
    const char* fdText = getenv("TESSIVON_KILL_CHILD_FD");
    ASSERT_TRUE(path && fdText);
    const int rate = 16000;
    auto writer = AudioFileWriter::initWithAudioFileURL(path, rate, 1);
    ASSERT_TRUE(writer);
    auto samples = tone(rate, rate * 6, 440.0);
    int64_t written = 0;
    // Five and a half seconds of audio, the encoder keeping pace as in a live session.
    for (; written + 1024 <= int64_t(rate * 5.5); written += 1024) {
        ASSERT_TRUE(writer->writeNewAudio(samples.data() + written, 1024, 1));
        letEncoderCatchUp(*writer);
    }
    std::string report = std::to_string(written) + " " + testsupport::tempRoot() + "\n";
    ASSERT_EQ(write(atoi(fdText), report.data(), report.size()), ssize_t(report.size()));
    for (;;)
        pause();
}

// A recording process killed outright leaves a file that plays up to its last second.
TEST(AudioFileWriterKill, KilledWhileRecordingKeepsAllButTheLastSecond) {
    const std::string path = testsupport::makeTempDir("kill") + "/killed.m4a";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    envText.push_back("TESSIVON_KILL_CHILD_FILE=" + path);
    envText.push_back("TESSIVON_KILL_CHILD_FD=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    for (auto& s : envText)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=AudioFileWriterKill.DISABLED_ChildRecords";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};

    // The child's own test output stays out of this program's.
    int quiet = open("/dev/null", O_WRONLY);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(fds[1]);
    close(quiet);
    std::string report;
    pollfd p{fds[0], POLLIN, 0};
    char buf[512];
    while (report.find('\n') == std::string::npos && poll(&p, 1, 120000) > 0) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        report.append(buf, size_t(n));
    }
    close(fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended before it was killed: " << report;

    const int rate = 16000;
    int64_t written = std::atoll(report.c_str());
    std::string childRoot = report.substr(report.find(' ') + 1);
    childRoot.pop_back();
    std::error_code ec;
    if (childRoot.find("tessivon-test-") != std::string::npos)
        std::filesystem::remove_all(childRoot, ec);
    ASSERT_GT(written, rate * 5);

    std::vector<float> back;
    int64_t got = readAllFrames(path, &back);
    EXPECT_GE(got, written - int64_t(1.5 * rate));
    EXPECT_LE(got, written);
    auto want = tone(rate, got, 440.0);
    EXPECT_NEAR(toneFrequency(back, rate / 4, got - rate / 4, rate), 440.0, 1.0);
    EXPECT_NEAR(decibels(rms(back, rate / 4, got - rate / 4) / rms(want, rate / 4, got - rate / 4)), 0.0, 0.5);
}

// What a cut takes is counted from the sound heard, not from what the encoder was handed: the
// encoder runs behind the microphone by what waits in its queue (half a second to two seconds on
// a busy machine), and the file's last sync reached only its whole fragments. The writer's sync
// decision is played against a scripted queue, one look per write the encoder makes: at no moment
// may more than the bound of heard sound be not yet durable. A queue longer than the bound by
// itself (a disk far behind) is synced on the plain bound, never at every write.
TEST(AudioFileWriterSync, WhatACutTakesIsBoundedFromTheSoundHeard) {
    constexpr double kStep = 0.25;     // the sound heard between two writes of the encoder
    constexpr double kFragment = 1.0;  // the file takes its sound a fragment at a time
    struct Row {
        const char* name;
        std::function<double(double heard)> lag; // seconds queued before the encoder
        double mostLost;                         // at any moment, of the sound heard
    };
    const Row rows[] = {
        {"an encoder half a second behind", [](double) { return 0.5; }, AudioFileWriter::kSecondsOfSoundBetweenSyncs},
        {"an encoder two seconds behind", [](double) { return 2.2; }, AudioFileWriter::kSecondsOfSoundBetweenSyncs},
        {"a lag that wanders between the two",
         [](double t) { return 1.35 + 0.85 * std::sin(t / 3.0); }, AudioFileWriter::kSecondsOfSoundBetweenSyncs},
        {"a disk far behind", [](double) { return 12.0; }, 12.0 + AudioFileWriter::kSecondsOfSoundBetweenSyncs + 2.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double durable = 0.0, writtenAtSync = 0.0, mostLost = 0.0, leastBetweenSyncs = 1e9;
        for (double heard = 20.0; heard < 200.0; heard += kStep) {
            const double queued = row.lag(heard);
            const double written = heard - queued;
            const double inFile = std::floor(written / kFragment) * kFragment;
            AudioFileWriter::SyncLook look{written - writtenAtSync, written - durable, queued};
            if (AudioFileWriter::syncDue(look)) {
                if (writtenAtSync > 0.0)
                    leastBetweenSyncs = std::min(leastBetweenSyncs, written - writtenAtSync);
                durable = inFile;
                writtenAtSync = written;
            }
            // A cut just before the next write takes everything heard since the durable point.
            if (heard > 40.0)
                mostLost = std::max(mostLost, heard + kStep - durable);
        }
        EXPECT_LE(mostLost, row.mostLost);
        EXPECT_GE(leastBetweenSyncs, kFragment) << "a sync more often than a fragment makes nothing more durable";
    }
}
