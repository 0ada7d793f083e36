// Alert themes: their defaults, copies that share nothing but colours and fonts, the default
// theme, and what an alert does with a theme.

#include "AlertTestSupport.h"

#include "interface/AlertButton.h"
#include "interface/AlertPanel.h"
#include "interface/DLAVAlertViewTheme.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Screen.h"

using interface::DLAVAlertView;
using interface::DLAVAlertViewButtonTheme;
using interface::DLAVAlertViewTheme;

namespace {

// Adds nothing to AlertFixture but the suite name for the tests below.
class ThemeTest : public kittest::AlertFixture {};

TEST_F(ThemeTest, DefaultsAreTheLightGreyPanelWithBlueButtons) {
    auto t = DLAVAlertViewTheme::theme();
    EXPECT_EQ(t->backgroundColor, QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    EXPECT_EQ(t->cornerRadius, 8);
    // Black at 15 percent opacity, so the line darkens whatever lies beneath it.
    EXPECT_EQ(t->lineColor, QColor::fromRgbF(0, 0, 0, 0.15f));
    EXPECT_EQ(t->titleMargins, (interface::DLAVAlertViewMargins{18, 15, 10, 10}));
    // Margins may be negative; code that uses them cannot take zero as the lowest value.
    EXPECT_EQ(t->messageMargins.top, -5);
    EXPECT_TRUE(t->titleFont.bold());
    EXPECT_EQ(platform::ui::Fonts::pointSize(t->messageFont), 15);
    EXPECT_EQ(t->textFieldTheme()->height, 33);
    EXPECT_EQ(t->textFieldTheme()->borderStyle, 3);
    EXPECT_EQ(t->buttonTheme()->height, 44);
    EXPECT_TRUE(t->primaryButtonTheme()->font.bold());
    EXPECT_FALSE(t->otherButtonTheme()->font.bold());
    EXPECT_EQ(t->otherButtonTheme()->textColor, QColor::fromHsvF(0.61f, 0.92f, 0.97f));
    // The highlight colours are optional, hence the dereference: the default button theme has to
    // set this one.
    EXPECT_EQ(*t->buttonTheme()->highlightBackgroundColor, QColor::fromRgbF(0, 0, 0, 0.1f));

    // The separator is one device pixel.
    auto saved = platform::ui::Screen::current();
    // The width is worked out when a theme is made, so each scale needs a new theme: 2.0 gives 0.5
    // and 3.0 gives a third of a point.
    for (double scale : {2.0, 3.0}) {
        auto d = saved;
        d.scale = scale;
        platform::ui::Screen::setCurrent(d);
        EXPECT_DOUBLE_EQ(DLAVAlertViewTheme::theme()->lineWidth, 1.0 / scale);
    }
    // The current screen is shared by the whole process, so the saved one goes back for the tests
    // that follow.
    platform::ui::Screen::setCurrent(saved);
}

TEST_F(ThemeTest, CopiesAreEqualButSeparate) {
    auto t = DLAVAlertViewTheme::theme();
    auto shared = DLAVAlertViewButtonTheme::theme();
    // Stores the object itself, without a copy, and in all three places at once: button, primary
    // and other.
    t->setButtonTheme(shared);
    EXPECT_EQ(t->buttonTheme(), shared);
    EXPECT_EQ(t->primaryButtonTheme(), shared);
    EXPECT_EQ(t->otherButtonTheme(), shared);

    // The copy is deep: each button theme and the text field theme become objects of their own.
    // hasSameValues compares contents, not identity, so the two still count as equal.
    auto c = t->copy();
    EXPECT_TRUE(c->hasSameValues(*t));
    // One object in the original, three in the copy, none of them the original's.
    EXPECT_NE(c->buttonTheme(), shared);
    EXPECT_NE(c->buttonTheme(), c->primaryButtonTheme());
    EXPECT_NE(c->textFieldTheme(), t->textFieldTheme());
    // Were the button theme still shared, the original would read 50 here and not its 44.
    c->primaryButtonTheme()->height = 50;
    EXPECT_EQ(shared->height, 44);

    // A later primary theme is stored as a copy and separates from the others.
    t->setPrimaryButtonTheme(shared);
    EXPECT_NE(t->primaryButtonTheme(), shared);
    EXPECT_EQ(t->otherButtonTheme(), shared);
}

TEST_F(ThemeTest, TheDefaultThemeAndAlertsKeepTheirOwnCopies) {
    auto mine = DLAVAlertViewTheme::theme();
    mine->cornerRadius = 3;
    // Keeps a copy of what it is given, so the later 30 never reaches the default, which stays at
    // 3. Reading the default hands out a copy as well.
    DLAVAlertView::setDefaultTheme(mine);
    mine->cornerRadius = 30; // changed after it was given
    auto taken = DLAVAlertViewTheme::defaultTheme();
    EXPECT_EQ(taken->cornerRadius, 3);
    taken->cornerRadius = 40; // changing what was taken leaves the default alone
    EXPECT_EQ(DLAVAlertViewTheme::defaultTheme()->cornerRadius, 3);

    auto alert = DLAVAlertView::create("Look", "", nullptr, "OK", {});
    EXPECT_EQ(alert->theme()->cornerRadius, 3); // new alerts start from the default
    // The default outlives this test. Fresh values go back in, or alerts of later tests would
    // start with a corner radius of 3.
    DLAVAlertView::setDefaultTheme(DLAVAlertViewTheme::theme());

    auto given = DLAVAlertViewTheme::theme();
    given->backgroundColor = Qt::yellow;
    // A theme from outside is copied as it is applied: the alert stays yellow when the caller's
    // object turns red.
    alert->applyTheme(given);
    given->backgroundColor = Qt::red;
    EXPECT_EQ(alert->theme()->backgroundColor, QColor(Qt::yellow));
    EXPECT_NE(alert->theme(), given);
    // Its own theme is applied again as it is, without a copy.
    auto own = alert->theme();
    // This changes the alert's live theme object. Applying it then carries the 12 to the panel,
    // and own must still be the alert's theme afterwards.
    own->cornerRadius = 12;
    alert->applyTheme(own);
    EXPECT_EQ(alert->theme(), own);
    EXPECT_EQ(static_cast<interface::AlertPanel*>(alert->view())->cornerRadius(), 12);
}

TEST_F(ThemeTest, MissingColoursFallBackAsTheRulesSay) {
    auto alert = DLAVAlertView::create("Title", "", nullptr, "OK", {});
    auto* panel = static_cast<interface::AlertPanel*>(alert->view());
    EXPECT_EQ(panel->titleBandColour(), alert->theme()->backgroundColor);

    auto bt = DLAVAlertViewButtonTheme::theme();
    bt->textColor = Qt::darkGreen;
    // Both colours are optional. Emptied, they leave the button to derive them from textColor: the
    // disabled one is that colour at an alpha of 0.3, the highlighted one is that colour
    // unchanged.
    bt->disabledTextColor.reset();
    bt->highlightTextColor.reset();
    // No other titles were given to create, so index 0 is the OK button.
    alert->setCustomButtonTheme(bt, 0);
    auto* button = static_cast<interface::AlertButton*>(alert->buttonAtIndex(0));
    button->setEnabled(false);
    QColor faded(Qt::darkGreen);
    faded.setAlphaF(0.3f);
    EXPECT_EQ(button->titleColour(), faded);
    // Enabled again first, so that the pressed state alone decides the colour.
    button->setEnabled(true);
    button->setDown(true);
    EXPECT_EQ(button->titleColour(), QColor(Qt::darkGreen));
}

TEST_F(ThemeTest, HudStyleChangesOnlyThePanelColours) {
    auto t = DLAVAlertViewTheme::theme();
    // Has to be a copy, as the adjustment below changes t in place.
    auto before = t->copy();
    t->adjustPropertiesForStyleHUD();
    EXPECT_EQ(t->backgroundColor, QColor::fromRgbF(0, 0, 0, 0.65f));
    EXPECT_EQ(t->titleColor, QColor(Qt::white));
    // With these four colours put back, comparing the whole theme shows that the adjustment
    // touched nothing else. A fifth changed value would make the last check fail.
    t->backgroundColor = before->backgroundColor;
    t->lineColor = before->lineColor;
    t->titleColor = before->titleColor;
    t->messageColor = before->messageColor;
    EXPECT_TRUE(t->hasSameValues(*before));
}

} // namespace
