// Lines the owner read that were not so on this platform, each now true: a stop by Ctrl-C said
// "the program ends within 12 minutes" though it ends in a moment (the bound is said only when a
// disk does not answer); the stop question said "30 seconds or less" of a recording that was
// longer; the settings named a phone's mobile data connection, and "STARTTLS on port 587" beside
// a server typed with its own port; every row of the recordings list carried a phone; the
// question after a voice command that lost sound said "the microphone gave no sound" of sound
// the program was too held up to keep, and a length the file did not have; the headless end
// said twice that no microphone was heard.

#include "LaunchSupport.h"

#include "app/ExitDeadline.h"
#include "audio/VoiceRecordingAccount.h"
#include "platform/Localization.h"
#include "screens/monitor/MonitorSessionRules.h"
#include "screens/recordings/RecordingsListRules.h"
#include "settings/SettingsEmailRules.h"
#include "settings/SettingsVoiceRules.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"
#include "support/ToneRecording.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string L(const char* key) {
    return platform::localizedString(key);
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

audio::VoiceRecordingAccount heldUpTake() {
    // 30.4 s heard; 5.5 s never reached the file (the audio I/O thread's ring was full), and
    // the capture placed 2.1 s of silence for the program held up: the file lasts 24.9 s.
    audio::VoiceRecordingAccount a;
    a.sampleRate = 48000;
    a.framesHeard = std::int64_t(30.4 * 48000);
    a.framesLost = std::int64_t(5.5 * 48000);
    a.framesDropped = a.framesLost;
    a.framesSilenced = std::int64_t(2.1 * 48000);
    a.silencedBy = {{platform::audio::LostSoundCause::HeldUp, a.framesSilenced}};
    return a;
}

audio::VoiceRecordingAccount suspendedTake() {
    audio::VoiceRecordingAccount a;
    a.sampleRate = 48000;
    a.framesHeard = 6 * 48000;
    a.framesSilenced = 127680;
    a.silencedBy = {{platform::audio::LostSoundCause::Suspended, a.framesSilenced}};
    return a;
}

audio::VoiceRecordingAccount refusedTake() {
    audio::VoiceRecordingAccount a;
    a.sampleRate = 48000;
    a.framesHeard = 12 * 48000;
    a.framesLost = 3 * 48000 + 24000;
    return a;
}

screens::session_rules::SessionSoFar soFar(bool kept, std::int64_t history, double seconds, bool interrupted) {
    screens::session_rules::SessionSoFar s;
    s.kept = kept;
    s.historyCount = history;
    s.hasRecording = true;
    s.recordingSeconds = seconds;
    s.interrupted = interrupted;
    return s;
}

struct Line {
    const char* where;
    std::function<std::string()> said;
    std::string expected;             // the whole line; empty: judged by its parts alone
    std::vector<std::string> notSaid; // what it must not say
};

const std::vector<Line>& lines() {
    using screens::session_rules::stopQuestion;
    static const std::vector<Line> all = {
        {"a voice command held up: what the file lasts, and each cause",
         [] { return settings::lostSoundMessage(heldUpTake(), "reprimand"); },
         "The new reprimand lasts 24.9 s of the 30.4 s you recorded: 5.5 s could not be kept (the machine could not "
         "keep up with the input); 2.1 s of it are silence (the program was held up longer than the sound server "
         "keeps sound). Keep it as it is, or record it again?",
         {"the microphone gave no sound"}},
        {"a voice command whose microphone was suspended",
         [] { return settings::lostSoundMessage(suspendedTake(), "praise"); },
         "The new praise lasts the 6.0 s you recorded, but 2.7 s of it are silence (the microphone was suspended). "
         "Keep it as it is, or record it again?",
         {}},
        {"a voice command the file refused blocks of",
         [] { return settings::lostSoundMessage(refusedTake(), "reprimand"); },
         "The new reprimand lasts 8.5 s of the 12.0 s you recorded: 3.5 s could not be kept (the recording could not "
         "take it). Keep it as it is, or record it again?",
         {}},
        {"the stop question, a recording of 24 s",
         [] { return stopQuestion(soFar(false, 12, 24.6, false)); },
         "Do you really want to stop monitoring? The recording holds 24 s so far, and only a recording longer than 30 "
         "seconds is kept: this one will not be saved.",
         {"30 seconds or less"}},
        {"the stop question, a recording of 50 s not yet analysed",
         [] { return stopQuestion(soFar(false, 1, 50.0, false)); },
         L("MONITORING_FINISH_ALERT_QUESTION_NOT_ANALYSED"),
         {"too short", "30 seconds"}},
        {"the stop question, an interrupted recording",
         [] { return stopQuestion(soFar(false, 40, 80.0, true)); },
         "Do you really want to stop monitoring? The recording was interrupted and cannot be kept: it will not be "
         "saved.",
         {"too short"}},
        {"the stop question, a session kept", [] { return stopQuestion(soFar(true, 40, 80.0, false)); },
         L("MONITORING_FINISH_ALERT_QUESTION"),
         {"too short", "not be saved"}},
        {"the secure box, a server typed with its port",
         [] { return settings::secureConnectionWords("localhost:2525"); },
         "Secure connection: TLS on port 2525 (unticked: STARTTLS on port 2525)",
         {"587", "465"}},
        {"the secure box, a server without a port",
         [] { return settings::secureConnectionWords("smtp.example.org"); },
         "Secure connection: TLS on port 465 (unticked: STARTTLS on port 587)",
         {}},
        {"the feed's network box", [] { return L("REMOTE_MONITORING_ENABLE_OVER_CELLULAR_NETWORK"); },
         "Also when the only network is mobile broadband (a modem)",
         {"mobile data connection"}},
        {"the list's key, recordings",
         [] { return L("FILE_PICKER_LEGEND_PROTECTED_RECORDINGS") + L("FILE_PICKER_LEGEND_WRITEABLE_DOCUMENTS") +
                     L("FILE_PICKER_LEGEND_PREFIX"); },
         "",
         {"📱"}},
        {"the rows of recordings made here",
         [] {
             using namespace screens::recordings;
             std::string icons;
             for (auto place : {RecordingLocation::SessionRecordings, RecordingLocation::Documents,
                                RecordingLocation::RecordedWhileAway})
                 icons += rowAppearance(place).icon1 + "|";
             return icons;
         },
         "💻|💻|💻|",
         {"📱"}},
    };
    return all;
}

} // namespace

TEST(OwnerWordsEleven, OwnerWordsElevenEveryChangedLineIsTrue) {
    for (const Line& l : lines()) {
        SCOPED_TRACE(l.where);
        const std::string said = l.said();
        if (!l.expected.empty()) {
            EXPECT_EQ(said, l.expected);
        }
        for (const std::string& part : l.notSaid)
            EXPECT_EQ(said.find(part), std::string::npos) << "'" << part << "' in: " << said;
    }
}

// The bound of the program's end is said once a run, and only when asked for (a disk that does
// not answer); a run's end lets the next run say it again.
TEST(OwnerWordsEleven, OwnerWordsElevenTheBoundIsSaidOnceARun) {
    app::ExitDeadline::endOfRun();
    const std::string first = app::ExitDeadline::boundLineOnce();
    EXPECT_EQ(first, "the program ends within " + app::ExitDeadline::boundWords() + " of the stop");
    EXPECT_EQ(app::ExitDeadline::boundLineOnce(), "");
    app::ExitDeadline::endOfRun();
    EXPECT_EQ(app::ExitDeadline::boundLineOnce(), first);
    app::ExitDeadline::endOfRun();
}

// Ctrl-C on a headless session: the ordinary stop is said, with no bound of minutes; the
// program ends (in a moment, as said) and its summary comes.
TEST(OwnerWordsEleven, OwnerWordsElevenCtrlCSaysTheOrdinaryStop) {
    const std::string root = testsupport::makeTempDir("ctrl-c-words");
    ASSERT_TRUE(testsupport::writeToneRecording(root + "/room.m4a", 440.0, 300.0));
    const std::string data = root + "/data";
    testsupport::ChildProgram child(TESSIVON_PROGRAM,
                                    {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                     "file:" + root + "/room.m4a"},
                                    root, "run");
    ASSERT_GT(child.pid(), 0);
    const auto logSays = [&](const std::string& part) {
        std::ifstream in(data + "/Logs/tessivon.log");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(part) != std::string::npos;
    };
    ASSERT_TRUE(child.waitUntil([&] { return logSays("Monitoring started"); })) << child.out() << child.err();
    kill(child.pid(), SIGINT);
    const int status = child.waitForExit();
    if (status < 0)
        child.killOutright();
    const std::string err = child.err(), out = child.out();
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_NE(err.find("tessivon: stopping; the session is being finalised (signal again to stop at once)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("ends within"), std::string::npos) << err;
    EXPECT_EQ(err.find("minutes"), std::string::npos) << err;
}

// With no microphone, a headless run says so at its start, and its end says it once (the mark
// the session's summary carries), not twice. A start that refuses to run without a microphone
// says it once too.
TEST(OwnerWordsEleven, OwnerWordsElevenTheMissingMicrophoneIsSaidOnceAtTheEnd) {
    const std::string root = testsupport::makeTempDir("no-microphone-once");
    testsupport::ChildProgram child(TESSIVON_PROGRAM,
                                    {"--headless", "--monitor", "--data-dir", root + "/data", "--speed", launch_test::kSpeed},
                                    root, "run");
    ASSERT_GT(child.pid(), 0);
    const int status = child.waitForExit();
    if (status < 0)
        child.killOutright();
    ASSERT_GE(status, 0) << "the run did not end";
    const std::string out = child.out(), err = child.err();
    const auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string all = lower(out);
    const auto summary = all.find("monitoring session");
    const std::string said = "no microphone was heard";
    if (summary == std::string::npos) {
        EXPECT_LE(count(all + lower(err), said), 1u) << out << err;
        return;
    }
    EXPECT_EQ(count(all.substr(0, summary), said), 1u) << out;
    EXPECT_EQ(count(all.substr(summary), said), 1u) << "said more than once at the end\n" << out;
}
