// Numbers on the settings screen as the rest of the program acts on them: a damaged stored
// number is shown as the correction rules read it, a typed number beyond a setting's range is
// refused with the limit said, and the whistle and mood fields answer without an alert.

#include "SettingsTestSupport.h"

#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "session/AdxReprimandManager.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"

#include <cmath>
#include <limits>

using namespace settingstest;

namespace {

// The alert the screen put up last, or nullptr.
std::shared_ptr<interface::DLAVAlertView> shownAlert() {
    return interface::DLAVAlertViewController::sharedController().currentAlertView();
}

// Dismisses the alerts once they have come up, and waits until they are gone.
void dismissAlerts() {
    auto& controller = interface::DLAVAlertViewController::sharedController();
    while (auto alert = controller.currentAlertView()) {
        EXPECT_TRUE(platform::dispatch::RunLoop::runUntil(
            [&] {
                settle();
                return alert->isVisible();
            },
            60));
        alert->dismissWithClickedButtonIndex(0, false);
        EXPECT_TRUE(platform::dispatch::RunLoop::runUntil(
            [&] {
                settle();
                return controller.currentAlertView() != alert;
            },
            60));
    }
}

} // namespace

// The correction-timing fields showed a damaged value clamped while the correction rules read
// it as stored (1e308 shown as 3600 but acted on as infinity): both now read the same value.
TEST_F(SettingsScreenTest, ADamagedNumberIsShownAsTheCorrectionRulesReadIt) {
    const double inf = std::numeric_limits<double>::infinity();
    open();
    for (const double damaged : {std::nan(""), inf, -inf, 1e308, -1e308, 1e6, -5.0, 0.0}) {
        SCOPED_TRACE(damaged);
        for (int tag = 1; tag <= 7; ++tag)
            store().setDouble(std::string(settings::numericField(tag)->key), damaged);
        screen->rebuildSection(settings::kSectionCorrectionTiming);
        screen->cellForSection(settings::kSectionCorrectionTiming);
        settle();

        session::AdxReprimandManager rules;
        rules.reset();
        const auto t = rules.timings();
        const double acting[] = {t.initialInterval,
                                 t.minimumIntervalBetweenReprimands,
                                 static_cast<double>(t.numberOfBarks),
                                 t.intervalForBarks,
                                 t.requiredQuietGap,
                                 t.praiseIfSilentForInterval,
                                 t.praiseIfSilentWithinElapsedSinceReprimand};
        for (int tag = 1; tag <= 7; ++tag) {
            const settings::NumericField& f = *settings::numericField(tag);
            auto* field = screen->fieldWithTag(settings::kSectionCorrectionTiming, tag);
            ASSERT_NE(field, nullptr) << tag;
            const double value = acting[tag - 1];
            EXPECT_TRUE(std::isfinite(value)) << tag;
            EXPECT_TRUE(settings::parseNumericField(f, field->text().toStdString(), "en_US").accepted)
                << tag << " shows '" << field->text().toStdString() << "'";
            EXPECT_EQ(field->text().toStdString(), settings::formatNumber(value, f.decimals, "en_US")) << tag;
        }
    }
}

// A number over a setting's limit reverted without a word: the owner is now told the limit,
// and the field keeps showing the value in force. (The whistle and mood fields have rules of
// their own: below.)
TEST_F(SettingsScreenTest, ANumberBeyondItsLimitIsRefusedWithTheLimitSaid) {
    struct Case {
        int section, tag;
        const char* typed;
        std::string limit;
        std::string_view key;
    };
    store().setInteger(std::string(settings::numericField(3)->key), 4);
    store().setFloat(std::string(settings::numericField(14)->key), 10.0f);
    store().setFloat(std::string(settings::numericField(5)->key), 2.5f);
    store().setFloat("WhistleVolume", 5.0f);
    store().setInteger("triWhistleFrequency2", 2000);
    store().setFloat("WhistleDuration", 1.5f);
    open();
    for (const Case& c :
         {Case{settings::kSectionCorrectionTiming, 3, "9000000000000001", "9000000000000000",
               settings::numericField(3)->key},
          Case{settings::kSectionEmailAlerts, 14, "2000000000000000000000000000000000000",
               "1000000000000000000000000000000000000", settings::numericField(14)->key},
          Case{settings::kSectionCorrectionTiming, 5, "-1", "0", settings::numericField(5)->key}}) {
        SCOPED_TRACE(c.typed);
        auto* field = screen->fieldWithTag(c.section, c.tag);
        ASSERT_NE(field, nullptr);
        const std::string before = field->text().toStdString();
        const double storedBefore = store().doubleForKey(std::string(c.key));
        type(field, c.typed);
        settle();
        EXPECT_EQ(store().doubleForKey(std::string(c.key)), storedBefore);
        EXPECT_EQ(field->text().toStdString(), before);
        const auto alert = shownAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title().value_or(""), platform::localizedString("NUMBER_NOT_ACCEPTED_ALERT_TITLE"));
        const std::string message = alert->message().value_or("");
        EXPECT_NE(message.find(" " + c.limit + "."), std::string::npos) << message;
        EXPECT_NE(message.find(before), std::string::npos) << message;
        dismissAlerts();
    }
    // A number within the range is stored without a word.
    type(screen->fieldWithTag(settings::kSectionCorrectionTiming, 3), "7");
    type(screen->fieldWithTag(settings::kSectionWhistle, 3), "7.5");
    settle();
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_EQ(store().integerForKey(std::string(settings::numericField(3)->key)), 7);
    EXPECT_FLOAT_EQ(store().floatForKey("WhistleVolume"), 7.5f);
}

// A whistle number beyond its range takes its nearest bound, shown in the field and stored, and
// no alert asks the owner again; a mood frequency beyond the mapping range turns its field red,
// keeps the stored value and asks nothing either.
TEST_F(SettingsScreenTest, WhistleAndMoodNumbersBeyondTheirRangeAreAnsweredWithoutAnAlert) {
    struct Case {
        int section, tag;
        const char* typed;
        std::string shown;
        const char* key;
        double stored;
    };
    store().setFloat("WhistleVolume", 5.0f);
    store().setInteger("WhistleFrequency", 440);
    store().setInteger("triWhistleFrequency2", 2000);
    store().setFloat("WhistleDuration", 1.5f);
    store().setFloat("triWhistleDuration3", 1.5f);
    store().setFloat("triWhistleVolume1", 5.0f);
    const std::string top = std::to_string(settings::whistleMaximumFrequency());
    open();
    for (const Case& c : {Case{settings::kSectionWhistle, 1, "99", "100", "WhistleFrequency", 100},
                          Case{settings::kSectionWhistle, 3, "10.5", "10", "WhistleVolume", 10},
                          Case{settings::kSectionWhistle, 2, "0", "0.1", "WhistleDuration", 0.1},
                          Case{settings::kSectionTritoneWhistle, 32, "61", "60", "triWhistleDuration3", 60},
                          Case{settings::kSectionTritoneWhistle, 13, "99999999", "10", "triWhistleVolume1", 10},
                          Case{settings::kSectionTritoneWhistle, 21, "25001", top, "triWhistleFrequency2",
                               std::stod(top)}}) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.typed + "'");
        auto* field = screen->fieldWithTag(c.section, c.tag);
        ASSERT_NE(field, nullptr);
        type(field, c.typed);
        settle();
        EXPECT_EQ(shownAlert(), nullptr);
        dismissAlerts();
        EXPECT_EQ(field->text().toStdString(), c.shown);
        EXPECT_NEAR(store().doubleForKey(c.key), c.stored, 1e-6);
    }

    const std::string moodKey(settings::moodField(1)->key);
    store().setInteger(moodKey, 800);
    auto* mood = screen->fieldWithTag(settings::kSectionMoodFrequencies, 1);
    ASSERT_NE(mood, nullptr);
    for (const char* typed : {"50", "99999", "abc"}) {
        SCOPED_TRACE(std::string("mood '") + typed + "'");
        type(mood, typed);
        settle();
        EXPECT_EQ(shownAlert(), nullptr);
        dismissAlerts();
        EXPECT_EQ(mood->palette().color(QPalette::Base), QColor(Qt::red));
        EXPECT_EQ(mood->text().toStdString(), typed);
        EXPECT_EQ(store().integerForKey(moodKey), 800);
    }
    type(mood, "900");
    settle();
    EXPECT_EQ(mood->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(store().integerForKey(moodKey), 900);
}

// A finite stored number beyond the old display limits acted as the limit (a two-day mail
// interval as one day, a 90 s quiet gap as 60 s): it now acts as stored and is shown as stored,
// while a value that would overflow, or a zero period, is still made safe.
TEST_F(SettingsScreenTest, ALargeStoredNumberIsShownAndActsAsStored) {
    store().setFloat(std::string(settings::numericField(14)->key), 2880.0f);
    store().setFloat(std::string(settings::numericField(8)->key), 100000.0f);
    store().setFloat(std::string(settings::numericField(5)->key), 90.0f);
    store().setFloat(std::string(settings::numericField(1)->key), 7200.0f);
    store().setInteger(std::string(settings::numericField(3)->key), 5000);
    store().setFloat(std::string(settings::numericField(2)->key), 0.0f);
    open();
    struct Case {
        int section, tag;
        const char* shown;
    };
    for (const Case& c : {Case{settings::kSectionEmailAlerts, 14, "2880"},
                          Case{settings::kSectionRemoteMonitoring, 8, "100000"},
                          Case{settings::kSectionCorrectionTiming, 5, "90.0"},
                          Case{settings::kSectionCorrectionTiming, 1, "7200"},
                          Case{settings::kSectionCorrectionTiming, 3, "5000"},
                          Case{settings::kSectionCorrectionTiming, 2, "1"}}) {
        auto* field = screen->fieldWithTag(c.section, c.tag);
        ASSERT_NE(field, nullptr) << c.tag;
        EXPECT_EQ(field->text().toStdString(), c.shown) << c.tag;
    }
    session::AdxReprimandManager rules;
    rules.reset();
    const auto t = rules.timings();
    EXPECT_EQ(t.requiredQuietGap, 90.0);
    EXPECT_EQ(t.initialInterval, 7200.0);
    EXPECT_EQ(t.numberOfBarks, 5000);
    EXPECT_EQ(t.minimumIntervalBetweenReprimands, 1.0);
}
