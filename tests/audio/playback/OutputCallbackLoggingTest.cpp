// The output callback never writes a log line itself: what the file read and the reader have
// to say on the audio I/O thread is said later by another thread, with its numbers and in the
// order it happened.

#include "../engine/MonitoringFixture.h"
#include "RampFile.h"
#include "audio/Novocaine/AudioFileReader.h"
#include "audio/Novocaine/RingBuffer.h"

#include <algorithm>
#include <memory>
#include <thread>

using namespace monitoringtest;

namespace {

// Every line written while it is installed, with the thread that wrote it. Shared with the
// sink, so a line still being written when the sink goes finds it alive.
//
// A thread is known by a mark it sets on itself, not by its id: the id of a thread that has
// ended is given to the next thread made, which would have its lines taken for the ended one's.
class LogLines {
public:
    struct Line {
        std::string text;
        bool fromMarked = false; // written by a thread that marked itself
    };

    static std::shared_ptr<LogLines> install() {
        auto lines = std::make_shared<LogLines>();
        platform::Log::setSink([lines](const std::string& text) {
            std::lock_guard lock(lines->m_);
            lines->lines_.push_back({text, marked()});
        });
        return lines;
    }
    // Marks the calling thread, for the whole of its life.
    static void markThisThread() { marked() = true; }

    std::vector<Line> all() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    // The texts of the lines that contain `part`, in the order written.
    std::vector<std::string> containing(const std::string& part) const {
        std::vector<std::string> found;
        for (const Line& l : all())
            if (l.text.find(part) != std::string::npos)
                found.push_back(l.text);
        return found;
    }
    std::vector<std::string> fromMarkedThreads() const {
        std::vector<std::string> found;
        for (const Line& l : all())
            if (l.fromMarked)
                found.push_back(l.text);
        return found;
    }

private:
    static bool& marked() {
        thread_local bool mark = false;
        return mark;
    }
    mutable std::mutex m_;
    std::vector<Line> lines_;
};

struct SinkOff {
    ~SinkOff() { platform::Log::setSink(nullptr); }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

class OutputCallbackLoggingTest : public MonitoringFixture {
protected:
    void SetUp() override {
        MonitoringFixture::SetUp();
        manager = std::make_unique<RozeManager>();
        manager->setDelegate(&delegate);
        manager->setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);
    }

    std::string writeFile(std::size_t frames, int rate, const std::string& name) {
        return playback_test::writeRampFile(directory, frames, rate, name);
    }
};

} // namespace

// A replay to the end of the file, at the session's rate (straight from the reader) and at
// half of it (through the rate converter), with the sound card's periods delivered on a
// thread of their own: the end-of-file lines appear, and that thread wrote none of them.
TEST_F(OutputCallbackLoggingTest, PlaybackToTheEndLogsOffTheAudioThread) {
    struct Case {
        const char* name;
        int fileRate;
    } cases[] = {{"direct", 32000}, {"converted", 16000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        const std::string path = writeFile(6 * 1024 + 300, c.fileRate, std::string(c.name) + ".wav");
        const auto lines = LogLines::install();
        SinkOff sinkOff;
        ASSERT_TRUE(manager->setAudioFilePathToPlayback(path).isOK);
        ASSERT_TRUE(manager->playbackAudioFileWithStartingDateStamp(platform::Date::fromSecondsSince1970(1.7e9)));

        std::thread io([&] {
            LogLines::markThisThread();
            int silentPeriods = 0;
            for (int i = 0; i < 400 && silentPeriods < 2; ++i) {
                if (!scripted->deliverSlice(1024))
                    break;
                const std::vector<float> out = scripted->lastOutput();
                if (std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }))
                    ++silentPeriods;
            }
        });
        io.join();
        ASSERT_TRUE(completed());
        EXPECT_EQ(manager->fileReader(), nullptr); // gone, and with it every report it held

        const auto endOfFile = lines->containing("$ EOF - Input exhausted and no unread frames");
        ASSERT_EQ(endOfFile.size(), 1u) << joined(lines->containing(""));
        EXPECT_EQ(endOfFile[0].rfind("retrieveFreshAudio line ", 0), 0u) << endOfFile[0];
        EXPECT_EQ(lines->fromMarkedThreads(), std::vector<std::string>{});
    }
}

// Reports of the file read and of the reader keep their numbers and their order, and wait in
// the reader until something other than the playback side says them.
TEST_F(OutputCallbackLoggingTest, ReportsKeepTheirNumbersAndOrder) {
    const auto lines = LogLines::install();
    SinkOff sinkOff;
    Posted traps({notifications::kAudioNotificationFatalInteruption});

    // At the output's rate, with nothing buffered yet (a file longer than the lead); then a
    // short file through the converter, asking for more than one refill gives, so the second
    // refill meets the end of the input; then once more after the run's last block.
    RozeManager direct;
    direct.setFileReader(std::make_unique<audio::AudioFileReader>());
    ASSERT_TRUE(direct.fileReader()->openAudioFileURL(writeFile(3 * 48000, 48000, "direct.wav")).isOK);
    direct.fileReader()->pause();
    direct.fileReader()->ringBuffer()->Reset();

    RozeManager converted;
    converted.setFileReader(std::make_unique<audio::AudioFileReader>());
    ASSERT_TRUE(converted.fileReader()->openAudioFileURL(writeFile(2000, 16000, "short.wav")).isOK);
    converted.fileReader()->pause();

    bool finalSeen = false;
    std::thread io([&] {
        LogLines::markThisThread();
        std::vector<float> block(4096);
        direct.readAudioDataFromFile(block.data(), 1, 1024, 48000.0f, nullptr, nullptr, nullptr, false);
        double packet = 1;
        for (; packet < 50 && !finalSeen; ++packet)
            converted.readAudioDataFromFile(block.data(), packet, 4096, 48000.0f, nullptr, nullptr, &finalSeen, false);
        converted.readAudioDataFromFile(block.data(), packet, 4096, 48000.0f, nullptr, nullptr, nullptr, false);
    });
    io.join();
    ASSERT_TRUE(finalSeen);
    // Nothing ticks for a paused reader: nothing has been said yet.
    EXPECT_EQ(lines->containing("ERROR: Attempting"), std::vector<std::string>{});
    EXPECT_EQ(lines->containing("Loop Iteration"), std::vector<std::string>{});
    EXPECT_EQ(traps[notifications::kAudioNotificationFatalInteruption], std::vector<std::string>{});

    direct.fileReader()->sayDeferredReports();
    converted.setFileReader(nullptr); // a reader says what it holds as it goes

    const auto said = lines->all();
    std::vector<std::string> texts;
    for (const auto& l : said) {
        EXPECT_FALSE(l.fromMarked) << l.text;
        texts.push_back(l.text);
    }
    auto at = [&](const std::string& part) {
        return std::find_if(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.find(part) != std::string::npos; });
    };
    const auto notBuffered = at("retrieveFreshAudio line ");
    ASSERT_NE(notBuffered, texts.end()) << joined(texts);
    EXPECT_NE(notBuffered->find("$ ERROR: Attempting to retrieve 1024 x 1 (frames x channels) audio data that has "
                                "not yet been buffered. Unread frames: 0"),
              std::string::npos)
        << *notBuffered;
    ASSERT_NE(notBuffered + 1, texts.end());
    EXPECT_NE(notBuffered[1].find("$ PROBLEM: Attempting to retrieve audio data that has not yet been buffered"),
              std::string::npos)
        << notBuffered[1];

    // The converted run: the end of the input met by the second refill, that iteration with
    // the frames asked for, and the caller error of the read after the last block, in that
    // order.
    const auto firstLoop = at("$ Loop Iteration: 2\tRequested Frames: 4096\tAvailable Frames: ");
    const auto endOfInput = at("$ EOF - Input exhausted and no unread frames");
    const auto trap = at("Assert Trap at '[readAudioDataFromFile Line ");
    ASSERT_NE(firstLoop, texts.end()) << joined(texts);
    EXPECT_EQ(firstLoop->rfind("readAudioDataFromFile line ", 0), 0u) << *firstLoop;
    ASSERT_NE(endOfInput, texts.end()) << joined(texts);
    ASSERT_NE(trap, texts.end()) << joined(texts);
    EXPECT_LT(endOfInput, firstLoop);
    EXPECT_LT(firstLoop, trap);
    EXPECT_NE(trap->find("]':~: Logic Error - Should not be called again"), std::string::npos) << *trap;
    const auto posted = traps[notifications::kAudioNotificationFatalInteruption];
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(trap->substr(trap->find("$ ") + 2), posted[0]);
}
