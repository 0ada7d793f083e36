/*
 * Counts uses and significant events per build in a settings store and, once the thresholds are
 * met, a rating page is named and the network answers, shows a prompt whose answer goes back into
 * the store. A count travels from appLaunched or userDidSignificantEvent to a background queue,
 * through the tests there, and on to the main queue for the alert. The configuration, delegate,
 * page and callbacks sit in one mutex-guarded state. They should be set before the first count,
 * which reads whatever is there at that moment.
 */
#include "screens/title/Appirater.h"

#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "frame/Reachability.h"
#include "frame/StoredNumbers.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <chrono>
#include <mutex>

#ifndef TESSIVON_RATING_URL
#define TESSIVON_RATING_URL ""
#endif

namespace screens {
namespace {

constexpr const char* kCurrentVersion = "kAppiraterCurrentVersion";
constexpr const char* kFirstUseDate = "kAppiraterFirstUseDate";
constexpr const char* kUseCount = "kAppiraterUseCount";
constexpr const char* kSignificantEventCount = "kAppiraterSignificantEventCount";
constexpr const char* kRatedCurrentVersion = "kAppiraterRatedCurrentVersion";
constexpr const char* kDeclinedToRate = "kAppiraterDeclinedToRate";
constexpr const char* kReminderRequestDate = "kAppiraterReminderRequestDate";

// The mutex guards the other fields. It is not recursive, so callbacks and the delegate are copied
// out under the lock and called after it is released; one that used a setter of Appirater would
// otherwise deadlock.
struct State {
    std::mutex m;
    Appirater::Configuration configuration;
    // Not owned: whoever sets it must withdraw it with setDelegate(nullptr) before the object goes
    // away.
    AppiraterDelegate* delegate = nullptr;
    std::string ratingURL = TESSIVON_RATING_URL;
    std::function<bool(const std::string&)> opener;
    std::function<bool()> networkTest;
};

State& state() {
    static State s;
    return s;
}

std::string text(const char* sentence) {
    return platform::localizedString(sentence, "AppiraterLocalizable");
}

std::string withName(std::string format) {
    const std::string name = "Tessivon";
    // Replaces each %@ in the sentence, not just the first. The loop ends because the name itself
    // contains no %@.
    for (std::size_t at; (at = format.find("%@")) != std::string::npos;)
        format.replace(at, 2, name);
    return format;
}

// A test given to setNetworkTest wins over the program's reachability. Without an app delegate or
// a reachability object the answer is false, so nobody is prompted.
bool connectedToNetwork() {
    std::function<bool()> test;
    {
        std::lock_guard lock(state().m);
        test = state().networkTest;
    }
    if (test)
        return test();
    auto* delegate = frame::AppDelegate::sharedInstance();
    auto reach = delegate ? delegate->internetReachableFoo() : nullptr;
    return reach && reach->isReachable();
}

void increment(bool event, platform::UserDefaults& store, const std::string& build, double now) {
    // An empty store takes the current build first, so the branch for the same build then does the
    // counting.
    if (store.stringForKey(kCurrentVersion).empty())
        store.setString(kCurrentVersion, build);
    if (store.stringForKey(kCurrentVersion) == build) {
        if (store.doubleForKey(kFirstUseDate) == 0)
            store.setDouble(kFirstUseDate, now);
        const char* counter = event ? kSignificantEventCount : kUseCount;
        store.setInteger(counter, frame::StoredNumbers::readCount(counter, store) + 1);
    } else {
        // A new build counts afresh, so an owner who declined may be asked again.
        store.setString(kCurrentVersion, build);
        store.setBool(kRatedCurrentVersion, false);
        store.setBool(kDeclinedToRate, false);
        store.setDouble(kReminderRequestDate, 0);
        // A use starts the new build with 1 use, 0 events and the present time. An event starts it
        // with 0 uses, 1 event and date 0, which the next count for this build replaces with its
        // own time.
        store.setDouble(kFirstUseDate, event ? 0 : now);
        store.setInteger(kUseCount, event ? 0 : 1);
        store.setInteger(kSignificantEventCount, event ? 1 : 0);
    }
    store.synchronize();
}

void countAndMaybePrompt(bool event, bool canPrompt) {
    auto& store = platform::UserDefaults::standard();
    increment(event, store, TESSIVON_BUILD, Appirater::now());
    // Counting has already happened here, so a call that may not prompt still moves the totals
    // towards the thresholds.
    if (!canPrompt || Appirater::ratingURL().empty())
        return;
    // The network is asked last, once the stored conditions hold. The alert is sent to the main
    // queue because this runs on a background one.
    if (Appirater::ratingConditionsHaveBeenMet(store, Appirater::configuration(), Appirater::now()) &&
        connectedToNetwork())
        platform::dispatch::asyncMain([] { Appirater::showRatingAlert(); });
}

} // namespace

void Appirater::setConfiguration(const Configuration& configuration) {
    std::lock_guard lock(state().m);
    state().configuration = configuration;
}

Appirater::Configuration Appirater::configuration() {
    std::lock_guard lock(state().m);
    return state().configuration;
}

void Appirater::setDelegate(AppiraterDelegate* delegate) {
    std::lock_guard lock(state().m);
    state().delegate = delegate;
}

void Appirater::setRatingURL(std::string url) {
    std::lock_guard lock(state().m);
    state().ratingURL = std::move(url);
}

std::string Appirater::ratingURL() {
    std::lock_guard lock(state().m);
    return state().ratingURL;
}

void Appirater::setURLOpener(std::function<bool(const std::string&)> opener) {
    std::lock_guard lock(state().m);
    state().opener = std::move(opener);
}

void Appirater::setNetworkTest(std::function<bool()> test) {
    std::lock_guard lock(state().m);
    state().networkTest = std::move(test);
}

double Appirater::now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Appirater::appLaunched(bool canPrompt) {
    platform::dispatch::Queue::global(platform::dispatch::Priority::Background)->async([canPrompt] {
        countAndMaybePrompt(false, canPrompt);
    });
}

void Appirater::userDidSignificantEvent(bool canPrompt) {
    platform::dispatch::Queue::global(platform::dispatch::Priority::Background)->async([canPrompt] {
        countAndMaybePrompt(true, canPrompt);
    });
}

void Appirater::incrementUseCount(platform::UserDefaults& store, const std::string& build, double now) {
    increment(false, store, build, now);
}

void Appirater::incrementSignificantEventCount(platform::UserDefaults& store, const std::string& build, double now) {
    increment(true, store, build, now);
}

bool Appirater::ratingConditionsHaveBeenMet(const platform::UserDefaults& store, const Configuration& c, double now) {
    // Debug skips the stored conditions only; countAndMaybePrompt still wants a rating page and
    // the network.
    if (c.debug)
        return true;
    // With the default of 30 days the first use must lie at least 2,592,000 seconds back.
    if (now - store.doubleForKey(kFirstUseDate) < c.daysUntilPrompt * kSecondsPerDay)
        return false;
    if (static_cast<std::int32_t>(store.integerForKey(kUseCount)) <= c.usesUntilPrompt)
        return false;
    // The count must exceed the threshold, so with the default of -1 even 0 events pass and do not
    // hold the prompt back.
    if (store.integerForKey(kSignificantEventCount) <= c.significantEventsUntilPrompt)
        return false;
    if (store.boolForKey(kDeclinedToRate))
        return false;
    if (store.boolForKey(kRatedCurrentVersion))
        return false;
    // A date of 0 means no reminder is pending: the gap is then the whole time since 1970, which
    // is past the default of one day.
    if (now - store.doubleForKey(kReminderRequestDate) < c.timeBeforeReminding * kSecondsPerDay)
        return false;
    return true;
}

void Appirater::showRatingAlert() {
    frame::AlertRequest alert;
    alert.title = withName(text("Rate %@"));
    alert.message = withName(text("If you enjoy using %@, would you mind taking a moment to rate it? It won't take "
                                  "more than a minute. Thanks for your support!"));
    alert.cancelButtonTitle = text("No, Thanks");
    // The order matters: these two buttons answer 1 and 2 after the cancel button's 0, as
    // alertAnswered expects.
    alert.otherButtonTitles = {withName(text("Rate %@")), text("Remind me later")};
    // The time is taken when the owner answers, so the wait for a reminder runs from the answer,
    // not from the alert's appearance.
    alert.dismissed = [](int index) { alertAnswered(index, platform::UserDefaults::standard(), now()); };
    frame::AlertService::shared().show(std::move(alert));
    AppiraterDelegate* delegate;
    {
        std::lock_guard lock(state().m);
        delegate = state().delegate;
    }
    if (delegate)
        delegate->appiraterDidDisplayAlert();
}

void Appirater::alertAnswered(int buttonIndex, platform::UserDefaults& store, double now) {
    AppiraterDelegate* delegate;
    {
        std::lock_guard lock(state().m);
        delegate = state().delegate;
    }
    switch (buttonIndex) {
    case 0:
        store.setBool(kDeclinedToRate, true);
        store.synchronize();
        if (delegate)
            delegate->appiraterDidDeclineToRate();
        break;
    case 1:
        rateApp();
        if (delegate)
            delegate->appiraterDidOptToRate();
        break;
    case 2:
        store.setDouble(kReminderRequestDate, now);
        store.synchronize();
        if (delegate)
            delegate->appiraterDidOptToRemindLater();
        break;
    default:
        break;
    }
}

void Appirater::rateApp() {
    auto& store = platform::UserDefaults::standard();
    store.setBool(kRatedCurrentVersion, true);
    store.synchronize();
    std::function<bool(const std::string&)> opener;
    std::string url;
    {
        std::lock_guard lock(state().m);
        opener = state().opener;
        url = state().ratingURL;
    }
    if (url.empty()) {
        ADX_LOG("No rating page is named by this build");
        return;
    }
    if (!opener || !opener(url))
        ADX_LOG("The rating page %s could not be opened", url.c_str());
}

} // namespace screens
