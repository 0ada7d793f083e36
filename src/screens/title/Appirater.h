#pragma once
// The rating prompt: counts the uses (and significant events) of this build in the settings
// store and, once the owner has used the program long enough, asks whether they would rate
// it. There is no store on this system: rating opens a web page named by the build
// (TESSIVON_RATING_URL, or setRatingURL); without one nothing is offered and nobody is asked.
//
// Settings keys: "kAppiraterCurrentVersion", "kAppiraterFirstUseDate",
// "kAppiraterUseCount", "kAppiraterSignificantEventCount", "kAppiraterRatedCurrentVersion",
// "kAppiraterDeclinedToRate", "kAppiraterReminderRequestDate".
// Threads: counting on the background-priority global queue; the prompt and its answer on the
// main queue (through the alert service).

#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class UserDefaults;
}

namespace screens {

class AppiraterDelegate {
public:
    virtual ~AppiraterDelegate() = default;
    virtual void appiraterDidDisplayAlert() {}
    virtual void appiraterDidDeclineToRate() {}
    virtual void appiraterDidOptToRate() {}
    virtual void appiraterDidOptToRemindLater() {}
};

class Appirater {
public:
    struct Configuration {
        std::string appId;
        double daysUntilPrompt = 30.0;
        std::int64_t usesUntilPrompt = 20;
        std::int64_t significantEventsUntilPrompt = -1;
        double timeBeforeReminding = 1.0;
        bool debug = false;
    };
    static constexpr double kSecondsPerDay = 86400.0;

    static void setConfiguration(const Configuration& configuration);
    static Configuration configuration();
    static void setDelegate(AppiraterDelegate* delegate);
    // The page that rating opens ("" when the build names none).
    static void setRatingURL(std::string url);
    static std::string ratingURL();
    // Opens a page; the desktop's URL handler in the program. True when it was opened.
    static void setURLOpener(std::function<bool(const std::string&)> opener);
    // Whether the network can be reached; the program's reachability by default.
    static void setNetworkTest(std::function<bool()> test);

    // One use of the program (once per start): counted on a background queue, then the prompt
    // when `canPrompt` and the conditions and the network allow.
    static void appLaunched(bool canPrompt);
    static void userDidSignificantEvent(bool canPrompt);
    // Marks this build as rated and opens the rating page.
    static void rateApp();

    // ---- The plain steps (any thread; the store given) ----------------------------------------
    static void incrementUseCount(platform::UserDefaults& store, const std::string& build, double now);
    static void incrementSignificantEventCount(platform::UserDefaults& store, const std::string& build, double now);
    static bool ratingConditionsHaveBeenMet(const platform::UserDefaults& store, const Configuration& configuration,
                                            double now);
    // The prompt's answer: 0 "No, Thanks", 1 rate, 2 "Remind me later"; others change nothing.
    static void alertAnswered(int buttonIndex, platform::UserDefaults& store, double now);
    static void showRatingAlert();
    // Seconds since 1970 now.
    static double now();
};

} // namespace screens
