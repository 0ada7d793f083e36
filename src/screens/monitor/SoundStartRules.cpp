/*
 * Maps the reason a sound capture could not start to the notice shown for it, its button keys and
 * its wording. An absent reason is handled throughout and gets the unknown message. Window and
 * terminal texts share one message and differ only in the way out that is filled into it. Button
 * positions come from the notice's own list, so its order can change without touching the lookups.
 */
#include "screens/monitor/SoundStartRules.h"

#include "platform/Localization.h"

namespace screens::sound_start {
namespace {

std::string messageKey(std::optional<CaptureStartProblem> problem) {
    if (!problem)
        return "SOUND_START_UNKNOWN_MESSAGE";
    switch (*problem) {
    case CaptureStartProblem::ServerSilent:
        return "SOUND_START_SERVER_SILENT_MESSAGE";
    case CaptureStartProblem::NoMicrophone:
        return "SOUND_START_NO_MICROPHONE_MESSAGE";
    case CaptureStartProblem::MicrophoneRefused:
        return "SOUND_START_MICROPHONE_REFUSED_MESSAGE";
    case CaptureStartProblem::SoundSystemMissing:
        return "SOUND_START_SOUND_SYSTEM_MISSING_MESSAGE";
    }
    // Reached only by a value outside the enumeration; having no default case lets the compiler
    // warn when a new problem is not handled.
    return "SOUND_START_UNKNOWN_MESSAGE";
}

// The way out is localised on its own first, then put into the localised message, so each message
// needs a placeholder for it.
std::string words(std::optional<CaptureStartProblem> problem, const char* wayKey) {
    return platform::fillPlaceholders(platform::localizedString(messageKey(problem)),
                                      {platform::localizedString(wayKey)});
}

} // namespace

Notice notice(std::optional<CaptureStartProblem> problem) {
    Notice n;
    n.titleKey = "SOUND_START_PROBLEM_TITLE";
    n.messageKey = messageKey(problem);
    // Back is the cancel button: Esc leaves the screen as its Done does, and nothing is lost.
    n.buttons = {Way::Back, Way::TryAgain, Way::Quit};
    // Named by its meaning, not its position; buttonIndex turns it into a position, here 1.
    n.defaultWay = Way::TryAgain;
    return n;
}

std::string buttonTitleKey(Way way) {
    switch (way) {
    case Way::Back:
        return "SOUND_START_BACK_BUTTON_TITLE";
    case Way::TryAgain:
        return "SOUND_START_TRY_AGAIN_BUTTON_TITLE";
    case Way::Quit:
        return "SOUND_START_QUIT_BUTTON_TITLE";
    }
    return {};
}

// The inverse of wayAt: the first position holding this way, or -1 when the notice does not offer
// it, which wayAt in turn answers with nullopt.
int buttonIndex(const Notice& notice, Way way) {
    for (std::size_t i = 0; i < notice.buttons.size(); ++i)
        if (notice.buttons[i] == way)
            return static_cast<int>(i);
    return -1;
}

std::optional<Way> wayAt(const Notice& notice, int index) {
    // The sign is tested before the cast, so only non-negative indexes are compared with the
    // unsigned size.
    if (index < 0 || static_cast<std::size_t>(index) >= notice.buttons.size())
        return std::nullopt;
    return notice.buttons[static_cast<std::size_t>(index)];
}

std::string windowWords(std::optional<CaptureStartProblem> problem) {
    return words(problem, "SOUND_START_WAY_IN_THE_WINDOW");
}

std::string terminalWords(std::optional<CaptureStartProblem> problem) {
    return words(problem, "SOUND_START_WAY_ON_THE_TERMINAL");
}

// Fixed English, not localised. The results are string literals, so the pointer stays valid and
// must not be freed.
const char* problemName(std::optional<CaptureStartProblem> problem) {
    if (!problem)
        return "not named by the device";
    switch (*problem) {
    case CaptureStartProblem::ServerSilent:
        return "the sound server does not answer";
    case CaptureStartProblem::NoMicrophone:
        return "no microphone";
    case CaptureStartProblem::MicrophoneRefused:
        return "the microphone would not open";
    case CaptureStartProblem::SoundSystemMissing:
        return "the sound system did not start";
    }
    return "not named by the device";
}

} // namespace screens::sound_start
