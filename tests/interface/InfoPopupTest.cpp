// The information pop-up laying out a bulletin, its Done button and taps, and the info button
// choosing between the light panel and the pop-up; reading the rich text of help files.

#include "AlertTestSupport.h"

#include "interface/AttributedText.h"
#include "interface/RtfReader.h"
#include "interface/SCOModalViewControllerDelegate.h"
#include "interface/SCO_InfoButton.h"
#include "interface/SCO_InfoViewController.h"
#include "platform/Localization.h"
#include "platform/Resources.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <fstream>

using interface::SCO_InfoButton;
using interface::SCO_InfoViewController;
using platform::ui::Rect;

namespace {

// Records what the pop-up and the info button report, without acting on it. As it never dismisses
// anything, a pop-up stays on screen after reporting, and a test can go on using it.
class Listener : public interface::SCOModalViewControllerDelegate {
public:
    // Senders are kept in the order of the calls, null included. They are only compared, never
    // followed.
    std::vector<QObject*> completed;
    int finished = 0;
    void actionsCompletedFor(QObject* sender, const std::any&) override { completed.push_back(sender); }
    void infoDisplayFinishedFor(SCO_InfoButton*) override { ++finished; }
};

// Adds a screen that fills the host window, for pop-ups to be presented from and info buttons to
// be placed on. The host is its parent and deletes it.
class InfoPopupTest : public kittest::AlertFixture {
protected:
    void SetUp() override {
        AlertFixture::SetUp();
        screen = new platform::ui::ViewController(host.get());
        screen->setGeometry(host->rect());
        screen->show();
    }
    platform::ui::ViewController* screen = nullptr;
};

TEST_F(InfoPopupTest, ABulletinIsLaidOutInTheFramesItWasGiven) {
    Listener listener;
    auto* popup = new SCO_InfoViewController;
    popup->viewFrame = {102, 76, 819, 614};
    popup->textViewFrame = {51, 38, 716, 537};
    popup->attributedString = interface::AttributedText::fromPlainText(
        "New: remote monitoring. See https://example.org/news for more.", platform::ui::Fonts::font("Helvetica", 24));
    popup->font = platform::ui::Fonts::font("HelveticaNeue", 24);
    popup->padding = {3, 3, 3, 3};
    popup->setDelegate(&listener);
    popup->modalPresentationStyle = platform::ui::ViewController::kPresentationFormSheet;
    // The frames, text, font and padding are set before this, because the view is built from them
    // when it is presented.
    screen->presentViewController(popup, true);

    // The frame given is used as it is, even though the form sheet style is set.
    EXPECT_EQ(popup->geometry(), QRect(102, 76, 819, 614));
    EXPECT_EQ(popup->textView()->geometry(), QRect(51, 38, 716, 537));
    // The container is as wide as the pop-up, and its height is that of the text view plus 85: 537
    // + 85 = 622, which is 8 more than the pop-up's 614.
    EXPECT_EQ(popup->containerView()->size(), QSize(819, 537 + 85));
    // The container is taller than the pop-up: the text scrolls, and the button says so.
    EXPECT_EQ(popup->doneButton()->text(), QString::fromUtf8("\u21C5 Done"));
    QRect done = popup->doneButton()->geometry();
    // QRect::right() and bottom() give the last pixel inside, one less than the edge, so 1 is
    // added. The button ends 5 short of the pop-up's right and bottom edges, at 814 and 609.
    EXPECT_EQ(done.right() + 1, 819 - 5);
    EXPECT_EQ(done.bottom() + 1, 614 - 5);
    // Fonts are enlarged by half on a pad, and addresses become links.
    QTextDocument* shown = popup->textView()->document();
    EXPECT_EQ(shown->begin().begin().fragment().charFormat().font().pixelSize(), 36);
    bool link = false;
    // The address has a format of its own and so forms a separate fragment. The walk looks for one
    // whose target is exactly the address, without the words that follow it.
    for (auto it = shown->begin().begin(); !it.atEnd(); ++it)
        link = link || it.fragment().charFormat().anchorHref() == "https://example.org/news";
    EXPECT_TRUE(link);

    // A tap far from Done does nothing; one near it closes.
    popup->handleSingleTap({10, 10});
    EXPECT_TRUE(listener.completed.empty());
    // Half the width from the centre is the button's last column: for a width of 80 the centre is
    // 39, and 39 + 40 = 79.
    popup->handleSingleTap(done.center() + QPoint(done.width() / 2, 0));
    ASSERT_EQ(listener.completed.size(), 1u);
    EXPECT_EQ(listener.completed[0], popup);
    // A change of the window's size tells the delegate with no sender.
    host->resize(1000, 700);
    ASSERT_EQ(listener.completed.size(), 2u);
    EXPECT_EQ(listener.completed[1], nullptr);
    // Dismissed while the listener still exists, since the pop-up holds a pointer to it and it
    // lives on this function's stack.
    screen->dismissViewControllerAnimated(false);
}

TEST_F(InfoPopupTest, APopUpThatFitsSaysDone) {
    auto* popup = new SCO_InfoViewController;
    // The limit case: 100 for the text plus 85 makes 185, exactly the pop-up's height, so nothing
    // scrolls and the title has no arrows.
    popup->viewFrame = {0, 0, 300, 185};
    popup->textViewFrame = {20, 20, 260, 100};
    popup->attributedString =
        interface::AttributedText::fromPlainText("Short", platform::ui::Fonts::font("Helvetica", 12));
    // Builds the view without presenting it. No screen takes the pop-up over, so the test deletes
    // it itself.
    popup->loadViewIfNeeded();
    EXPECT_EQ(popup->doneButton()->text(), "Done");
    delete popup;
}

TEST_F(InfoPopupTest, AShortHelpTextShowsBesideTheButtonUnlessForced) {
    interface::Metrics::setTextMeasurer(nullptr);
    // Declared before the button so that it is destroyed after it, as the button keeps a pointer
    // to it.
    Listener listener;
    SCO_InfoButton info(SCO_InfoButton::kButtonTypeInfoLight, std::string("Barks are counted over twenty seconds."),
                        std::nullopt, screen, screen);
    info.setDelegate(&listener);
    info.setOrigin({100, 100});
    info.show();
    info.showHelp();
    ASSERT_NE(info.textViewContainer(), nullptr);
    EXPECT_EQ(info.infoViewController(), nullptr);
    QRect panel = info.textViewContainer()->geometry();
    EXPECT_EQ(panel.topLeft(), QPoint(122, 122)); // right of and below the 22-point button
    EXPECT_GE(panel.width(), 240);                // text at least 200 wide, 20 each side
    // A second tap while it shows does nothing; any touch on the screen closes it.
    info.infoButtonPressed(info.button());
    QPointF p(5, 5);
    // The press goes to the screen itself, far from the panel, and is delivered before sendEvent
    // returns, so the result can be checked at once.
    QMouseEvent press(QEvent::MouseButtonPress, p, screen->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(screen, &press);
    EXPECT_EQ(info.textViewContainer(), nullptr);
    EXPECT_EQ(listener.finished, 1);

    // The same short text now goes to the pop-up, so it is this flag that decides and not the
    // length.
    info.forceModal = true;
    info.showHelp();
    ASSERT_NE(info.infoViewController(), nullptr);
    EXPECT_EQ(info.infoViewController()->presentingViewController(), screen);
    info.infoViewController()->dismissView();
    // Dismissing clears the button's pointer to the pop-up and reports to the delegate once, which
    // takes the count from 1 to 2, just as closing the light panel took it from 0 to 1.
    EXPECT_EQ(info.infoViewController(), nullptr);
    EXPECT_EQ(listener.finished, 2);
}

TEST_F(InfoPopupTest, HelpFilesAreReadOrTheTroubleIsShown) {
    std::string dir = testsupport::makeTempDir("help");
    std::ofstream(dir + "/Sensitivity.rtf")
        << R"({\rtf1\ansi{\fonttbl\f0 Helvetica;}{\colortbl;\red255\green0\blue0;})"
        << R"(\f0\fs24 Plain \b bold\b0 , {\cf1 red} caf\'e9 \u8364? end\par second})";
    std::ofstream(dir + "/Broken.rtf") << "not rich text at all";
    setenv("TESSIVON_RESOURCES", dir.c_str(), 1);
    // Resources has to forget the folder it found earlier, or the variable just set would have no
    // effect. The same pair of steps is needed after the variable is removed.
    platform::Resources::reset();
    // Opens the help for one file and returns the text shown. The text is copied out before the
    // dismissal, which takes the pop-up away from the button.
    auto text = [&](const char* file) {
        SCO_InfoButton info(SCO_InfoButton::kButtonTypeInfoLight, std::nullopt, std::string(file), screen, screen);
        info.forceModal = true;
        info.showHelp();
        std::string t = info.infoViewController()->attributedString->toPlainText().toStdString();
        info.infoViewController()->dismissView();
        return t;
    };
    EXPECT_EQ(text("Sensitivity.rtf"), "Plain bold, red caf\u00e9 \u20ac end\nsecond");
    // A file that is not rich text is shown word for word, and for a missing file the text shown
    // names it.
    EXPECT_EQ(text("Broken.rtf"), "not rich text at all");
    EXPECT_NE(text("Missing.txt").find("Missing.txt"), std::string::npos);
    unsetenv("TESSIVON_RESOURCES");
    platform::Resources::reset();
    platform::Localization::reset(); // tables read while the folder was the test's are forgotten

    // With neither a text nor a file the button hides itself, yet asking for help still opens a
    // pop-up that says none was given.
    SCO_InfoButton empty(SCO_InfoButton::kButtonTypeErrorMarker, std::nullopt, std::nullopt, screen, screen);
    EXPECT_TRUE(empty.isButtonHidden());
    empty.forceModal = true;
    empty.showHelp();
    EXPECT_EQ(empty.infoViewController()->attributedString->toPlainText(),
              "No help text has been given for this button.");
    empty.infoViewController()->dismissView();
}

TEST(RtfReaderTest, KeepsTheLookOfTheText) {
    kittest::ensureApplication();
    QTextDocument doc;
    // The generator group is marked as one a reader may skip, and its contents must not appear in
    // the text. The field's instruction becomes the link's target, and only its result, "site", is
    // shown.
    ASSERT_TRUE(interface::RtfReader::read(
        R"({\rtf1{\*\generator x;}{\colortbl;\red0\green0\blue255;}\fs28 {\b Bold} {\i it} )"
        R"({\field{\*\fldinst HYPERLINK "https://example.org"}{\fldrslt site}}\par\qc centred})",
        doc));
    EXPECT_EQ(doc.toPlainText(), "Bold it site\ncentred");
    QTextBlock first = doc.begin();
    // A cursor reports the format of the character before it, so the position is moved on by one
    // to ask about the character at that index. In "Bold it site" these are 0 for "B", 5 for "i"
    // and 8 for "s".
    auto format = [&](int position) {
        QTextCursor c(&doc);
        c.setPosition(position + 1);
        return c.charFormat();
    };
    EXPECT_TRUE(format(0).font().bold());
    // RTF gives font sizes in half points, so \fs28 is 14.
    EXPECT_EQ(format(0).font().pixelSize(), 14);
    EXPECT_TRUE(format(5).font().italic());
    EXPECT_EQ(format(8).anchorHref(), "https://example.org");
    // Only the second paragraph is centred. The mask removes the vertical part of the alignment
    // before comparing.
    EXPECT_EQ(first.next().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QTextDocument plain;
    // Text without an RTF opening is refused by the return value, which lets a caller show it as
    // plain text instead.
    EXPECT_FALSE(interface::RtfReader::read("just words", plain));
}

// A negative code-page escape made a character out of range, and a long parameter overflowed.
TEST(RtfReaderTest, DamagedEscapesAndHugeParametersAreHeldInRange) {
    kittest::ensureApplication();
    QTextDocument escapes;
    // The two characters after each \' are used up even when they are no valid code: "-1" and " 9"
    // vanish without a trace, while the "b" and "c" after them stay.
    ASSERT_TRUE(interface::RtfReader::read(R"({\rtf1 a\'-1b\' 9c\'e9})", escapes));
    EXPECT_EQ(escapes.toPlainText(), QString::fromUtf8("abc\u00e9"));

    QTextDocument sized;
    // Both numbers are too large for 32 bits. Reading must still succeed and leave a usable font
    // size.
    ASSERT_TRUE(interface::RtfReader::read(R"({\rtf1\fs99999999999 x\u99999999999 y})", sized));
    QTextCursor c(&sized);
    c.setPosition(1);
    // A font holds its size in points or in pixels and reports -1 for the other, so the larger of
    // the two is the one that was set.
    const double points = c.charFormat().font().pointSizeF();
    const int pixels = c.charFormat().font().pixelSize();
    EXPECT_GT(std::max<double>(points, pixels), 0.0);
    EXPECT_LE(std::max<double>(points, pixels), 1000.0);
}

} // namespace
