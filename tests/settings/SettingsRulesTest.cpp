// The settings screen's rules without widgets: sections and heights, how typed texts become
// stored values, the tag tables, the location decisions, whistle clamps, mood frequencies and
// the playback-order gap.

#include "frame/StoredNumbers.h"
#include "settings/SettingsFieldTable.h"

#include <gtest/gtest.h>
#include <limits>
#include <cmath>

#include <cfloat>
#include <set>

using namespace settings;
using session::LocationAuthorizationStatus;

// Code can index the section table directly by section number because row s holds section s. A
// section inserted or moved without renumbering the rows after it breaks that.
TEST(SettingsRules, SeventeenSectionsEachWithItsHeaderKey) {
    const auto& table = sectionTable();
    std::set<std::string_view> keys;
    for (int s = 0; s < kNumberOfSections; ++s) {
        EXPECT_EQ(table[static_cast<std::size_t>(s)].section, s);
        keys.insert(table[static_cast<std::size_t>(s)].headerKey);
    }
    // The set drops duplicates, so 17 distinct keys means that no two of the seventeen sections
    // share a header text.
    EXPECT_EQ(keys.size(), 17u);
    EXPECT_EQ(table[7].table, "Tessivon");
    EXPECT_EQ(table[14].table, "Tessivon");
    EXPECT_EQ(table[0].headerKey, "RECORDED_COMMANDS_SECTION_HEADER");
    EXPECT_EQ(table[16].headerKey, "SUPPORT_EMAIL_SECTION_HEADER");
}

// With a label 30 high, section 0 comes to 50 without a header view and 38 with one, while
// sections 5 and 16 come to 22, less than the label itself.
TEST(SettingsRules, HeaderHeights) {
    struct Case {
        int section;
        // Empty stands for a section without a label, which is a different case from a label of
        // height 0. The last row expects no header height at all for it, even with a header view.
        std::optional<double> label;
        bool hasHeaderView;
        double expected;
    };
    for (const Case& c : std::vector<Case>{{0, 30.0, false, 50.0},
                                           {0, 30.0, true, 38.0},
                                           {5, 30.0, true, 22.0},
                                           {16, 30.0, false, 22.0},
                                           {3, std::nullopt, true, 0.0}})
        EXPECT_DOUBLE_EQ(headerHeightForSection(c.section, c.label, c.hasHeaderView), c.expected) << c.section;
}

// Each view's y counts from its parent, so the walk has to add up the offsets on the way down. The
// outermost box only holds the others, and its own height never enters the result.
TEST(SettingsRules, ContentHeightIsTheLowestBottomOfNestedViews) {
    EXPECT_DOUBLE_EQ(contentHeight(ViewBox{}), 0.0);
    // The label ends at 10 + 30 = 40. The result is 40 and not 100, the height of the box around
    // it.
    ViewBox oneLabel{{0, 0, 300, 100}, {ViewBox{{0, 10, 100, 30}, {}}}};
    EXPECT_DOUBLE_EQ(contentHeight(oneLabel), 40.0);
    // A nested view at y 10 holding a subview at y 25 of height 10 reaches 45.
    ViewBox nested{{0, 0, 300, 100}, {ViewBox{{0, 10, 100, 5}, {ViewBox{{0, 25, 10, 10}, {}}}}}};
    // The middle view ends at 10 + 5 = 15, but its child reaches 10 + 25 + 10 = 45. A child that
    // sticks out of its parent still counts, so looking at the direct children alone would give
    // 15.
    EXPECT_DOUBLE_EQ(contentHeight(nested), 45.0);
    // The second argument is added below the lowest bottom: 45 + 5 = 50.
    EXPECT_DOUBLE_EQ(contentHeight(nested, 5.0), 50.0);
    // This view ends at -40 + 10 = -30, above the top edge. The height stops at 0 and does not go
    // negative.
    ViewBox above{{0, 0, 300, 100}, {ViewBox{{0, -40, 100, 10}, {}}}};
    EXPECT_DOUBLE_EQ(contentHeight(above), 0.0);
}

TEST(SettingsRules, NumericFieldsByTag) {
    struct Case {
        int tag;
        std::string_view key;
        NumberKind kind;
        int decimals;
        int section;
    };
    for (const Case& c : std::vector<Case>{
             {1, "orlwick.setting.ReprimandInitialInterval", NumberKind::Float, 0, 7},
             {3, "orlwick.setting.ReprimandNumberOfBarks", NumberKind::Integer, 0, 7},
             {5, "orlwick.setting.ReprimandRequiredQuietGap", NumberKind::Float, 1, 7},
             {9, "orlwick.setting.iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval", NumberKind::Float, 0, 12},
             {14, "orlwick.setting.EmailedAlertsPeriodicDispatchInterval", NumberKind::Float, 0, 14},
             {15, "orlwick.setting.EmailedAlertsConsecutiveBarkingDispatchInterval", NumberKind::Float, 0, 14}}) {
        // The lookup answers an unknown tag with null. The assertion ends the test there, before
        // the lines below read through the pointer.
        const NumericField* f = numericField(c.tag);
        ASSERT_NE(f, nullptr) << c.tag;
        EXPECT_EQ(f->key, c.key);
        EXPECT_EQ(f->kind, c.kind);
        EXPECT_EQ(f->decimals, c.decimals);
        EXPECT_EQ(f->section, c.section);
    }
    // Tags 10 to 13 belong to the text fields of the mail server, as TextFieldTagsKeysAndCase
    // shows. If one of them also resolved here, a typed server name would be treated as a number.
    for (int tag : {0, 10, 11, 12, 13, 16})
        EXPECT_EQ(numericField(tag), nullptr) << tag;
}

// Each row types a text into the field with that tag, under the given locale. For a refused row
// the value is only a filler, since the loop compares it for accepted texts alone.
TEST(SettingsRules, NumericTextsParsedRefusedAndRanged) {
    struct Case {
        int tag;
        std::string text;
        std::string locale;
        bool accepted;
        double value;
    };
    // A count drops its fraction and is not rounded: 12.7 becomes 12, not 13. The limit of 9e15
    // lies below 2^53, where a double still holds every whole number, so 9000000000000001 really
    // differs from it and can be refused.
    for (const Case& c : std::vector<Case>{
             {3, "12.7", "en_US", true, 12.0},   // a count is whole
             {5, "12.7", "en_US", true, 12.7},
             {5, "12,7", "de_DE", true, 12.7},   // the owner's decimal comma
             {5, " 3 ", "en_US", true, 3.0},
             {5, "abc", "en_US", false, 0},      // text is not stored as 0
             {5, "12abc", "en_US", false, 0},
             {5, "", "en_US", false, 0},
             {5, "-1", "en_US", false, 0},       // no negative times
             {5, "0", "en_US", true, 0.0},       // a quiet gap may be 0
             {1, "0", "en_US", true, 0.0},
             {2, "0", "en_US", false, 0},        // an interval must be above 0
             {3, "0", "en_US", false, 0},        // a reprimand needs at least one bark
             {3, "1", "en_US", true, 1.0},
             {14, "0", "en_US", false, 0},       // a zero mail interval would flood the owner
             {14, "0.5", "en_US", true, 0.5},
             {15, "-3", "en_US", false, 0},
             {8, "0", "en_US", false, 0},
             // A long time or a large count is the owner's to choose: every field's maximum,
             // included, is the largest its store and readers hold; beyond it the text is refused.
             {1, "99999999", "en_US", true, 99999999.0},
             {1, "1e38", "en_US", true, 1e38},
             {1, "2e38", "en_US", false, 0},
             {3, "1e12", "en_US", true, 1e12},
             {3, "9000000000000000", "en_US", true, 9e15},
             {3, "9000000000000001", "en_US", false, 0},
             {5, "90", "en_US", true, 90.0},
             {14, "2880", "en_US", true, 2880.0},
             {14, "1e36", "en_US", true, 1e36},
             {14, "2e36", "en_US", false, 0},
             {9, "1e300", "en_US", false, 0}}) {
        // The field pointer is used without a null check, so a tag added to this table must be one
        // that numericField knows.
        const NumericEdit e = parseNumericField(*numericField(c.tag), c.text, c.locale);
        EXPECT_EQ(e.accepted, c.accepted) << c.tag << " '" << c.text << "'";
        // Accepted edits are checked by value. Refused ones must carry a refusal text, so there is
        // always something to tell the owner.
        if (c.accepted)
            EXPECT_DOUBLE_EQ(e.value, c.value) << c.tag << " '" << c.text << "'";
        else
            EXPECT_FALSE(e.refusal.empty());
    }
}

// A damaged store may hold any number; what a field shows, and a mood frequency, stays in range.
TEST(SettingsRules, NumbersReadFromADamagedStoreAreClamped) {
    // The loop runs over the whole field table, so a newly added field is held to the same rules
    // without a new row here.
    for (const NumericField& f : numericFields()) {
        EXPECT_GT(f.maximum, f.minimum) << f.tag;
        EXPECT_EQ(clampStoredNumber(f, 1e300), f.maximum) << f.tag;
        // Infinity can come out of a store of doubles as well as a huge finite number, and it has
        // to end at the same upper bound.
        EXPECT_EQ(clampStoredNumber(f, std::numeric_limits<double>::infinity()), f.maximum) << f.tag;
        // Below the range, or not a number: the smallest value the field accepts (an interval
        // that must be above 0 never reads as 0).
        const double lowest = clampStoredNumber(f, -1e30);
        // Every ordered comparison with NaN is false, so a plain minimum and maximum clamp can let
        // it through or return either bound by the order of its arguments. It needs a defined
        // result, which is the lowest value.
        EXPECT_EQ(clampStoredNumber(f, std::nan("")), lowest) << f.tag;
        // An included minimum is itself the lowest value. An excluded one would be refused by the
        // parser, so the clamp has to return something strictly above it.
        if (f.minimumIncluded) {
            EXPECT_EQ(lowest, f.minimum) << f.tag;
        } else {
            EXPECT_GT(lowest, f.minimum) << f.tag;
        }
        // What the field then shows can be typed back as it is.
        EXPECT_TRUE(parseNumericField(f, formatNumber(lowest, f.decimals, "en_US"), "en_US").accepted) << f.tag;
    }
    // A stored number already within the range comes back unchanged.
    EXPECT_EQ(clampStoredNumber(*numericField(3), 15), 15);
    // The extremes of the 64-bit type show that the clamp may only compare. Subtracting a bound
    // from the smallest value would overflow.
    const auto lowest = std::numeric_limits<std::int64_t>::min();
    const auto highest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(clampStoredMoodFrequency(lowest, 300, 2000), 300);
    EXPECT_EQ(clampStoredMoodFrequency(highest, 300, 2000), 2000);
    EXPECT_EQ(clampStoredMoodFrequency(700, 300, 2000), 700);
}

TEST(SettingsRules, NumbersShownInTheOwnersLocale) {
    // Showing a number rounds it to the nearest, 12.6 to 13, whereas typing a fraction into a
    // count field cuts it off.
    EXPECT_EQ(formatNumber(12.6, 0, "en_US"), "13");
    EXPECT_EQ(formatNumber(2.5, 1, "en_US"), "2.5");
    EXPECT_EQ(formatNumber(2.5, 1, "de_DE"), "2,5");
    EXPECT_EQ(formatNumber(12000, 0, "en_US"), "12000"); // no grouping in a field
    // With -1 for the decimals the text takes as many as the number needs: 0.1 keeps one, and 60
    // is shown without a trailing point or zeros.
    EXPECT_EQ(formatNumber(0.1, -1, "de_DE"), "0,1");
    EXPECT_EQ(formatNumber(60, -1, "en_US"), "60");
}

// Recipient fields come in threes from tag 30: address, code, button. Tag 34 is 30 + 3 x 1 + 1,
// the code of recipient 2, and 58 is 30 + 3 x 9 + 1, the code of recipient 10.
TEST(SettingsRules, TextFieldTagsKeysAndCase) {
    struct Case {
        int tag;
        std::string key;
        TextCase textCase;
        int section;
        // Set for the four server fields, tags 10 to 13, whose values decide whether a test send
        // works. Editing the support address or a recipient leaves the test mark alone.
        bool clearsTested;
    };
    for (const Case& c : std::vector<Case>{
             {10, "orlwick.setting.EmailConfig_Server", TextCase::Lower, 13, true},
             {11, "orlwick.setting.EmailConfig_Login", TextCase::Lower, 13, true},
             {12, "orlwick.setting.EmailConfig_Password", TextCase::AsTyped, 13, true},
             {13, "orlwick.setting.EmailConfig_From", TextCase::Lower, 13, true},
             {18, "kSettingName_SupportEmailAddress", TextCase::Lower, 16, false},
             {30, "orlwick.setting.EmailedAlertsEmailAddressNo1", TextCase::Lower, 14, false},
             {33, "orlwick.setting.EmailedAlertsEmailAddressNo2", TextCase::Lower, 14, false},
             {34, "orlwick.setting.EmailedAlertsConfirmationCodeNo2", TextCase::Upper, 14, false},
             {58, "orlwick.setting.EmailedAlertsConfirmationCodeNo10", TextCase::Upper, 14, false}}) {
        auto f = textField(c.tag);
        ASSERT_TRUE(f) << c.tag;
        EXPECT_EQ(f->key, c.key);
        EXPECT_EQ(f->textCase, c.textCase);
        EXPECT_EQ(f->section, c.section);
        EXPECT_EQ(f->clearsTestedState, c.clearsTested);
    }
    // Recipient buttons store nothing; beyond recipient 10 there is no field.
    for (int tag : {32, 35, 59, 60, 14, 19})
        EXPECT_FALSE(textField(tag)) << tag;
    // 35 - 30 = 5, which is one full group of three with 2 left over: the second recipient, third
    // control.
    EXPECT_EQ(recipientTag(35)->number, 2);
    EXPECT_EQ(recipientTag(35)->control, RecipientControl::Button);
    // The argument counts from 0 while the numbers in the keys count from 1, so 4 means the fifth
    // recipient: 30 + 3 x 4 = 42.
    EXPECT_EQ(recipientStartTag(4), 42);
    // Trimming touches only the two ends and leaves the case as typed.
    EXPECT_EQ(trimSpacesAndTabs(" \tMail.Example.COM \t"), "Mail.Example.COM");
    EXPECT_EQ(trimSpacesAndTabs(" \t "), "");
    // The leading space survives, because changing the case does not trim. A caller that wants
    // both has to do both steps.
    EXPECT_EQ(applyCase(" Mail.Example.COM", TextCase::Lower), " mail.example.com");
    EXPECT_EQ(applyCase("ab-cd", TextCase::Upper), "AB-CD");
    EXPECT_EQ(applyCase("PaSs wOrd", TextCase::AsTyped), "PaSs wOrd");
}

TEST(SettingsRules, CheckBoxesExclusivePairsAndRebuilds) {
    // The pairs 1 and 2, and 4 and 5, must name each other in both directions. If only one side
    // did, ticking the other box would leave both ticked.
    EXPECT_EQ(checkBoxField(1)->exclusiveWith, 2);
    EXPECT_EQ(checkBoxField(2)->exclusiveWith, 1);
    EXPECT_EQ(checkBoxField(4)->exclusiveWith, 5);
    EXPECT_EQ(checkBoxField(5)->exclusiveWith, 4);
    // 0 means that the box has no partner.
    EXPECT_EQ(checkBoxField(3)->exclusiveWith, 0);
    // Box 11 affects both mail sections, 13 with the server fields and 14 with the alerts and
    // recipients, so both have to be drawn again.
    EXPECT_EQ(checkBoxField(11)->rebuilds, (std::vector<int>{13, 14}));
    EXPECT_EQ(checkBoxField(15)->key, "kSettingName_LocationMonitoring_Enabled");
    EXPECT_EQ(checkBoxField(16), nullptr);
    // Either way of sending mail is enough on its own. With neither, the alerts box stays locked.
    EXPECT_FALSE(emailAlertsMayBeEnabled(false, false));
    EXPECT_TRUE(emailAlertsMayBeEnabled(true, false));
    EXPECT_TRUE(emailAlertsMayBeEnabled(false, true));
}

// The first table covers what the row shows for a given system state, and the checks after it what
// happens when the owner ticks the box.
TEST(SettingsRules, LocationRowDecisionTable) {
    using S = LocationAuthorizationStatus;
    struct Case {
        bool services;
        S status;
        bool stored;
        std::string_view key;
        // turnOff asks for the stored wish to be cleared. In these rows it is set only where a
        // stored true meets services that are off or a denial; a stored false needs no write.
        bool locked, checked, turnOff;
    };
    // While permission is not determined, the stored tick is kept and shown although the text says
    // monitoring is off. Permission for use in the foreground alone locks the row, as monitoring
    // needs the "always" grant.
    for (const Case& c : std::vector<Case>{
             {false, S::AuthorizedAlways, true, "LOCATION_MONITORING_SERVICES_OFF", true, false, true},
             {true, S::NotDetermined, true, "LOCATION_MONITORING_OFF", false, true, false},
             {true, S::AuthorizedAlways, true, "LOCATION_MONITORING_ON", false, true, false},
             {true, S::AuthorizedAlways, false, "LOCATION_MONITORING_OFF", false, false, false},
             {true, S::AuthorizedWhenInUse, false, "LOCATION_MONITORING_SERVICES_WHEN_IN_USE", true, false, false},
             {true, S::Denied, true, "LOCATION_MONITORING_DENIED_FOR_APP", true, false, true},
             {true, S::Restricted, false, "LOCATION_MONITORING_DENIED_FOR_APP", true, false, false}}) {
        const auto r = locationRowState(c.services, c.status, c.stored);
        EXPECT_EQ(r.textKey, c.key);
        EXPECT_EQ(r.locked, c.locked) << c.key;
        EXPECT_EQ(r.checked, c.checked) << c.key;
        EXPECT_EQ(r.turnStoredValueOff, c.turnOff) << c.key;
    }
    // Only a full grant lets the tick be stored at once. An undecided status leads to a request
    // whatever the first argument is, while foreground permission leads to one only when it is
    // true. A denial is refused.
    EXPECT_EQ(locationTickAction(true, S::AuthorizedAlways), LocationTickAction::Store);
    EXPECT_EQ(locationTickAction(true, S::NotDetermined), LocationTickAction::RequestAuthorisation);
    EXPECT_EQ(locationTickAction(false, S::NotDetermined), LocationTickAction::RequestAuthorisation);
    EXPECT_EQ(locationTickAction(true, S::AuthorizedWhenInUse), LocationTickAction::RequestAuthorisation);
    EXPECT_EQ(locationTickAction(false, S::AuthorizedWhenInUse), LocationTickAction::Refuse);
    EXPECT_EQ(locationTickAction(false, S::AuthorizedAlways), LocationTickAction::Refuse);
    EXPECT_EQ(locationTickAction(true, S::Denied), LocationTickAction::Refuse);

    // The mark is a lock and a globe. 10 shows Asia and Australia, 1 and -1.5 show Europe and
    // Africa, and -5 shows the Americas.
    EXPECT_EQ(lockedLocationMark(10), "\U0001F510 \U0001F30F");
    EXPECT_EQ(lockedLocationMark(1), "\U0001F510 \U0001F30D");
    EXPECT_EQ(lockedLocationMark(-1.5), "\U0001F510 \U0001F30D");
    EXPECT_EQ(lockedLocationMark(-5), "\U0001F510 \U0001F30E");
}

// A whistle number beyond its range is replaced by its nearest bound, which the field shows and
// the store keeps; nothing is refused (the owner is not asked again: the bound shown is the
// answer). A text that is not a number brings back the text from before.
TEST(SettingsRules, WhistleFieldsClampToTheNearestBoundAndRestoreText) {
    // The last digit of a tag gives the kind of field (1 frequency, 2 duration, 3 volume) and the
    // tens digit the whistle it belongs to. Tag 32 is therefore a duration and clamps 61 to 60,
    // just as tag 2 does.
    struct Case {
        int tag;
        std::string text, original, locale;
        std::string shown;
        double stored;
        bool restored, clamped;
        // Rows that leave the rate out run at the normal output rate. Those with 96000 lift the
        // limit set by the rate, so that the fixed bound of 25000 can be seen.
        double outputRate = kWhistleOutputSampleRate;
    };
    // At 48 kHz the top frequency stays below 0.45 of the rate (it would fold back to another
    // pitch); where the rate allows, it is 25000.
    const std::string top = std::to_string(whistleMaximumFrequency());
    const double topF = std::stod(top);
    // Frequencies are whole numbers, so "2.5" brings back 440 and is not clamped to 100. A
    // duration of 0 or less becomes 0.1 but a typed 0.05 is kept, while a volume of 0.05 is raised
    // to 0.1.
    for (const Case& c : std::vector<Case>{
             {1, "99", "440", "en_US", "100", 100, false, true},
             {1, "-5", "440", "en_US", "100", 100, false, true},
             {1, "100", "440", "en_US", "100", 100, false, false},
             {1, "2.5", "440", "en_US", "440", 440, true, false},
             {1, "abc", "440", "en_US", "440", 440, true, false},
             {1, "25001", "440", "en_US", "25000", 25000, false, true, 96000},
             {1, "25000", "440", "en_US", "25000", 25000, false, false, 96000},
             {1, "25001", "440", "en_US", top, topF, false, true},
             {1, "25000", "440", "en_US", top, topF, false, true},
             {1, top, "440", "en_US", top, topF, false, false},
             {2, "0", "1", "en_US", "0.1", 0.1, false, true},
             {2, "-2", "1", "en_US", "0.1", 0.1, false, true},
             {2, "0.05", "1", "en_US", "0.05", 0.05, false, false},
             {2, "60", "1", "en_US", "60", 60, false, false},
             {2, "61", "1", "en_US", "60", 60, false, true},
             {3, "0.1", "5", "en_US", "0.1", 0.1, false, false},
             {3, "0.05", "5", "en_US", "0.1", 0.1, false, true},
             {3, "10", "5", "en_US", "10", 10, false, false},
             {3, "10.5", "5", "en_US", "10", 10, false, true},
             {13, "99999999", "5", "en_US", "10", 10, false, true},
             {21, "25001", "2000", "en_US", top, topF, false, true},
             {22, "2,5", "1", "de_DE", "2,5", 2.5, false, false},
             {22, "0", "1", "de_DE", "0,1", 0.1, false, true},
             {32, "61", "1", "de_DE", "60", 60, false, true},
             {33, "x", "4", "en_US", "4", 4, true, false}}) {
        SCOPED_TRACE(std::to_string(c.tag) + " '" + c.text + "' at " + std::to_string(int(c.outputRate)));
        // The locale serves for reading and for writing: under de_DE a typed "0" comes back as
        // "0,1", which the same field can read again.
        const WhistleEdit e = checkWhistleField(c.tag, c.text, c.original, c.locale, c.outputRate);
        EXPECT_EQ(e.text, c.shown);
        EXPECT_NEAR(e.number, c.stored, 1e-9);
        // Restored and clamped tell two outcomes apart: the old text came back, or a bound took
        // the place of the number. No row expects both.
        EXPECT_EQ(e.restored, c.restored);
        EXPECT_EQ(e.clamped, c.clamped);
    }
    // 0.45 x 48000 is 21600, and the top frequency must stay strictly below it. At 96000 the
    // product is 43200, so the cap of 25000 decides.
    EXPECT_LT(static_cast<double>(whistleMaximumFrequency(48000)), 0.45 * 48000);
    EXPECT_EQ(whistleMaximumFrequency(96000), 25000);
    EXPECT_EQ(whistleKey(1), "WhistleFrequency");
    EXPECT_EQ(whistleKey(22), "triWhistleDuration2");
    EXPECT_EQ(whistleKey(33), "triWhistleVolume3");
    EXPECT_EQ(whistleKey(4), "");
    EXPECT_EQ(whistleKey(40), "");
}

TEST(SettingsRules, MoodFrequenciesTypedAndDragged) {
    EXPECT_EQ(moodField(1)->key, "orlwick.setting.FrequencyDogDisturbed");
    EXPECT_EQ(moodField(5)->legendKey, "DOG_DISTRESSED_LEGEND");
    EXPECT_EQ(moodField(6), nullptr);
    // Both bounds belong to the range.
    EXPECT_EQ(parseMoodFrequency("300", 300, 2000), 300);
    EXPECT_EQ(parseMoodFrequency("2000", 300, 2000), 2000);
    EXPECT_FALSE(parseMoodFrequency("50", 300, 2000));
    EXPECT_FALSE(parseMoodFrequency("abc", 300, 2000)); // reads as 0
    // Leading digits are enough here, and the rest is ignored. The numeric fields are stricter and
    // refuse "12abc".
    EXPECT_EQ(parseMoodFrequency("450Hz", 300, 2000), 450);
    // A refused mood frequency says which bound it passed; a text that is not a number has none.
    struct Refusal {
        const char* text;
        NumericRefusal reason;
        double limit;
    };
    for (const Refusal& r : {Refusal{"50", NumericRefusal::BelowMinimum, 301},
                             Refusal{"5000", NumericRefusal::AboveMaximum, 2000},
                             Refusal{"abc", NumericRefusal::NotANumber, 0}}) {
        // The bounds are fractional on purpose. The limit told to the owner has to be a whole
        // number inside the range, so 300.5 is reported as 301 and 2000.5 as 2000.
        const NumericEdit e = checkMoodFrequency(r.text, 300.5, 2000.5);
        EXPECT_FALSE(e.accepted) << r.text;
        EXPECT_EQ(e.reason, r.reason) << r.text;
        EXPECT_EQ(e.limit, r.limit) << r.text;
    }

    struct Step {
        std::int64_t current;
        double step;
        // Empty means that the drag changes nothing, so there is no new frequency to store.
        std::optional<std::int64_t> next;
    };
    // A step of 0.6 does not move the value, so fractions are cut and not rounded. 305 - 10 = 295
    // stops at 300, and dragging on from 300 then gives no step at all.
    for (const Step& s : std::vector<Step>{{500, 0.6, std::nullopt},
                                           {500, 3.0, 503},
                                           {500, -3.0, 497},
                                           {305, -10, 300},
                                           {300, -10, std::nullopt},
                                           {300, 4, 304},
                                           {1995, 10, 2000},
                                           {2000, 1, std::nullopt}})
        EXPECT_EQ(moodDragStep(s.current, s.step, 300, 2000), s.next) << s.current << " " << s.step;
}

TEST(SettingsRules, PlaybackOrderGapIsHalfTheSpaceLeftAtMostThirty) {
    // 0.7 x 1000 - 10 - 3 x (22 + 3) - 2 x 20 - 100 = 475: capped.
    EXPECT_DOUBLE_EQ(playbackOrderGroupGap(1000, 10, 22, 3, 20, 100), 30.0);
    // 0.7 x 400 - 10 - 75 - 40 - 100 = 55 -> 27.5.
    EXPECT_DOUBLE_EQ(playbackOrderGroupGap(400, 10, 22, 3, 20, 100), 27.5);
    // 140 - 10 - 75 - 40 - 100 = -85, so on a narrow view the gap turns negative. It is capped at
    // the top but not raised to 0, and a caller has to expect that.
    EXPECT_LT(playbackOrderGroupGap(200, 10, 22, 3, 20, 100), 0.0);
}

TEST(SettingsRules, TheLayoutScreenMakesTheTableSpanTheView) {
    using platform::ui::Size;
    // A tablet shows the settings as a sheet of 0.8 by 0.9 of its screen, the table 10 points in
    // from each side; a phone shows them on the whole screen, the table from edge to edge. The
    // minimum screen of the metrics is 480 by 320.
    auto clamp = [](Size s) { return Size{std::max(s.width, 480.0), std::max(s.height, 320.0)}; };
    // For a screen of 1280 by 800 this gives a table of 0.8 x 1280 - 20 = 1004 and a view 0.9 x
    // 800 = 720 high.
    auto tablet = [&](Size s) {
        s = clamp(s);
        return SettingsFrames{0.8 * s.width - 20, 0.9 * s.height};
    };
    auto phone = [&](Size s) {
        s = clamp(s);
        return SettingsFrames{s.width, s.height};
    };
    struct Case {
        const char* name;
        Size view;
        std::function<SettingsFrames(Size)> frames;
        // Left empty, its width is 0 and the exact comparison at the end of the loop is skipped.
        Size screen; // what the tablet's own window is, where the view is its sheet
    };
    for (const Case& c : std::vector<Case>{{"sheet of a 1280 by 800 tablet", {1024, 720}, tablet, {1280, 800}},
                                           {"whole 1280 by 800 tablet window", {1280, 800}, tablet, {}},
                                           {"portrait tablet window", {600, 960}, tablet, {}},
                                           {"phone window", {800, 480}, phone, {}},
                                           {"portrait phone window", {560, 900}, phone, {}}}) {
        // The function works backwards from the view to a screen whose frames fit it. For the
        // whole 1280 by 800 tablet window the table must be 1260 wide, so the screen is about 1600
        // wide, since 0.8 x 1600 - 20 = 1260.
        const Size screen = screenSizeForSettingsView(c.view, c.frames, 320.0);
        // The screen always comes out in landscape, even for a portrait view.
        EXPECT_LE(screen.height, screen.width) << c.name;
        const SettingsFrames f = c.frames(screen);
        EXPECT_NEAR(f.tableWidth, c.view.width - 2 * kTableSideMargin, 1.0) << c.name;
        // A portrait view cannot match in height as well. At 600 by 960 the width asks for a
        // screen of 750, but the height would need about 1067, more than a landscape screen of
        // that width allows.
        if (c.view.width >= c.view.height) {
            EXPECT_NEAR(f.viewHeight, c.view.height, 1.0) << c.name;
        }
        if (c.screen.width > 0) {
            EXPECT_EQ(screen, c.screen) << c.name;
        }
    }
}

// A whistle field stores only numbers the store's readers read as stored, so the value shown is
// the value played: a clamped number too.
TEST(SettingsRules, WhistleFieldsStoreOnlyWhatTheStoreIsReadAs) {
    for (const int tag : {1, 2, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33}) {
        const frame::StoredNumbers::Setting* s = frame::StoredNumbers::setting(whistleKey(tag));
        // Every whistle key must have an entry among the stored numbers. A missing one ends the
        // test here, before the pointer is read.
        ASSERT_NE(s, nullptr) << tag;
        // The texts fall above, below and inside the ranges, depending on the field: 150 is a
        // valid frequency but too large for a duration or a volume.
        for (const char* typed : {"99999", "-5", "0.05", "2", "150"}) {
            const WhistleEdit e = checkWhistleField(tag, typed, "2", "en_US");
            // The comparison is exact. 99999 typed as a volume is clamped to 10, and reading the
            // store must then give 10 again.
            EXPECT_EQ(frame::StoredNumbers::sanitise(*s, e.number), e.number) << tag << " '" << typed << "'";
        }
    }
    // The field and the store each hold an upper frequency limit, and the two must change
    // together. If the store's were lower, a frequency accepted on the screen would be read back
    // as another one.
    EXPECT_EQ(frame::StoredNumbers::setting(whistleKey(1))->maximum, static_cast<double>(whistleMaximumFrequency()));
}
