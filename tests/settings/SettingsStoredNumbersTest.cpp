// Numbers on the settings screen as the rest of the program acts on them: a damaged stored
// number is shown as the correction rules read it, and a typed number beyond a setting's range
// is refused with the limit said.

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
// and the field keeps showing the value in force.
TEST_F(SettingsScreenTest, ANumberBeyondItsLimitIsRefusedWithTheLimitSaid) {
    struct Case {
        int section, tag;
        const char* typed;
        const char* limit;
    };
    store().setInteger(std::string(settings::numericField(3)->key), 4);
    store().setFloat(std::string(settings::numericField(14)->key), 10.0f);
    store().setFloat(std::string(settings::numericField(5)->key), 2.5f);
    open();
    for (const Case& c : {Case{settings::kSectionCorrectionTiming, 3, "5000", "1000"},
                          Case{settings::kSectionEmailAlerts, 14, "2000", "1440"},
                          Case{settings::kSectionCorrectionTiming, 5, "-1", "0"}}) {
        SCOPED_TRACE(c.typed);
        auto* field = screen->fieldWithTag(c.section, c.tag);
        ASSERT_NE(field, nullptr);
        const std::string before = field->text().toStdString();
        type(field, c.typed);
        settle();
        EXPECT_EQ(field->text().toStdString(), before);
        const auto alert = shownAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title().value_or(""), platform::localizedString("NUMBER_NOT_ACCEPTED_ALERT_TITLE"));
        const std::string message = alert->message().value_or("");
        EXPECT_NE(message.find(c.limit), std::string::npos) << message;
        EXPECT_NE(message.find(before), std::string::npos) << message;
        dismissAlerts();
    }
    // A number within the range is stored without a word.
    type(screen->fieldWithTag(settings::kSectionCorrectionTiming, 3), "7");
    settle();
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_EQ(store().integerForKey(std::string(settings::numericField(3)->key)), 7);
}
