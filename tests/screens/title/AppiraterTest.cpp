// The rating prompt's counting and its seven conditions, on a store of the test's own.

#include "platform/UserDefaults.h"
#include "screens/title/Appirater.h"

#include <gtest/gtest.h>
#include <limits>

using screens::Appirater;

namespace {

// Times in these tests are seconds and the configuration's waits are days, so this factor joins
// the two.
constexpr double kDay = Appirater::kSecondsPerDay;

// The thresholds the cases are worked out against. The count must exceed its threshold, so 10 uses
// fail and 11 pass, while the waits are met on the exact moment: one full day since the first use,
// two since a reminder. An event threshold of -1 switches that condition off, which is why 0
// events pass.
Appirater::Configuration programConfiguration() {
    Appirater::Configuration c;
    c.daysUntilPrompt = 1.0;
    c.usesUntilPrompt = 10;
    c.significantEventsUntilPrompt = -1;
    c.timeBeforeReminding = 2.0;
    return c;
}

// The tests share the standard store, so each one removes these keys first, or counts and answers
// left by another would decide its result. A further key that the prompt comes to depend on
// belongs in this list too.
void clear(platform::UserDefaults& store) {
    for (const char* k : {"kAppiraterCurrentVersion", "kAppiraterFirstUseDate", "kAppiraterUseCount",
                          "kAppiraterSignificantEventCount", "kAppiraterRatedCurrentVersion",
                          "kAppiraterDeclinedToRate", "kAppiraterReminderRequestDate"})
        store.removeObject(k);
}

} // namespace

TEST(Appirater, TheSevenConditionsInOrder) {
    auto& store = platform::UserDefaults::standard();
    const double t0 = 1'700'000'000;
    struct Case {
        const char* what;
        double firstUse;
        std::int64_t uses, events;
        bool declined, rated;
        double reminder;
        bool debug;
        bool expected;
    };
    // Most rows start from "all met" and spoil one value, so a wrong result points at one
    // condition. The debug row spoils several at once and still expects true. The reminder rows
    // put the first use five days back, which leaves the reminder's age to decide: one day is
    // short of 2.0, two days is enough.
    const Case cases[] = {
        {"all met", t0 - 2 * kDay, 11, 0, false, false, 0, false, true},
        {"debug overrides", t0, 1, 0, true, true, t0, true, true},
        {"too soon after the first use", t0 - 0.5 * kDay, 11, 0, false, false, 0, false, false},
        {"exactly a day", t0 - kDay, 11, 0, false, false, 0, false, true},
        {"the tenth use does not qualify", t0 - 2 * kDay, 10, 0, false, false, 0, false, false},
        {"declined", t0 - 2 * kDay, 11, 0, true, false, 0, false, false},
        {"rated", t0 - 2 * kDay, 11, 0, false, true, 0, false, false},
        {"reminded a day ago", t0 - 5 * kDay, 11, 0, false, false, t0 - kDay, false, false},
        {"reminded two days ago", t0 - 5 * kDay, 11, 0, false, false, t0 - 2 * kDay, false, true},
    };
    for (const auto& c : cases) {
        clear(store);
        store.setString("kAppiraterCurrentVersion", "1.0.1");
        store.setDouble("kAppiraterFirstUseDate", c.firstUse);
        store.setInteger("kAppiraterUseCount", c.uses);
        store.setInteger("kAppiraterSignificantEventCount", c.events);
        store.setBool("kAppiraterDeclinedToRate", c.declined);
        store.setBool("kAppiraterRatedCurrentVersion", c.rated);
        store.setDouble("kAppiraterReminderRequestDate", c.reminder);
        auto configuration = programConfiguration();
        configuration.debug = c.debug;
        EXPECT_EQ(Appirater::ratingConditionsHaveBeenMet(store, configuration, t0), c.expected) << c.what;
    }
    // The events condition, with a threshold that is not disabled.
    auto configuration = programConfiguration();
    configuration.significantEventsUntilPrompt = 2;
    // The store still holds the last row's values, so every other condition is set to pass here
    // and the event count alone decides: 2 is not above the threshold of 2, 3 is.
    store.setBool("kAppiraterDeclinedToRate", false);
    store.setBool("kAppiraterRatedCurrentVersion", false);
    store.setDouble("kAppiraterReminderRequestDate", 0);
    store.setInteger("kAppiraterUseCount", 11);
    store.setDouble("kAppiraterFirstUseDate", t0 - 2 * kDay);
    store.setInteger("kAppiraterSignificantEventCount", 2);
    EXPECT_FALSE(Appirater::ratingConditionsHaveBeenMet(store, configuration, t0));
    store.setInteger("kAppiraterSignificantEventCount", 3);
    EXPECT_TRUE(Appirater::ratingConditionsHaveBeenMet(store, configuration, t0));
}

// One store is carried through the whole test, so each step builds on the counts and answers
// before it and the order matters.
TEST(Appirater, CountingPerBuildAndTheAnswers) {
    auto& store = platform::UserDefaults::standard();
    clear(store);
    const double t0 = 1'700'000'000;
    Appirater::incrementUseCount(store, "1.0.1", t0);
    EXPECT_EQ(store.integerForKey("kAppiraterUseCount"), 1);
    EXPECT_EQ(store.doubleForKey("kAppiraterFirstUseDate"), t0);
    EXPECT_FALSE(Appirater::ratingConditionsHaveBeenMet(store, programConfiguration(), t0))
        << "a first start never prompts";
    // Ten more uses take the count from 1 to 11, the first that qualifies. Their times run on to
    // t0 + 9, so a first-use date that moved would show.
    for (int i = 0; i < 10; ++i)
        Appirater::incrementUseCount(store, "1.0.1", t0 + i);
    EXPECT_EQ(store.integerForKey("kAppiraterUseCount"), 11);
    EXPECT_EQ(store.doubleForKey("kAppiraterFirstUseDate"), t0) << "the first use stays";
    EXPECT_TRUE(Appirater::ratingConditionsHaveBeenMet(store, programConfiguration(), t0 + 2 * kDay));

    // The reminder is stamped at day 2. Day 3 is one day later and too early; day 4 is exactly two
    // days later and qualifies.
    Appirater::alertAnswered(2, store, t0 + 2 * kDay); // remind me later
    EXPECT_FALSE(Appirater::ratingConditionsHaveBeenMet(store, programConfiguration(), t0 + 3 * kDay));
    EXPECT_TRUE(Appirater::ratingConditionsHaveBeenMet(store, programConfiguration(), t0 + 4 * kDay));
    Appirater::alertAnswered(-1, store, t0 + 4 * kDay); // hidden: nothing changes
    EXPECT_TRUE(Appirater::ratingConditionsHaveBeenMet(store, programConfiguration(), t0 + 4 * kDay));
    Appirater::alertAnswered(0, store, t0 + 4 * kDay); // no, thanks
    EXPECT_TRUE(store.boolForKey("kAppiraterDeclinedToRate"));
    // Declining holds however much time passes; only a change of version lifts it, as the next
    // step shows.
    EXPECT_FALSE(Appirater::ratingConditionsHaveBeenMet(store, programConfiguration(), t0 + 5 * kDay));

    // A new build counts afresh: the owner who declined may be asked again later.
    Appirater::incrementUseCount(store, "1.0.2", t0 + 6 * kDay);
    EXPECT_EQ(store.stringForKey("kAppiraterCurrentVersion"), "1.0.2");
    // The use that brings in the new version is itself counted, so the count restarts at 1, not 0.
    EXPECT_EQ(store.integerForKey("kAppiraterUseCount"), 1);
    EXPECT_FALSE(store.boolForKey("kAppiraterDeclinedToRate"));
    // An event can also be the first thing a new version sees. It resets the counts and counts
    // itself, but it is no use, so the use count and first-use date stay 0.
    Appirater::incrementSignificantEventCount(store, "1.0.3", t0 + 7 * kDay);
    EXPECT_EQ(store.integerForKey("kAppiraterUseCount"), 0);
    EXPECT_EQ(store.integerForKey("kAppiraterSignificantEventCount"), 1);
    EXPECT_EQ(store.doubleForKey("kAppiraterFirstUseDate"), 0);
}

// A damaged store holding the largest integer as a count overflowed when the count went up.
TEST(Appirater, ADamagedCountStillCountsUp) {
    auto& store = platform::UserDefaults::standard();
    clear(store);
    const double t0 = 1'700'000'000;
    // Records version 1.0.1 first, so the later calls with the same version add to the huge counts
    // and do not reset them.
    Appirater::incrementUseCount(store, "1.0.1", t0);
    for (const char* key : {"kAppiraterUseCount", "kAppiraterSignificantEventCount"})
        store.setInteger(key, std::numeric_limits<std::int64_t>::max());
    Appirater::incrementUseCount(store, "1.0.1", t0 + 1);
    Appirater::incrementSignificantEventCount(store, "1.0.1", t0 + 1);
    // A wrapped count would be negative. The check asks only for a positive value, not for a
    // particular one.
    for (const char* key : {"kAppiraterUseCount", "kAppiraterSignificantEventCount"})
        EXPECT_GT(store.integerForKey(key), 0) << key;
}

TEST(Appirater, RatingOpensTheBuildsPageAndMarksTheBuildRated) {
    auto& store = platform::UserDefaults::standard();
    clear(store);
    std::string opened;
    // Takes the place of the real opener, so the test sees the address and no browser starts. It
    // holds a reference to the local string, so it must be removed before the test returns.
    Appirater::setURLOpener([&opened](const std::string& url) {
        opened = url;
        return true;
    });
    const std::string saved = Appirater::ratingURL();
    Appirater::setRatingURL("https://example.org/rate");
    // No store is passed in, and the mark is then looked for in the standard store, which is why
    // that one was cleared above.
    Appirater::rateApp();
    EXPECT_EQ(opened, "https://example.org/rate");
    EXPECT_TRUE(store.boolForKey("kAppiraterRatedCurrentVersion"));
    // The address and the opener are static state that outlives this test, so both are put back
    // for whatever runs next.
    Appirater::setRatingURL(saved);
    Appirater::setURLOpener(nullptr);
}
