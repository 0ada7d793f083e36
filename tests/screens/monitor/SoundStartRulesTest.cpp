// What the monitoring screen and the program without a window say when a session's sound does
// not start: for each problem the device can name (and for none), the owner's words for what is
// missing and what to try, ending with the way on of the window or of the terminal; never an
// error code, a placeholder or a key; and the alert's buttons.
#include "screens/monitor/SoundStartRules.h"

#include "platform/Localization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace ss = screens::sound_start;
using Problem = platform::audio::CaptureStartProblem;

namespace {

// What an owner could not act on: codes, the engine's and platform's own names, placeholders.
void expectOnlyTheOwnersWords(const std::string& words) {
    for (const char* internal : {"%@", "%1", "Error", "Code", "OSStatus", "Audio Init Fail", "audio unit", "Novocaine",
                                 "-10875", "PortAudio", "ALSA", "_MESSAGE", "SOUND_START"})
        EXPECT_EQ(words.find(internal), std::string::npos) << internal << " in: " << words;
    EXPECT_FALSE(std::any_of(words.begin(), words.end(), [](unsigned char c) { return std::isdigit(c); }))
        << "a number, as an error code would be: " << words;
}

} // namespace

TEST(SoundRoadDoesNotStartRules, EachProblemIsSaidInTheOwnersWordsWithWhatToTry) {
    struct Case {
        std::optional<Problem> problem;
        const char* messageKey;
        const char* missing; // what stands in the way, as the owner reads it
        const char* toTry;   // what the owner can do
    };
    const Case cases[] = {
        {Problem::ServerSilent, "SOUND_START_SERVER_SILENT_MESSAGE", "The sound server does not answer",
         "Start the sound server again"},
        {Problem::NoMicrophone, "SOUND_START_NO_MICROPHONE_MESSAGE", "finds no microphone", "Plug one in"},
        {Problem::MicrophoneRefused, "SOUND_START_MICROPHONE_REFUSED_MESSAGE", "The microphone could not be opened",
         "Close that program"},
        {Problem::SoundSystemMissing, "SOUND_START_SOUND_SYSTEM_MISSING_MESSAGE", "sound system could not be started",
         "Check that sound works in other programs"},
        {std::nullopt, "SOUND_START_UNKNOWN_MESSAGE", "The sound could not be started",
         "Check that the microphone works in other programs"},
    };
    std::set<std::string> windowSaid, terminalSaid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageKey);
        const ss::Notice notice = ss::notice(c.problem);
        EXPECT_EQ(notice.messageKey, c.messageKey);
        EXPECT_EQ(platform::localizedString(notice.titleKey), "Monitoring Cannot Start");

        const std::string window = ss::windowWords(c.problem);
        const std::string terminal = ss::terminalWords(c.problem);
        for (const std::string& words : {window, terminal}) {
            expectOnlyTheOwnersWords(words);
            EXPECT_NE(words.find(c.missing), std::string::npos) << words;
            EXPECT_NE(words.find(c.toTry), std::string::npos) << words;
        }
        // The way on where the owner reads it: the window's button, or the program run again.
        EXPECT_TRUE(window.ends_with("then press Try Again.")) << window;
        EXPECT_TRUE(terminal.ends_with("then start Tessivon again.")) << terminal;
        EXPECT_EQ(terminal.find("Try Again"), std::string::npos) << terminal;
        windowSaid.insert(window);
        terminalSaid.insert(terminal);
        EXPECT_STRNE(ss::problemName(c.problem), "");
    }
    EXPECT_EQ(windowSaid.size(), std::size(cases)) << "two problems are said alike";
    EXPECT_EQ(terminalSaid.size(), std::size(cases)) << "two problems are said alike";
}

// Whatever the problem, the same three ways on: Back is the cancel button (Esc), Try Again is
// where the focus starts and what Return presses, Quit is pressed only by name.
TEST(SoundRoadDoesNotStartRules, TheWaysOnAreBackTryAgainAndQuit) {
    struct Case {
        ss::Way way;
        int index;
        const char* title;
    };
    const Case cases[] = {
        {ss::Way::Back, 0, "Back"},
        {ss::Way::TryAgain, 1, "Try Again"},
        {ss::Way::Quit, 2, "Quit"},
    };
    for (const std::optional<Problem> problem : {std::optional<Problem>(Problem::ServerSilent),
                                                 std::optional<Problem>(Problem::NoMicrophone),
                                                 std::optional<Problem>(Problem::MicrophoneRefused),
                                                 std::optional<Problem>(Problem::SoundSystemMissing),
                                                 std::optional<Problem>()}) {
        const ss::Notice notice = ss::notice(problem);
        ASSERT_EQ(notice.buttons.size(), std::size(cases));
        EXPECT_EQ(notice.defaultWay, ss::Way::TryAgain);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.title);
            EXPECT_EQ(ss::buttonIndex(notice, c.way), c.index);
            EXPECT_EQ(ss::wayAt(notice, c.index), c.way);
            EXPECT_EQ(platform::localizedString(ss::buttonTitleKey(c.way)), c.title);
        }
        // The alert taken away by code stands for no way on.
        EXPECT_FALSE(ss::wayAt(notice, -1).has_value());
        EXPECT_FALSE(ss::wayAt(notice, static_cast<int>(std::size(cases))).has_value());
    }
}
