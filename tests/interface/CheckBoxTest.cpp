// The check box: its three looks, taps that toggle and tell, and state set from code that
// tells nothing but Qt's own toggled().

#include "KitTestSupport.h"

#include "interface/SCO_CheckBox.h"

#include <QImage>
#include <cmath>

using interface::SCO_CheckBox;

namespace {

struct Look {
    const char* name;
    bool radio, tick;
    const char* checked;
    const char* unchecked;
};

TEST(CheckBoxTest, ThreeLooksAndTheRadioLookWins) {
    kittest::ensureApplication();
    const std::vector<Look> looks{
        {"plain box", false, false, "\U0001F533", "\u25FB\uFE0F"},
        {"tick box", false, true, "\u2611\uFE0F", "\u25AB\uFE0F"},
        {"radio button", true, false, "\U0001F518", "\u26AA\uFE0F"},
        {"both: radio", true, true, "\U0001F518", "\u26AA\uFE0F"},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        SCO_CheckBox box({0, 0, 22, 22});
        box.setIsRadioButtons(look.radio);
        box.setIsTickBox(look.tick);
        EXPECT_EQ(box.text(), QString::fromUtf8(look.unchecked));
        box.setChecked(true);
        EXPECT_EQ(box.text(), QString::fromUtf8(look.checked));
    }
    // A new look redraws the current state at once.
    SCO_CheckBox box({0, 0, 22, 22});
    box.setChecked(true);
    box.setIsRadioButtons(true);
    EXPECT_EQ(box.text(), QString::fromUtf8("\U0001F518"));
}

TEST(CheckBoxTest, OnlyATapSendsValueChanged) {
    kittest::ensureApplication();
    SCO_CheckBox box({0, 0, 22, 22});
    int changed = 0;
    std::vector<bool> toggles;
    QObject::connect(&box, &SCO_CheckBox::valueChanged, [&] {
        ++changed;
        // The glyph already shows the new state when the report arrives.
        EXPECT_EQ(box.text(), box.isChecked() ? QString::fromUtf8("\U0001F533") : QString::fromUtf8("\u25FB\uFE0F"));
    });
    QObject::connect(&box, &QAbstractButton::toggled, [&](bool on) { toggles.push_back(on); });
    EXPECT_TRUE(box.isCheckable());
    EXPECT_FALSE(box.isChecked());
    EXPECT_TRUE(box.allowUncheck());
    box.click();
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(box.text(), QString::fromUtf8("\U0001F533"));
    EXPECT_EQ(changed, 1);
    box.setChecked(false); // from code: no valueChanged, but Qt's toggled and a redraw
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(box.text(), QString::fromUtf8("\u25FB\uFE0F"));
    box.click();
    box.setAllowUncheck(false);
    box.click(); // checked and may not uncheck: nothing
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(toggles, (std::vector<bool>{true, false, true}));
}

TEST(CheckBoxTest, TheGlyphScalesWithTheBox) {
    kittest::ensureApplication();
    // ceil(30 x 0.8) = 24 sixteenths of the 17-point headline: ceil(25.5) = 26 points.
    SCO_CheckBox box({0, 0, 30, 30});
    EXPECT_EQ(box.font().pixelSize(), 26);
}

// A ticked box showed a filled square with no tick (the font's emoji): the box is drawn, light
// inside, with a dark tick through the tick's corner when checked and none when not.
TEST(CheckBoxTest, ACheckedBoxShowsATickInALightBox) {
    kittest::ensureApplication();
    for (const bool tickLook : {false, true}) {
        SCOPED_TRACE(tickLook ? "tick box" : "plain box");
        SCO_CheckBox box({0, 0, 40, 40});
        box.setIsTickBox(tickLook);
        box.setFocusPolicy(Qt::NoFocus);
        // The box's square: 80 % of the side, at the left, centred up and down.
        const double side = std::floor(40 * 0.8);
        const auto at = [&](const QImage& image, double x, double y) {
            return qGray(image.pixel(static_cast<int>(1 + x * (side - 1)), static_cast<int>((40 - side) / 2 + y * (side - 1))));
        };
        box.setChecked(false);
        const QImage unchecked = box.grab().toImage();
        box.setChecked(true);
        const QImage checked = box.grab().toImage();
        const double cornerX = SCO_CheckBox::kTick[1][0], cornerY = SCO_CheckBox::kTick[1][1];
        EXPECT_LT(at(checked, cornerX, cornerY), 100) << "the tick's corner is dark";
        EXPECT_GT(at(unchecked, cornerX, cornerY), 200) << "no tick unchecked";
        // Off the tick, inside the box: light in both states (not a filled square).
        for (const QImage* image : {&checked, &unchecked}) {
            EXPECT_GT(at(*image, 0.75, 0.75), 200);
            EXPECT_GT(at(*image, 0.30, 0.25), 200);
        }
    }
}

} // namespace
