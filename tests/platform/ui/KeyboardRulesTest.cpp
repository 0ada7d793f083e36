// The program's keyboard rules on widgets of its own: Return and the keypad's Enter press the
// focused button once (before anything around it can take the key), the focus ring follows the
// focused control, and a screen presented over a window keeps every input inside it.

#include "UiTestSupport.h"

#include "platform/ui/FocusRing.h"
#include "platform/ui/SheetInputGuard.h"
#include "platform/ui/ViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

// A key as the window hands it to the widget with the focus, press and release, through the
// application (where the program's rules are).
void key(QWidget* target, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
    // Text is left empty and the repeat flag goes on both events, so a call with autoRepeat true
    // sends a repeat with no first press before it.
    QKeyEvent press(QEvent::KeyPress, k, modifiers, QString(), autoRepeat);
    // sendEvent delivers at once to the given widget, whether or not its window is active, and
    // passes through the application's event filters first. The same target gets the release
    // afterwards, so it has to outlive its own press.
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers, QString(), autoRepeat);
    QCoreApplication::sendEvent(target, &release);
    // Work that the key only queued, such as a focus change or a dismissal, is done before the
    // caller checks anything.
    QApplication::processEvents();
}

// Presses and releases the left button at the centre of the target. The events go straight to that
// widget with no search for what lies at the point, so they reach it even when something covers
// it.
void click(QWidget* target) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    const QPointF global = target->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    // The buttons argument is the state after the event: the press has the left button down, the
    // release has none.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
    QApplication::processEvents();
}

// Takes every key it is given, as a panel that answers keys itself does.
class KeyTaker : public QWidget {
public:
    using QWidget::QWidget;
    int keys = 0;

protected:
    // Accepting the event ends its way up the parents. Only presses are counted, since releases
    // arrive through another handler.
    void keyPressEvent(QKeyEvent* event) override {
        ++keys;
        event->accept();
    }
};

} // namespace

// Each case builds a fresh window with one button, gives it or a text field the focus, sends one
// key and compares the number of clicked signals with the table. Nothing carries over from one
// case to the next.
TEST(KeyboardRules, ReturnAndEnterPressTheFocusedButton) {
    uitest::ensureApplication();
    enum class Kind { Push, Tool, Check, PushInATaker, DefaultInADialog, Disabled, FocusElsewhere };
    struct Case {
        const char* name;
        Kind kind;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        int clicks; // of the button
    };
    // The held-key case sends nothing but a repeat, so it expects 0 clicks: the one press of a
    // held key belongs to its first, non-repeat event. Space expects 1 because Qt's buttons answer
    // it themselves, with a click on the release.
    const std::vector<Case> cases{
        {"Return presses a push button", Kind::Push, Qt::Key_Return, Qt::NoModifier, false, 1},
        {"the keypad's Enter too", Kind::Push, Qt::Key_Enter, Qt::KeypadModifier, false, 1},
        {"and a tool button", Kind::Tool, Qt::Key_Return, Qt::NoModifier, false, 1},
        {"and a check box", Kind::Check, Qt::Key_Return, Qt::NoModifier, false, 1},
        {"Shift+Return is another key", Kind::Push, Qt::Key_Return, Qt::ShiftModifier, false, 0},
        {"Ctrl+Enter as well", Kind::Push, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, 0},
        {"a held key presses once, not again on each repeat", Kind::Push, Qt::Key_Return, Qt::NoModifier, true, 0},
        {"the focused button answers before what is around it", Kind::PushInATaker, Qt::Key_Return, Qt::NoModifier,
         false, 1},
        {"a dialog's default button is pressed once", Kind::DefaultInADialog, Qt::Key_Return, Qt::NoModifier, false, 1},
        {"a disabled button is not pressed", Kind::Disabled, Qt::Key_Return, Qt::NoModifier, false, 0},
        {"Return in a text field presses no button", Kind::FocusElsewhere, Qt::Key_Return, Qt::NoModifier, false, 0},
        {"Space is not Return", Kind::Push, Qt::Key_Space, Qt::NoModifier, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window owns the button, field and taker as Qt children, so they all go with it at
        // the end of the case. A real QDialog is needed for the default button, as QDialog has its
        // own handling of Return.
        std::unique_ptr<QWidget> window = c.kind == Kind::DefaultInADialog ? std::make_unique<QDialog>()
                                                                          : std::make_unique<QWidget>();
        window->resize(300, 200);
        QWidget* parent = window.get();
        KeyTaker* taker = nullptr;
        // The taker becomes the button's parent, so a Return the button left unanswered would
        // travel up to it and be counted there.
        if (c.kind == Kind::PushInATaker) {
            taker = new KeyTaker(window.get());
            taker->setGeometry(0, 0, 300, 200);
            parent = taker;
        }
        QAbstractButton* button = nullptr;
        if (c.kind == Kind::Tool)
            button = new QToolButton(parent);
        else if (c.kind == Kind::Check)
            button = new QCheckBox("Tick", parent);
        else
            button = new QPushButton("Go", parent);
        button->setGeometry(10, 10, 100, 30);
        // Two paths can press this button, the dialog's default handling and the rule for the
        // focused button. The expected single click shows that they do not both act.
        if (auto* push = qobject_cast<QPushButton*>(button); push && c.kind == Kind::DefaultInADialog)
            push->setDefault(true);
        button->setFocusPolicy(Qt::StrongFocus);
        QLineEdit* field = nullptr;
        if (c.kind == Kind::FocusElsewhere) {
            field = new QLineEdit(window.get());
            field->setGeometry(10, 60, 100, 30);
        }
        int clicks = 0;
        QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        window->show();
        window->activateWindow();
        QWidget* focus = field ? static_cast<QWidget*>(field) : button;
        focus->setFocus(Qt::TabFocusReason);
        // The button is disabled only after it was given the focus, and Qt takes the focus away
        // from a widget that is disabled. That is why the key below goes to the window in this
        // case.
        if (c.kind == Kind::Disabled)
            button->setEnabled(false);
        QApplication::processEvents();
        key(c.kind == Kind::Disabled ? static_cast<QWidget*>(window.get()) : focus, c.key, c.modifiers, c.autoRepeat);
        EXPECT_EQ(clicks, c.clicks);
        // Only the case with a taker checks this. One click alone would not be enough, since the
        // button could be pressed and the key still be passed on to its parent.
        if (taker) {
            EXPECT_EQ(taker->keys, 0) << "the key was answered twice";
        }
    }
}

// Moves the focus over three controls and checks the ring after each: two that need it and one
// that is marked as drawing its own. The ring comes from a shared instance, which the application
// has to have made already.
TEST(KeyboardRules, TheFocusRingFollowsTheFocusedControl) {
    uitest::ensureApplication();
    auto* ring = FocusRing::instance();
    ASSERT_NE(ring, nullptr) << "the application draws the focus ring";
    QWidget window;
    window.resize(300, 200);
    auto* first = new QPushButton("First", &window);
    first->setGeometry(10, 10, 100, 30);
    auto* second = new QToolButton(&window);
    second->setGeometry(10, 60, 40, 40);
    auto* own = new QPushButton("Own", &window);
    own->setGeometry(10, 120, 100, 30);
    // The mark is a dynamic property on the widget, set before the control first gets the focus.
    own->setProperty(FocusRing::kOwnRingProperty, true);
    window.show();
    window.activateWindow();
    for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(second)}) {
        w->setFocus(Qt::TabFocusReason);
        // Shift alone presses no button, yet it passes through the application as any key does.
        key(w, Qt::Key_Shift); // an input after which the ring is placed, the window active or not
        ASSERT_EQ(ring->target(), w);
        ASSERT_NE(ring->ringWidget(), nullptr);
        EXPECT_TRUE(ring->ringWidget()->isVisible());
        // QRect::contains also accepts shared edges, so the ring may lie exactly on the control's
        // border but not inside it.
        EXPECT_TRUE(ring->ringWidget()->geometry().contains(w->geometry())) << "around the control";
    }
    // The control moves: the ring goes with it.
    second->move(150, 60);
    // No key and no focus change follows the move, so the ring has to react to the move itself.
    QApplication::processEvents();
    EXPECT_TRUE(ring->ringWidget()->geometry().contains(second->geometry()));
    own->setFocus(Qt::TabFocusReason);
    key(own, Qt::Key_Shift);
    // Either no ring widget or a hidden one passes. The ring was visible around the second button
    // just before, so it has to be taken away here.
    EXPECT_FALSE(ring->ringWidget() && ring->ringWidget()->isVisible()) << "a control that draws its own";
}

namespace {

// A screen with three focusable buttons, the last of which answers Esc. Creation order, position
// from top to bottom and index in the vector agree, so the tests can name a Tab stop by its index.
class Sheet : public ViewController {
public:
    Sheet() {
        for (const char* title : {"One", "Two", "Cancel"}) {
            auto* b = new QPushButton(title, this);
            b->setFocusPolicy(Qt::StrongFocus);
            buttons.push_back(b);
        }
        buttons[0]->setGeometry(10, 10, 80, 30);
        buttons[1]->setGeometry(10, 50, 80, 30);
        buttons[2]->setGeometry(10, 90, 80, 30);
        // The button is handed over as a function that reads the vector when it is called. It
        // captures this, so it must not be called once the sheet is gone.
        setEscapeButton([this] { return buttons[2]; });
    }
    // The sheet owns the buttons as their Qt parent; these pointers are valid only as long as it
    // is.
    std::vector<QPushButton*> buttons;
};

} // namespace

// Follows one sheet through its life over a window: the focus goes in, Tab goes round, input sent
// behind it has no effect, Esc dismisses it and the window works again. The steps build on each
// other, each starting with the focus where the last one left it.
TEST(KeyboardRules, APresentedScreenKeepsTheKeyboardAndTheClicksInsideIt) {
    uitest::ensureApplication();
    auto* window = new ViewController;
    window->resize(600, 400);
    auto* behindButton = new QPushButton("Behind", window);
    behindButton->setGeometry(300, 300, 100, 30);
    behindButton->setFocusPolicy(Qt::StrongFocus);
    int behindPresses = 0;
    QObject::connect(behindButton, &QPushButton::clicked, [&] { ++behindPresses; });
    window->show();
    window->activateWindow();
    // The focus is put here before the sheet is presented, so that its return to this button can
    // be checked at the end.
    behindButton->setFocus();
    QApplication::processEvents();

    auto* sheet = new Sheet;
    sheet->modalPresentationStyle = ViewController::kPresentationFormSheet;
    sheet->preferredContentSize = {200, 150};
    QPointer<Sheet> alive = sheet;
    int cancels = 0;
    // The dismissal runs inside the button's own clicked signal, while the key that caused it is
    // still being handled.
    QObject::connect(sheet->buttons[2], &QPushButton::clicked, [&] {
        ++cancels;
        window->dismissViewControllerAnimated(false);
    });
    window->presentViewController(sheet, false);
    QApplication::processEvents();
    // A window's focusWidget is the child that last took the focus, and it is kept even when the
    // window is not active, so the check does not depend on activation.
    EXPECT_EQ(window->focusWidget(), sheet->buttons[0]) << "the keyboard goes into the sheet";
    EXPECT_EQ(SheetInputGuard::tabOrder(sheet).size(), 3u);

    // Tab and Shift+Tab go round the sheet's three buttons.
    const std::vector<int> forward{1, 2, 0, 1};
    // From button 0 the four Tabs reach 1, 2, 0 and 1, the third one wrapping round. The two steps
    // back below then reach 0 and, wrapping the other way, 2.
    for (int expected : forward) {
        key(window->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(window->focusWidget(), sheet->buttons[static_cast<std::size_t>(expected)]);
    }
    // Qt reports Shift+Tab as a key of its own, Backtab, with the Shift modifier still set.
    key(window->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window->focusWidget(), sheet->buttons[0]);
    key(window->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window->focusWidget(), sheet->buttons[2]);

    // Keys and clicks aimed behind the sheet press nothing there.
    for (int k : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
        key(behindButton, k);
    click(behindButton);
    EXPECT_EQ(behindPresses, 0);
    EXPECT_TRUE(sheet->isVisible());
    // The focus put behind from code comes back into the sheet.
    behindButton->setFocus();
    // Two turns of the event loop, so that work queued during the first is also done before the
    // check.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(sheet->isAncestorOf(window->focusWidget()));

    // Esc presses the sheet's Cancel; the keyboard goes back where it was.
    key(window->focusWidget(), Qt::Key_Escape);
    // Exactly one press counts: a second would mean that Esc was answered by more than one
    // handler.
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(window->presentedViewController(), nullptr);
    EXPECT_EQ(window->focusWidget(), behindButton);
    key(behindButton, Qt::Key_Space);
    EXPECT_EQ(behindPresses, 1) << "with the sheet gone, what was behind answers again";
    // The window was made with new and has no parent, so it is deleted by hand, while the counters
    // its connections refer to still exist.
    delete window;
    QApplication::processEvents();
}

// The one Return rule in every kind of place a control can be: a plain window, a screen presented
// over it, a pop-up held in it. Return and keypad Enter do to the focused control what Space does:
// a push button is pressed, a tick box is ticked or unticked; a text field keeps the key.
TEST(KeyboardRules, ReturnDoesWhatSpaceDoesInAWindowASheetAndAPopUp) {
    // Runs all 27 combinations of three places, three controls and three keys, each in a window of
    // its own. Space serves as the measure: Return and Enter have to give the same result in the
    // same place.
    uitest::ensureApplication();
    enum class Place { Window, Sheet, PopUp };
    enum class Control { Push, Tick, Field };
    const std::vector<std::pair<const char*, Place>> places{
        {"window", Place::Window}, {"sheet", Place::Sheet}, {"pop-up", Place::PopUp}};
    const std::vector<std::pair<const char*, Control>> controls{
        {"push button", Control::Push}, {"tick box", Control::Tick}, {"text field", Control::Field}};
    for (const auto& [placeName, place] : places)
        for (const auto& [controlName, control] : controls)
            for (int k : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
                SCOPED_TRACE(std::string(placeName) + ", " + controlName + ", key " + std::to_string(k));
                auto* window = new ViewController;
                window->resize(600, 400);
                window->show();
                window->activateWindow();
                // The parent of the control: the window itself unless a sheet or a pop-up takes
                // its place.
                QWidget* panel = window;
                SheetInputGuard* held = nullptr;
                if (place == Place::Sheet) {
                    auto* sheet = new ViewController;
                    sheet->modalPresentationStyle = ViewController::kPresentationFormSheet;
                    sheet->preferredContentSize = {300, 200};
                    window->presentViewController(sheet, false);
                    panel = sheet;
                } else if (place == Place::PopUp) {
                    // The pop-up is a plain child of the window and not a window of its own, so
                    // what keeps the input in it is the hold taken below.
                    panel = new QWidget(window);
                    panel->setGeometry(100, 100, 300, 200);
                    panel->show();
                }
                QWidget* target = nullptr;
                if (control == Control::Field)
                    target = new QLineEdit(panel);
                else
                    target = new QPushButton("Go", panel);
                // The tick box is a checkable push button here, so a single click both emits
                // clicked and turns its state over.
                if (control == Control::Tick)
                    static_cast<QPushButton*>(target)->setCheckable(true);
                target->setGeometry(10, 10, 120, 30);
                target->setFocusPolicy(Qt::StrongFocus);
                target->show();
                if (place == Place::PopUp)
                    held = SheetInputGuard::hold(panel, nullptr, [] {});
                QApplication::processEvents();
                target->setFocus(Qt::TabFocusReason);
                QApplication::processEvents();
                int clicks = 0;
                if (auto* b = qobject_cast<QAbstractButton*>(target))
                    QObject::connect(b, &QAbstractButton::clicked, [&clicks] { ++clicks; });
                // The keypad's Enter carries the keypad modifier, as it does from a real keyboard,
                // and has to count as unmodified all the same.
                key(target, k, k == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                if (control == Control::Field) {
                    EXPECT_EQ(clicks, 0);
                } else {
                    EXPECT_EQ(clicks, 1);
                    if (control == Control::Tick) {
                        // The box starts unticked, so one toggle leaves it ticked and a second
                        // would untick it again.
                        EXPECT_TRUE(static_cast<QPushButton*>(target)->isChecked()) << "the box was not ticked";
                    }
                }
                // The hold is released while its panel still exists, since deleting the window
                // takes the panel with it.
                if (held)
                    held->release();
                delete window;
                QApplication::processEvents();
            }
}
