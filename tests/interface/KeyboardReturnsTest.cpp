// Where the keyboard goes when an alert or a sheet closes, by the program's one rule: back to the
// control that had it when the alert or sheet came, or, when that control cannot take it any
// more (or there was none: an alert shown as a screen loads), to the first control of the screen.
// After the "No Microphone" alert no control held the keyboard: Return did nothing until Tab.
// Here Return after each close acts on the control the keyboard went back to.

#include "AlertTestSupport.h"

#include "platform/ui/ModalRule.h"
#include "platform/ui/SheetInputGuard.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using interface::DLAVAlertView;
using kittest::advance;

namespace {

class KeyboardReturns : public kittest::AlertFixture {
protected:
    void SetUp() override {
        AlertFixture::SetUp();
        screen = new QWidget(host.get());
        screen->setGeometry(host->rect());
        auto* layout = new QVBoxLayout(screen);
        for (const char* name : {"first", "second", "third"}) {
            auto* b = new QPushButton(name, screen);
            b->setObjectName(name);
            b->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(b);
            QObject::connect(b, &QPushButton::clicked, b, [this, name] { pressed.push_back(name); });
            buttons.push_back(b);
        }
        screen->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
    }
    void press(Qt::Key key) {
        QTest::keyClick(host->windowHandle(), key);
        QApplication::processEvents();
    }
    QPushButton* button(const std::string& name) const {
        for (QPushButton* b : buttons)
            if (b->objectName().toStdString() == name)
                return b;
        return nullptr;
    }

    QWidget* screen = nullptr;
    std::vector<QPushButton*> buttons;
    std::vector<std::string> pressed;
};

// What had the keyboard as the alert or sheet came, and what happens to it while it is up.
enum class Before { OnSecond, Nothing, SecondDisabledMeanwhile, SecondHiddenMeanwhile };

struct Case {
    const char* name;
    Before before;
    const char* returnPresses; // the control Return acts on after the close
};

const Case kCases[] = {
    {"the keyboard was on a control", Before::OnSecond, "second"},
    {"nothing had the keyboard (an alert as the screen loads)", Before::Nothing, "first"},
    {"its control was disabled while the alert was up", Before::SecondDisabledMeanwhile, "first"},
    {"its control was hidden while the alert was up", Before::SecondHiddenMeanwhile, "first"},
};

// How the alert or the sheet goes: answered by Return, by Esc, or by a click.
enum class Close { AlertByReturn, AlertByEsc, AlertByClick, SheetByEsc, SheetReleased };

} // namespace

TEST_F(KeyboardReturns, KeyboardReturnsToTheControlThatHadItOrTheScreensFirst) {
    for (const Close close : {Close::AlertByReturn, Close::AlertByEsc, Close::AlertByClick, Close::SheetByEsc,
                              Close::SheetReleased}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(::testing::Message() << "close " << static_cast<int>(close) << ": " << c.name);
            for (QPushButton* b : buttons) {
                b->setEnabled(true);
                b->show();
            }
            QApplication::processEvents();
            if (c.before == Before::Nothing) {
                if (QWidget* f = host->focusWidget())
                    f->clearFocus();
            } else {
                button("second")->setFocus(Qt::OtherFocusReason);
            }
            QApplication::processEvents();
            ASSERT_EQ(host->focusWidget(), c.before == Before::Nothing ? nullptr : button("second"));
            const auto meanwhile = [&] {
                if (c.before == Before::SecondDisabledMeanwhile)
                    button("second")->setEnabled(false);
                if (c.before == Before::SecondHiddenMeanwhile)
                    button("second")->hide();
            };

            if (close == Close::SheetByEsc || close == Close::SheetReleased) {
                auto* sheet = new QWidget(host.get());
                sheet->setGeometry(100, 100, 300, 200);
                auto* done = new QPushButton("Done", sheet);
                done->move(10, 10);
                sheet->show();
                platform::ui::SheetInputGuard* guard = nullptr;
                guard = platform::ui::SheetInputGuard::hold(sheet, nullptr, [&guard] {
                    if (guard)
                        guard->release();
                    guard = nullptr;
                });
                QApplication::processEvents();
                ASSERT_EQ(host->focusWidget(), done) << "the sheet did not take the keyboard";
                meanwhile();
                if (close == Close::SheetByEsc) {
                    press(Qt::Key_Escape);
                } else {
                    guard->release();
                    guard = nullptr;
                }
                QApplication::processEvents();
                sheet->hide();
                delete sheet;
            } else {
                std::vector<int> answers;
                auto alert = DLAVAlertView::create("No Microphone", "Nothing to listen with.", nullptr, "OK", {});
                alert->showWithCompletion([&answers](DLAVAlertView&, int index) { answers.push_back(index); });
                advance(0.25);
                meanwhile();
                if (close == Close::AlertByReturn)
                    press(Qt::Key_Return);
                else if (close == Close::AlertByEsc)
                    press(Qt::Key_Escape);
                else
                    QTest::mouseClick(alert->buttonAtIndex(0), Qt::LeftButton);
                advance(0.6);
                ASSERT_EQ(answers, std::vector<int>{0}) << "the alert was not answered";
                ASSERT_TRUE(controller().alertViews().empty());
            }
            QApplication::processEvents();
            pressed.clear();
            press(Qt::Key_Return);
            EXPECT_EQ(pressed, std::vector<std::string>{c.returnPresses})
                << "the keyboard is on " << (host->focusWidget() ? host->focusWidget()->objectName().toStdString()
                                                                 : std::string("nothing"));
        }
    }
}

// The rule itself, without an alert: where it sends the keyboard.
TEST_F(KeyboardReturns, KeyboardReturnsByOneRuleWrittenOnce) {
    namespace modal = platform::ui::modal;
    QPushButton* first = button("first");
    QPushButton* second = button("second");
    QPushButton* third = button("third");
    EXPECT_EQ(modal::focusAfterClosing(second, nullptr, host.get(), nullptr), second);
    EXPECT_EQ(modal::focusAfterClosing(nullptr, third, host.get(), nullptr), third);
    EXPECT_EQ(modal::focusAfterClosing(nullptr, nullptr, host.get(), nullptr), first);
    second->setEnabled(false);
    EXPECT_EQ(modal::focusAfterClosing(second, nullptr, host.get(), nullptr), first);
    second->setEnabled(true);
    // Nothing inside what closes takes it.
    EXPECT_EQ(modal::focusAfterClosing(second, nullptr, host.get(), screen), nullptr);
    first->hide();
    EXPECT_EQ(modal::focusAfterClosing(nullptr, nullptr, host.get(), nullptr), second);
}
