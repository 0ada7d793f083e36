// The program's main job over the session model: whole headless sessions of a recording, run
// through the launcher with the platform clock sped up, and what they leave on disk.

#include "app/SessionMainJob.h"
#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "session/SessionTestSupport.h"
#include "support/TestSupport.h"

#include "session/RecordedWhileAway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using launch_test::field;
using launch_test::kSpeed;
using launch_test::launch;
using launch_test::Launched;

// Runs one whole session with the usual arguments and returns its exit status and captured output.
// No audio output is passed, so a test that needs the played sound in a file has to call launch
// itself.
Launched monitor(const std::string& data, const std::string& input, std::unique_ptr<app::MainJob> job = nullptr,
                 const std::string& speed = kSpeed) {
    // The launcher takes ownership of the job, so each run needs a fresh one. A null job stands
    // for the plain session job, which lets a caller change the speed without wrapping anything.
    if (!job)
        job = std::make_unique<app::SessionMainJob>();
    return launch(std::move(job),
                  {"--headless", "--monitor", "--data-dir", data, "--audio-input", "file:" + input, "--speed", speed});
}

// The files listed under "files:".
std::vector<std::string> listedFiles(const std::string& summary) {
    // Paths are recognised by layout alone: four spaces and then a slash. Summary lines with
    // another indent are passed over, and so would be a relative path, so the data folder has to
    // be absolute. Cutting four characters keeps the leading slash.
    std::vector<std::string> files;
    std::istringstream in(summary);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    /", 0) == 0)
            files.push_back(line.substr(4));
    return files;
}

// True at the first match, so several matching files pass as well as one. An empty list gives
// false, which makes a summary without files fail the tests that ask for an ending.
bool listsOneEndingWith(const std::vector<std::string>& files, const std::string& ending) {
    for (const auto& f : files)
        if (f.ends_with(ending))
            return true;
    return false;
}

// Stops the session it wraps after `seconds` of the platform clock, as SIGINT would.
class StopAfter : public app::MainJob {
public:
    explicit StopAfter(double seconds) : seconds_(seconds) {}
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        // The wrapped session starts first and its outcome is handed back unchanged. The timer is
        // set only after a successful start, so a refused start leaves no stop waiting for a
        // session that does not exist.
        auto outcome = inner_.startMonitoring(context);
        if (outcome.isOK)
            platform::dispatch::afterMain(seconds_, [stop = context.stop] { stop(); });
        // The timer's lambda holds its own copy of the stop function and refers neither to this
        // object nor to the context, so it does not matter whether either is still there when the
        // time comes.
        return outcome;
    }
    // Finalising goes straight to the wrapped job, so the summary a test reads is the one the real
    // session makes after a stop.
    void finalise(std::function<void(Summary)> done) override { inner_.finalise(std::move(done)); }

private:
    double seconds_;
    app::SessionMainJob inner_;
};

} // namespace

// One second of a 440 Hz tone, 16-bit mono at 16,000 Hz.
void writeTone(const std::string& path) {
    // Two bytes a sample make 32,000 data bytes for the one second, which is also the byte rate
    // put into the header below.
    constexpr std::uint32_t rate = 16000, bytes = rate * 2;
    // The four zeros hold the place of the RIFF size, which is filled in once the whole length is
    // known.
    std::string wav = "RIFF0000WAVEfmt ";
    // Appends the lowest `size` bytes of the value as they lie in memory. That gives the byte
    // order WAV asks for on a little-endian machine, and it lets one helper write both the
    // two-byte and the four-byte fields.
    auto put = [&wav](std::uint32_t v, int size) { wav.append(reinterpret_cast<const char*>(&v), size); };
    // The order is fixed by the format: chunk size 16, PCM, one channel, sample rate, byte rate,
    // bytes per frame, bits per sample. The comma operator runs the calls from left to right, so
    // the fields land in that order.
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
    wav += "data";
    put(bytes, 4);
    // The peak of 8000 stays well inside the 16-bit range. Sample 10 lies 0.275 of a cycle in,
    // where the sine is about 0.988, and is stored as 7901. Going through the signed type first
    // keeps the bit pattern of negative samples: -1 becomes the bytes FF FF.
    for (std::uint32_t i = 0; i < rate; ++i)
        put(static_cast<std::uint16_t>(
                static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440.0 * i / rate))),
            2);
    // The RIFF size leaves out the first eight bytes: 44 of header and 32,000 of data give 32,036.
    const std::uint32_t riff = static_cast<std::uint32_t>(wav.size() - 8);
    std::memcpy(wav.data() + 4, &riff, 4);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns. The bytes are WAV even where a caller names the file .m4a.
    std::ofstream(path, std::ios::binary) << wav;
}

// Two sessions share one data folder, so the second starts among the files of the first. It has to
// keep a recording of its own and leave the earlier one in place.
TEST(SessionMainJob, PackagedSampleIsMonitoredCorrectedAndKeptTwiceInTheSameDataFolder) {
    const std::string data = testsupport::makeTempDir("data");
    // The owner's recorded reprimand and praise, played into a file: corrections are counted
    // when they sound.
    const fs::path commands = fs::path(data) / "Private Documents" / "Recorded Commands";
    // The folder is made here because the recordings must be in place before the first session
    // starts.
    fs::create_directories(commands);
    for (const char* name : {"ReprimandRecording.m4a", "PraiseRecording.m4a"})
        writeTone((commands / name).string());
    std::string first;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first session" : "second session");
        const Launched run = launch(std::make_unique<app::SessionMainJob>(),
                                    {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                     "file:" + app::Launcher::packagedSamplePath(), "--audio-output",
                                     "file:" + data + "/out.wav", "--speed", kSpeed});
        ASSERT_EQ(run.status, 0) << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);

        const std::string recording = field(run.out, "recording");
        ASSERT_TRUE(fs::exists(recording)) << run.out;
        // The name carries whole minutes, rounded down: a session of 1:12 gives (0-01), while the
        // one stopped after 45 seconds further down gives (0-00).
        EXPECT_NE(recording.find(" (0-01).m4a"), std::string::npos) << "named after its duration: " << recording;
        EXPECT_TRUE(fs::path(recording).string().starts_with(data)) << recording;
        // Only the first four characters are compared, since the field goes on with the length in
        // seconds in brackets.
        EXPECT_EQ(field(run.out, "duration").substr(0, 4), "1:12") << run.out;
        // A missing field comes back empty, and std::stol throws on that, so a summary without the
        // line fails the test as surely as a count of zero.
        EXPECT_GE(std::stol(field(run.out, "reprimands")), 1) << run.out;
        EXPECT_GE(std::stol(field(run.out, "praises")), 1) << run.out;
        EXPECT_GT(std::stol(field(run.out, "hills")), 0) << run.out;

        const auto files = listedFiles(run.out);
        for (const char* ending : {".his", ".sob", "[000].arl"})
            EXPECT_TRUE(listsOneEndingWith(files, ending)) << ending << "\n" << run.out;
        for (const auto& f : files)
            EXPECT_TRUE(fs::exists(f)) << f;

        if (round == 0)
            first = recording;
        else
            EXPECT_NE(recording, first) << "each session has its own recording";
    }
    EXPECT_TRUE(fs::exists(first)) << "the second session leaves the first one's files alone";
}

// Seconds of sound above a faint level in a 32-bit float WAV file (-1 when it cannot be read).
double audibleSeconds(const std::string& path) {
    // Reads the whole file and counts samples, not stretches of time: the quiet samples around
    // each zero crossing of a tone are left out, so the result is a little below its true length.
    // The sum holds for one channel; two would count twice.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto data = bytes.find("data");
    // The search result is tested before eight is added to it, because npos plus eight would wrap
    // round to a small number and pass the length check.
    if (bytes.size() < 44 || data == std::string::npos || data + 8 > bytes.size())
        return -1;
    std::uint32_t rate = 0;
    std::memcpy(&rate, bytes.data() + 24, 4);
    long loud = 0;
    // The samples begin after the four letters of the chunk name and its four-byte size. A last
    // piece shorter than four bytes is ignored.
    for (std::size_t at = data + 8; at + 4 <= bytes.size(); at += 4) {
        float v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        loud += std::fabs(v) > 0.01f;
    }
    // A rate of zero is reported as unreadable, which also keeps it out of the division.
    return rate ? double(loud) / rate : -1;
}

TEST(SessionMainJob, CorrectionSoundsGoToTheChosenOutputAndNeverHoldUpTheSession) {
    // The same session runs with and without an output file. Corrections must be counted in both,
    // so a missing output may not keep a sound from ending and the next from following.
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "output to a file" : "no output");
        const std::string data = testsupport::makeTempDir("data");
        // The owner's recorded reprimand and praise: a second of tone each.
        const fs::path commands = fs::path(data) / "Private Documents" / "Recorded Commands";
        fs::create_directories(commands);
        for (const char* name : {"ReprimandRecording.m4a", "PraiseRecording.m4a"})
            writeTone((commands / name).string());
        const std::string output = data + "/out.wav";
        std::vector<std::string> args{"--headless", "--monitor",     "--data-dir",
                                      data,         "--audio-input", "file:" + app::Launcher::packagedSamplePath(),
                                      "--speed",    kSpeed};
        if (toFile) {
            args.push_back("--audio-output");
            args.push_back("file:" + output);
        }
        const Launched run = launch(std::make_unique<app::SessionMainJob>(), args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_GE(std::stol(field(run.out, "reprimands")), 1) << run.out;
        EXPECT_GE(std::stol(field(run.out, "praises")), 1) << "the reprimand ended and the praise followed\n"
                                                           << run.out;
        if (toFile) {
            // Each recording is one second long, so one alone cannot pass 1.5. Both together come
            // to just under two seconds, and the margin covers the samples near zero that are not
            // counted.
            EXPECT_GT(audibleSeconds(output), 1.5) << "the reprimand and the praise were played";
        }
    }
}

TEST(SessionMainJob, AStopMidSessionFinalisesWhatWasRecorded) {
    const std::string data = testsupport::makeTempDir("data");
    // A stop keeps what had been analysed by then: at a speed a loaded or instrumented build
    // keeps up with, that is what had been played.
    const Launched run = monitor(data, app::Launcher::packagedSamplePath(), std::make_unique<StopAfter>(45.0), "8");
    // A stop on request is a normal end, so the exit status is the same as for a session that ran
    // to the end of its input.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string recording = field(run.out, "recording");
    ASSERT_TRUE(fs::exists(recording)) << run.out;
    EXPECT_NE(recording.find(" (0-00).m4a"), std::string::npos) << recording;
    // Takes the seconds from behind the bracket; std::stod stops at the first character that is
    // not part of the number. Without a bracket the search gives npos, plus one is zero, and the
    // text is read from its start.
    const double seconds = std::stod(field(run.out, "duration").substr(field(run.out, "duration").find('(') + 1));
    // The range lies around the 45 seconds asked for. The upper bound is well below the 72 seconds
    // of the whole sample, so a stop that had no effect would fail here.
    EXPECT_GT(seconds, 40.0) << run.out;
    EXPECT_LT(seconds, 55.0) << run.out;
    const auto files = listedFiles(run.out);
    EXPECT_TRUE(listsOneEndingWith(files, ".his")) << run.out;
    EXPECT_TRUE(listsOneEndingWith(files, "[000].arl")) << run.out;
}

// An input asked for far faster than the machine analyses it is read more slowly: nothing of
// it is dropped, all of it is analysed and recorded (it used to lose slices, and the
// correction rules counted barks over a different stretch).
TEST(SessionMainJob, ARecordingFasterThanTheMachineIsReadMoreSlowlyAndNothingIsDropped) {
    // Four times the sample, asked for at the highest speed.
    const std::string input = testsupport::makeTempDir("input") + "/long.wav";
    double inputSeconds = 0;
    {
        std::ifstream in(app::Launcher::packagedSamplePath(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The code below takes the header to be exactly 44 bytes with the samples right behind it,
        // so a file no longer than that has nothing to repeat.
        ASSERT_GT(bytes.size(), 44u);
        const std::string samples = bytes.substr(44);
        std::string wav = bytes.substr(0, 44);
        for (int i = 0; i < 4; ++i)
            wav += samples;
        // Both sizes in the copied header still describe a single sample and must be rewritten, or
        // a reader would stop after the first quarter. The RIFF size is the data size plus the 36
        // header bytes that follow its own field.
        const std::uint32_t dataBytes = static_cast<std::uint32_t>(wav.size() - 44), riff = dataBytes + 36;
        std::memcpy(wav.data() + 4, &riff, 4);
        std::memcpy(wav.data() + 40, &dataBytes, 4);
        std::ofstream(input, std::ios::binary) << wav;
        inputSeconds = dataBytes / 32000.0; // 16-bit mono at 16,000 Hz
    }
    const Launched run = monitor(testsupport::makeTempDir("data"), input, nullptr, "1000");
    ASSERT_EQ(run.status, 0) << run.err.substr(run.err.size() > 3000 ? run.err.size() - 3000 : 0);
    // An empty field means that the summary has no such line at all, which is how a session
    // without losses reads.
    EXPECT_EQ(field(run.out, "dropped"), "") << run.out;
    const std::string duration = field(run.out, "duration");
    const double recorded = std::stod(duration.substr(duration.find('(') + 1));
    // The input lasts nearly five minutes, so half a second of tolerance leaves no room for a lost
    // stretch of any length.
    EXPECT_NEAR(recorded, inputSeconds, 0.5) << run.out;
}

TEST(SessionMainJob, ASessionTooShortToKeepSaysSoAndLeavesNothing) {
    // Eight seconds of the sample's opening: less than the half minute a kept session needs.
    const std::string data = testsupport::makeTempDir("data");
    const std::string shortInput = testsupport::makeTempDir("input") + "/short.wav";
    {
        std::ifstream in(app::Launcher::packagedSamplePath(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Makes sure that the sample holds the full eight seconds, 256,000 bytes after the header.
        // Otherwise the resize below would lengthen the file with zeros instead of cutting it.
        ASSERT_GT(bytes.size(), 44u + 8u * 32000u);
        const std::uint32_t dataBytes = 8 * 32000; // 16-bit mono at 16,000 Hz
        bytes.resize(44 + dataBytes);
        const std::uint32_t riff = 36 + dataBytes;
        std::memcpy(bytes.data() + 4, &riff, 4);
        std::memcpy(bytes.data() + 40, &dataBytes, 4);
        std::ofstream(shortInput, std::ios::binary) << bytes;
    }
    const Launched run = monitor(data, shortInput);
    // A session too short to keep is not an error: the program ends with status 0 and gives the
    // reason in its note.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("recording:   none kept"), std::string::npos) << run.out;
    EXPECT_NE(field(run.out, "note").find("too short"), std::string::npos) << run.out;
    const fs::path recordings = fs::path(data) / "Private Documents" / "Session Recordings";
    // The folder holds nothing but the mark the program keeps on it.
    std::vector<std::string> left;
    // With the error code, a folder that does not exist gives an empty loop instead of an
    // exception, and that counts as nothing left behind.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recordings, ec))
        if (entry.path().filename() != session::RecordedWhileAway::kMarkName)
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "the discarded recording is removed: " << (left.empty() ? "" : left.front());
}

TEST(SessionMainJob, AnInputThatIsNotAudioEndsWithAClearMessage) {
    const std::string folder = testsupport::makeTempDir("input");
    struct Case {
        const char* name;
        std::string content;
    };
    // The truncated header is built with an explicit length because it contains zero bytes;
    // without it the string would end after five characters. Its 16 bytes break off where the size
    // of the format chunk should follow.
    const Case cases[] = {
        {"text.wav", "this is not a recording\n"},
        {"empty.wav", ""},
        {"truncated.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16)},
    };
    for (const auto& c : cases) {
        const std::string path = folder + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.content;
        const Launched run = monitor(testsupport::makeTempDir("data"), path);
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
        EXPECT_NE(run.err.find("tessivon: "), std::string::npos) << c.name << "\n" << run.err;
        // The summary must not appear at all: an input that cannot be opened ends the run before
        // there is a session to report on.
        EXPECT_EQ(run.out.find("Monitoring session"), std::string::npos) << c.name << "\n" << run.out;
    }
}

TEST(SessionMainJob, CorrectionIsSwitchedOnOnlyWhenTheOwnerHasNeverSetIt) {
    // What is in the recorded-commands folder: a playable recording, a file that is no audio,
    // or nothing.
    enum class File { None, Tone, Broken };
    struct Case {
        const char* setKey; // nullptr: nothing stored
        bool value;
        File reprimandFile, praiseFile;
        bool reprimand, praise;
        const char* says; // nullptr: nothing to say
    };
    const std::string reprimandKey(settings_keys::kSetting_ReprimandEnabled);
    const std::string praiseKey(settings_keys::kSetting_PraiseEnabled);
    // In the first four rows nothing is stored, and each sound is switched on by itself if its
    // recording can be read. In the last three, one stored setting, whichever it is and whether
    // true or false, leaves the others as they were. The final row still gets a warning, because a
    // sound that was switched on has no recording.
    const Case cases[] = {
        {nullptr, false, File::Tone, File::Tone, true, true, "this session plays the recorded reprimand and praise."},
        {nullptr, false, File::Tone, File::None, true, false,
         "this session plays the recorded reprimand (the praise has not been recorded)."},
        {nullptr, false, File::None, File::None, false, false,
         "this session plays no correction sound (the reprimand has not been recorded; the praise has not been "
         "recorded)."},
        {nullptr, false, File::Broken, File::Tone, false, true, "the reprimand cannot be read (Audio file "},
        {"orlwick.setting.ReprimandEnabled", false, File::Tone, File::Tone, false, false, nullptr},
        {"orlwick.setting.AfterWhistleEnabled", true, File::None, File::None, false, false, nullptr},
        {"orlwick.setting.PraiseEnabled", true, File::Tone, File::None, false, true,
         "tessivon: the praise is switched on but has not been recorded: it will not sound."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says ? c.says : (c.setKey ? c.setKey : "-"));
        // Each case gets new folders and, below, a new settings store, so neither recordings nor
        // stored values carry over from the row before.
        session_test::FolderHub hub;
        const std::string commands = hub.appDirRecordedCommands();
        const std::pair<File, const char*> files[] = {{c.reprimandFile, "ReprimandRecording.m4a"},
                                                      {c.praiseFile, "PraiseRecording.m4a"}};
        for (const auto& [file, name] : files) {
            if (file == File::Tone)
                writeTone(commands + "/" + name);
            else if (file == File::Broken)
                session_test::touch(commands, name, "not a recording\n");
        }
        platform::UserDefaults store(testsupport::makeTempDir("store") + "/settings.sqlite");
        if (c.setKey)
            store.setBool(c.setKey, c.value);
        const auto said = app::SessionMainJob::enableCorrectionWhenUnset(store);
        EXPECT_EQ(said.has_value(), c.says != nullptr) << said.value_or("");
        if (c.says && said) {
            EXPECT_NE(said->find(c.says), std::string::npos) << *said;
        }
        if (said) {
            // The reason given to the owner may not contain the name of the programming interface
            // that reported the error.
            EXPECT_EQ(said->find("ExtAudioFile"), std::string::npos) << *said;
        }
        EXPECT_EQ(store.boolForKey(reprimandKey), c.reprimand);
        EXPECT_EQ(store.boolForKey(praiseKey), c.praise);
        // Reading a setting gives true for a registered default as well, so the key itself is
        // checked: it may exist only where the case stored it. Testing for null first keeps a null
        // pointer out of the string comparison.
        EXPECT_EQ(store.hasKey(reprimandKey), c.setKey && reprimandKey == c.setKey) << "registered, never written";
    }
}

TEST(SessionMainJob, CompanionFilesAreTheRecordingsOwnAndNoOtherOnes) {
    const std::string recordings = testsupport::makeTempDir("recordings");
    const std::string summaries = testsupport::makeTempDir("summaries");
    const std::string stem = "20240101-100000.000 (0-01)";
    const std::string recording = recordings + "/" + stem + ".m4a";
    auto touch = [](const std::string& path) { std::ofstream(path) << "x"; };
    touch(recording);
    const std::vector<std::string> own = {recordings + "/" + stem + ".jpg", summaries + "/" + stem + ".his",
                                          summaries + "/" + stem + ".sob", summaries + "/" + stem + "[000].arl",
                                          summaries + "/" + stem + "[001].arl"};
    for (const auto& f : own)
        touch(f);
    // Each of these names comes close to the stem and must still be refused: a longer number in
    // the brackets, a letter before the index, an index of four digits instead of three, and the
    // name without its duration.
    for (const std::string& other :
         {recordings + "/20240101-100000.000 (0-011).m4a", summaries + "/20240101-100000.000 (0-011).his",
          summaries + "/" + stem + "x[000].arl", summaries + "/" + stem + "[0000].arl",
          summaries + "/20240101-100000.000.his"})
        touch(other);
    // A folder whose name begins like a companion file must not be listed either.
    fs::create_directories(summaries + "/" + stem + ".his.d");

    // The result is expected in order of full path. Which of the two temporary folders sorts first
    // is not known beforehand, so the expected list is sorted in the same way.
    auto sorted = own;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(app::SessionMainJob::companionFilesOf(recording, summaries), sorted);
    // The summaries folder may be the recording's own folder.
    EXPECT_EQ(app::SessionMainJob::companionFilesOf(recording, recordings),
              std::vector<std::string>{recordings + "/" + stem + ".jpg"});
}

// A muted microphone gives digital silence: a minute of it is a minute of session, recorded
// whole (the recording and its time line last as long as the session) and kept with its files.
TEST(SessionMainJob, AMinuteOfDigitalSilenceIsKeptAsAMinuteLongRecording) {
    const std::string data = testsupport::makeTempDir("data");
    const std::string silence = testsupport::makeTempDir("input") + "/silence.wav";
    {
        const std::uint32_t rate = 16000, dataBytes = 60 * rate * 2; // 16-bit mono
        // The buffer is filled with zeros and only the header is written over it, so all 1,920,000
        // data bytes stay digital silence.
        std::string bytes(44 + dataBytes, '\0');
        auto put32 = [&bytes](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
        auto put16 = [&bytes](std::size_t at, std::uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); };
        std::memcpy(bytes.data(), "RIFF", 4);
        put32(4, 36 + dataBytes);
        std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1); // PCM
        put16(22, 1);
        put32(24, rate);
        put32(28, rate * 2);
        put16(32, 2);
        put16(34, 16);
        std::memcpy(bytes.data() + 36, "data", 4);
        put32(40, dataBytes);
        std::ofstream(silence, std::ios::binary) << bytes;
    }
    // At ten times the speed the minute takes about six seconds to play.
    const Launched run = monitor(data, silence, nullptr, "10");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string recording = field(run.out, "recording");
    ASSERT_TRUE(fs::exists(recording)) << run.out;
    const std::string duration = field(run.out, "duration");
    const auto open = duration.find('(');
    // The bracket is asserted first, so a summary of another form stops here with its text shown
    // and no wrong number is read from it.
    ASSERT_NE(open, std::string::npos) << run.out;
    EXPECT_NEAR(std::stod(duration.substr(open + 1)), 60.0, 2.0) << run.out;
    const auto files = listedFiles(run.out);
    EXPECT_TRUE(listsOneEndingWith(files, ".his")) << run.out;
    EXPECT_TRUE(listsOneEndingWith(files, ".arl")) << run.out;
}
