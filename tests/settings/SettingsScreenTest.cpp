// The settings screen on the offscreen platform: its table, the editing handlers by tag,
// the location row, the whistle and mood rows and closing with Done.

#include "SettingsTestSupport.h"

#include "frame/SettingsKeys.h"
#include "interface/SCO_CheckBox.h"
#include "platform/ui/NavigationBar.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/KeyboardNotifications.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>

using namespace settingstest;
using settings::SettingsViewController;
namespace keys = settings_keys;
using S = session::LocationAuthorizationStatus;

namespace {

// Copies the key into a std::string: the store's calls here are given one, and a string_view does
// not convert to it implicitly.
std::string k(std::string_view key) {
    return std::string(key);
}

} // namespace

TEST_F(SettingsScreenTest, EveryRowIsBuiltOnceAndMeasuredFromItsContent) {
    open();
    for (int s = 0; s < settings::kNumberOfSections; ++s) {
        // Read before cellForRowInSection() is called, so a null here means that opening the
        // screen alone did not build the row. The assert also guards cell->contentView() below.
        settings::SettingsCell* cell = screen->cachedCell(s);
        ASSERT_NE(cell, nullptr) << s;
        // Measuring built the row; asking for it again gives the same object.
        EXPECT_EQ(screen->cellForRowInSection(s), cell) << s;
        EXPECT_EQ(screen->settingsTableView()->shownCell(s), cell) << s;
        const double h = screen->heightForRowInSection(s);
        EXPECT_GT(h, 0.0) << s;
        // The row is its content plus 2 points, so content measuring 80 gives a row of 82.
        EXPECT_DOUBLE_EQ(h, SettingsViewController::getViewContentHeight(cell->contentView(), 0) + 2.0) << s;
        EXPECT_FALSE(screen->titleForHeaderInSection(s).isEmpty()) << s;
    }
    // Another layout pass keeps the bar, the table and the rows.
    auto* table = screen->settingsTableView();
    // The pointers are taken before the second layout pass and compared after it. A bar, table or
    // row that was built anew would show up as a different object even if it looked the same.
    auto* bar = screen->navigationBar();
    auto* whistleRow = screen->cachedCell(settings::kSectionWhistle);
    screen->viewWillLayoutSubviews();
    EXPECT_EQ(screen->settingsTableView(), table);
    EXPECT_EQ(screen->navigationBar(), bar);
    EXPECT_EQ(screen->cachedCell(settings::kSectionWhistle), whistleRow);
}

TEST_F(SettingsScreenTest, AKeyboardInsetsTheTableByItsShorterSide) {
    open();
    // Of 1024 by 352 the inset is the smaller number, so the result does not depend on which side
    // is given first.
    screen->receiveKeyboardWillShow(1024, 352);
    EXPECT_DOUBLE_EQ(screen->settingsTableView()->bottomInset(), 352.0);
    screen->receiveKeyboardWillHide();
    EXPECT_DOUBLE_EQ(screen->settingsTableView()->bottomInset(), 0.0);

    // The keyboard's first show, as the notification brings it: it begins from nothing.
    platform::ui::KeyboardFrameChange change;
    // The begin frame has no size, so the inset can only come from the end frame: its top at 416
    // plus its height of 352 reaches 768, the bottom of the screen, and the shorter of 1024 and
    // 352 is 352.
    change.beginFrame = {0, 768, 0, 0};
    change.endFrame = {0, 416, 1024, 352};
    // Posting goes through the notification center, so this also needs the screen to be
    // subscribed, which the direct calls above do not. The inset is checked with no settle()
    // between, so it must be in place when post() returns.
    platform::NotificationCenter::defaultCenter().post(std::string(platform::ui::kKeyboardDidShowNotification),
                                                       change);
    EXPECT_DOUBLE_EQ(screen->settingsTableView()->bottomInset(), 352.0);
}

TEST_F(SettingsScreenTest, DoneStoresTheEditInProgressThenResetsTheManagersInOrder) {
    open();
    RecordingOpener opener(events);
    screen->setDelegate(&opener);
    auto* field = screen->fieldWithTag(settings::kSectionCorrectionTiming, 5);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Qt sends focus events only within an active window, so setFocus() may not open the edit
    // here. The event is then sent by hand, but only if needed, so that the edit does not begin
    // twice.
    if (!field->isEditing()) {
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(field, &in);
    }
    field->setText("7.5");
    // The managers read the store back at their reset: the typed value must be there by then.
    float seenAtReset = -1;
    // The hook reads the store during the reprimand manager's reset. Reading it only after Done
    // would also pass if the value were stored too late. The starting -1 makes the check fail if
    // the hook never runs.
    atReprimandReset = [&] { seenAtReset = store().floatForKey(k(keys::kSetting_ReprimandRequiredQuietGap)); };
    // The list is compared whole below, so whatever was recorded up to here has to go.
    events.clear();
    screen->doneButtonClicked();
    EXPECT_FLOAT_EQ(seenAtReset, 7.5f);
    // Comparing the whole list fixes the order as well as the count: "completed" may come only
    // after all three resets.
    EXPECT_EQ(events, (std::vector<std::string>{"reset reprimand manager", "reset remote monitoring manager",
                                                "reset e-mail alert manager", "completed"}));
}

// With no delegate set there is nobody to be told of completion, so just the three resets remain.
// The events are not cleared after open(), so an entry recorded while opening would break the
// count too.
TEST_F(SettingsScreenTest, DoneWithoutAnOpenerResetsAndStaysOpen) {
    open();
    screen->doneButtonClicked();
    EXPECT_EQ(events.size(), 3u);
    EXPECT_TRUE(screen->isVisible());
}

TEST_F(SettingsScreenTest, NumericFieldsStoreByTagAndRefuseBadInput) {
    open();
    // Looks the field up at each use instead of holding a pointer, so a row built anew between two
    // edits does no harm.
    auto field = [&](int section, int tag) { return screen->fieldWithTag(section, tag); };
    // The bark count is a whole number and is cut, not rounded: 12.7 becomes 12 in the store and
    // in the field, where rounding would give 13. The quiet gap below keeps the same 12.7 as it
    // is.
    type(field(7, 3), "12.7");
    EXPECT_EQ(store().integerForKey(k(keys::kSetting_ReprimandNumberOfBarks)), 12);
    EXPECT_EQ(field(7, 3)->text().toStdString(), "12");
    type(field(7, 5), "12.7");
    EXPECT_FLOAT_EQ(store().floatForKey(k(keys::kSetting_ReprimandRequiredQuietGap)), 12.7f);

    // Letters are refused: the stored value stays and is shown again.
    type(field(7, 5), "abc");
    EXPECT_FLOAT_EQ(store().floatForKey(k(keys::kSetting_ReprimandRequiredQuietGap)), 12.7f);
    EXPECT_EQ(field(7, 5)->text().toStdString(), "12.7");
    // A zero mail interval would flood the owner with mail.
    const float before = store().floatForKey(k(keys::kSetting_EmailedAlertsPeriodicDispatchInterval));
    // The check is skipped when the row has no such field.
    auto* mailInterval = screen->fieldWithTag(settings::kSectionEmailAlerts, 14);
    if (mailInterval) {
        type(mailInterval, "0");
        EXPECT_FLOAT_EQ(store().floatForKey(k(keys::kSetting_EmailedAlertsPeriodicDispatchInterval)), before);
    }
    // A valid 15 goes in first, so that the refused 0 has a known value to leave behind.
    type(field(12, 8), "15");
    type(field(12, 8), "0");
    EXPECT_FLOAT_EQ(store().floatForKey(k(keys::kSetting_iCloudRemoteMonitoringPeriodicUpdateInterval)), 15.0f);
    // Zero is refused for the bark count as well; the 12 expected is the one left by the first
    // edit of this test.
    type(field(7, 3), "0");
    EXPECT_EQ(store().integerForKey(k(keys::kSetting_ReprimandNumberOfBarks)), 12);
}

TEST_F(SettingsScreenTest, NumbersFollowTheOwnersDecimalComma) {
    // Stored before open(), because the first check reads the text the field was built with.
    store().setFloat(k(keys::kSetting_ReprimandIntervalForBarks), 2.5f);
    open({1024, 768}, "de_DE");
    auto* field = screen->fieldWithTag(7, 4);
    EXPECT_EQ(field->text().toStdString(), "2,5");
    type(field, "3,25");
    EXPECT_FLOAT_EQ(store().floatForKey(k(keys::kSetting_ReprimandIntervalForBarks)), 3.25f);
    // The field shows one decimal while the store keeps what was typed: 3,25 is stored as 3.25 and
    // shown as 3,3.
    EXPECT_EQ(field->text().toStdString(), "3,3");
}

TEST_F(SettingsScreenTest, TheSupportAddressIsTrimmedLowerCasedCheckedOrRemoved) {
    open();
    auto* field = screen->fieldWithTag(settings::kSectionSupportEmail, settings::kTagSupportEmail);
    ASSERT_NE(field, nullptr);
    type(field, "  Owner@Example.COM \t");
    EXPECT_EQ(store().stringForKey("kSettingName_SupportEmailAddress"), "owner@example.com");
    EXPECT_EQ(field->text().toStdString(), "owner@example.com");
    EXPECT_EQ(field->palette().color(QPalette::Base), QColor(Qt::white));
    // An address that fails the check turns the field red; the valid one before it left the field
    // white.
    type(field, "not an address");
    EXPECT_EQ(field->palette().color(QPalette::Base), QColor(Qt::red));
    // Blanks alone trim to nothing, which removes the key instead of storing an empty string,
    // hence hasKey() and not a comparison of the text.
    type(field, "   ");
    EXPECT_FALSE(store().hasKey("kSettingName_SupportEmailAddress"));
}

TEST_F(SettingsScreenTest, ExclusiveWhistleBoxes) {
    open();
    auto* before = screen->checkBoxWithTag(4, 1);
    auto* beforeTri = screen->checkBoxWithTag(4, 2);
    ASSERT_TRUE(before && beforeTri);
    // The tri-tone box is switched on first, so that the click on the plain whistle has something
    // to switch off.
    beforeTri->click();
    EXPECT_TRUE(store().boolForKey(k(keys::kSetting_BeforeTritoneWhistleEnabled)));
    before->click();
    EXPECT_TRUE(store().boolForKey(k(keys::kSetting_BeforeWhistleEnabled)));
    EXPECT_FALSE(store().boolForKey(k(keys::kSetting_BeforeTritoneWhistleEnabled)));
    EXPECT_FALSE(beforeTri->isChecked());
    // The box unchecked by the rule shows it, not only holds it.
    EXPECT_EQ(beforeTri->text(), interface::SCO_CheckBox::uncheckedGlyph(beforeTri->isRadioButtons(),
                                                                         beforeTri->isTickBox()));
    // A second click switches the box off and does not bring its partner back: at most one of the
    // pair is on, and none is allowed.
    before->click();
    EXPECT_FALSE(store().boolForKey(k(keys::kSetting_BeforeWhistleEnabled)));
    EXPECT_FALSE(store().boolForKey(k(keys::kSetting_BeforeTritoneWhistleEnabled)));
    // Without recordings the reprimand and praise boxes are locks.
    EXPECT_EQ(screen->checkBoxWithTag(4, 3), nullptr);
    // The lock is a QLabel under the same tag as the box, so controlWithTag() finds it while
    // checkBoxWithTag() gives null.
    EXPECT_NE(qobject_cast<QLabel*>(screen->controlWithTag(4, 3)), nullptr);
    screen->checkBoxWithTag(5, 8)->click();
    EXPECT_TRUE(store().boolForKey(k(keys::kSetting_colorAudioAnalysis)));
}

TEST_F(SettingsScreenTest, BoxesBuiltFromTheStoreShowItsState) {
    // Ties a box to the key it shows. The same table fills the store before the screen opens and
    // checks the boxes afterwards.
    struct Case {
        int section, tag;
        std::string_view key;
    };
    // Tags 1 and 5 are one box from before the commands and one from after them, since tags 1 and
    // 2 exclude each other and could not both stay on.
    const std::vector<Case> cases{{settings::kSectionPlaybackOrder, 1, keys::kSetting_BeforeWhistleEnabled},
                                  {settings::kSectionPlaybackOrder, 5, keys::kSetting_AfterTritoneWhistleEnabled},
                                  {settings::kSectionBoostRecordedCommands, 7,
                                   keys::kSetting_boostVolumeOfReprimandAndPraiseCommands},
                                  {settings::kSectionColorAudioAnalysis, 8, keys::kSetting_colorAudioAnalysis}};
    for (const Case& c : cases)
        store().setBool(k(c.key), true);
    open();
    for (const Case& c : cases) {
        auto* box = screen->checkBoxWithTag(c.section, c.tag);
        ASSERT_NE(box, nullptr) << c.key;
        EXPECT_TRUE(box->isChecked()) << c.key;
        // The glyph is checked apart from isChecked(), as a box can hold the state without drawing
        // it. The box's own style flags choose which glyph to expect.
        EXPECT_EQ(box->text(), interface::SCO_CheckBox::checkedGlyph(box->isRadioButtons(), box->isTickBox())) << c.key;
    }
    // An unset one shows the empty box.
    auto* after = screen->checkBoxWithTag(settings::kSectionPlaybackOrder, 4);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->text(), interface::SCO_CheckBox::uncheckedGlyph(after->isRadioButtons(), after->isTickBox()));
}

TEST_F(SettingsScreenTest, LocationRowFollowsTheServiceAndTheAnswer) {
    // Services go off before the screen opens, with tracking stored as on, so it is the opening
    // itself that has to clear the stored flag.
    location->setLocationServicesEnabled(false);
    store().setBool(k(keys::kSettingName_LocationMonitoring_Enabled), true);
    open();
    // Services off: a lock in place of the box, and tracking cannot stay on.
    EXPECT_EQ(screen->checkBoxWithTag(8, 15), nullptr);
    EXPECT_FALSE(store().boolForKey(k(keys::kSettingName_LocationMonitoring_Enabled)));

    location->setLocationServicesEnabled(true);
    location->setAuthorizationStatus(S::NotDetermined);
    location->setAuthorizationAnswer(S::AuthorizedAlways);
    // The changes above are made on the location service, not on the screen; the row is rebuilt
    // here to take them up, and the box is looked up only afterwards.
    screen->rebuildSection(8);
    settle();
    auto* box = screen->checkBoxWithTag(8, 15);
    ASSERT_NE(box, nullptr);
    box->click();
    // One click makes one request. The store is read only after settle(), which gives the answer
    // time to arrive.
    EXPECT_EQ(location->authorizationRequestCount(), 1);
    settle();
    EXPECT_TRUE(store().boolForKey(k(keys::kSettingName_LocationMonitoring_Enabled)));
    // The box is looked up again instead of reusing the earlier pointer, because the row may have
    // been built anew after the answer.
    ASSERT_NE(screen->checkBoxWithTag(8, 15), nullptr);
    EXPECT_TRUE(screen->checkBoxWithTag(8, 15)->isChecked());

    screen->checkBoxWithTag(8, 15)->click();
    settle();
    EXPECT_FALSE(store().boolForKey(k(keys::kSettingName_LocationMonitoring_Enabled)));
}

TEST_F(SettingsScreenTest, LockedLocationShowsTheGlobeOfTheTimeZone) {
    // The status and the hour offset are both set before open(), so the row is built locked and
    // with this time zone from the start.
    location->setAuthorizationStatus(S::Denied);
    hoursFromGMT = 10;
    open();
    bool found = false;
    // The label is searched for by its text: the closed lock with key, then the globe showing Asia
    // and Australia, which is the one expected for 10 hours ahead of GMT.
    for (auto* label : screen->cachedCell(8)->contentView()->findChildren<QLabel*>())
        if (label->text() == QString::fromUtf8("\U0001F510 \U0001F30F"))
            found = true;
    EXPECT_TRUE(found);
}

TEST_F(SettingsScreenTest, WhistleFieldsClampToTheirRangeAndStoreTheirOwnKey) {
    store().setInteger("WhistleFrequency", 440);
    open();
    auto* freq = screen->fieldWithTag(settings::kSectionWhistle, 1);
    ASSERT_NE(freq, nullptr);
    // A number below the range is raised to its lower end, 99 to 100, and the field shows the
    // corrected value.
    type(freq, "99");
    EXPECT_EQ(freq->text().toStdString(), "100");
    EXPECT_EQ(store().integerForKey("WhistleFrequency"), 100);
    type(freq, "440");
    EXPECT_EQ(store().integerForKey("WhistleFrequency"), 440);
    // A fraction is refused, not clamped: clamping 2.5 would give 100, but the field returns to
    // the stored 440.
    type(freq, "2.5");
    EXPECT_EQ(freq->text().toStdString(), "440");
    EXPECT_EQ(store().integerForKey("WhistleFrequency"), 440);
    // Tag 22 is the second tone's duration. The other two durations are read beforehand to show
    // that the edit reaches triWhistleDuration2 alone.
    auto* toneDuration = screen->fieldWithTag(settings::kSectionTritoneWhistle, 22);
    ASSERT_NE(toneDuration, nullptr);
    const float d1 = store().floatForKey("triWhistleDuration1");
    const float d3 = store().floatForKey("triWhistleDuration3");
    type(toneDuration, "61");
    EXPECT_EQ(toneDuration->text().toStdString(), "60");
    EXPECT_FLOAT_EQ(store().floatForKey("triWhistleDuration2"), 60.0f);
    EXPECT_FLOAT_EQ(store().floatForKey("triWhistleDuration1"), d1);
    EXPECT_FLOAT_EQ(store().floatForKey("triWhistleDuration3"), d3);
}

TEST_F(SettingsScreenTest, MoodFrequenciesTypedAndDraggedBehindThePadlock) {
    store().setInteger(k(keys::kSetting_FrequencyDogPlaying), 800);
    open();
    auto* field = screen->fieldWithTag(settings::kSectionMoodFrequencies, 2);
    ASSERT_NE(field, nullptr);
    // Unlike the whistle fields, a mood field does not clamp: 50 turns it red and the stored 800
    // stays. The valid 900 then clears the red.
    type(field, "50");
    EXPECT_EQ(field->palette().color(QPalette::Base), QColor(Qt::red));
    EXPECT_EQ(store().integerForKey(k(keys::kSetting_FrequencyDogPlaying)), 800);
    type(field, "900");
    EXPECT_EQ(field->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(store().integerForKey(k(keys::kSetting_FrequencyDogPlaying)), 900);

    QLabel* label = screen->moodLabel(2);
    ASSERT_NE(label, nullptr);
    // Two points inside the label's top left corner, so that the drag begins on this mood's
    // legend.
    const platform::ui::Point on{label->x() + 2.0, label->y() + 2.0};
    using P = SettingsViewController::PanState;
    // Closed padlock: dragging changes nothing.
    screen->handlePanGesture(P::Began, on, {0, 0});
    screen->handlePanGesture(P::Changed, on, {40, 0});
    screen->handlePanGesture(P::Ended, on, {40, 0});
    EXPECT_EQ(field->text().toStdString(), "900");

    screen->actionUnlockMoodFrequenciesPan();
    EXPECT_TRUE(screen->isMoodPanUnlocked());
    screen->handlePanGesture(P::Began, on, {0, 0});
    screen->handlePanGesture(P::Changed, on, {25, 0});
    // The offset counts from the start of the drag and its fraction is dropped: 900 plus 25.6
    // gives 925. Adding up the steps would give 950, and rounding would give 926.
    screen->handlePanGesture(P::Changed, on, {25.6, 0});
    screen->handlePanGesture(P::Ended, on, {25.6, 0});
    EXPECT_EQ(field->text().toStdString(), "925");
    EXPECT_EQ(store().integerForKey(k(keys::kSetting_FrequencyDogPlaying)), 925);

    // A drag that starts away from every legend moves no mood, not even the last one.
    screen->handlePanGesture(P::Began, {1, 1000}, {0, 0});
    // If the mood of the previous drag were still selected, these 30 points would move it from 925
    // to 955.
    screen->handlePanGesture(P::Changed, {1, 1000}, {30, 0});
    screen->handlePanGesture(P::Ended, {1, 1000}, {30, 0});
    EXPECT_EQ(field->text().toStdString(), "925");
    screen->actionLockMoodFrequenciesPan();
    EXPECT_FALSE(screen->isMoodPanUnlocked());
}
