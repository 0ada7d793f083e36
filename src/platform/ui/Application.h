#pragma once
// The program's toolkit application object. Making it (main thread, once) installs the font
// alias table, creates the toolkit's application, runs the dispatch layer's main queue and
// timers on its event loop, and reports the on-screen keyboard as notifications. An exception
// that escapes an event handler is logged and the event loop goes on. Rules of the keyboard for
// the whole program live here: Return and the keypad's Enter press the focused button, a tick
// box included, as Space does, before anything around it takes the key (the one rule of
// ModalRule.h), and the focused control shows a focus ring (FocusRing).

#include <memory>

class QApplication;
class QObject;

namespace platform::ui {

class FocusRing;
class QtMainLoopDriver;

class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The one application object, or nullptr before it is made (headless runs, engine tests).
    static Application* instance();

    QApplication& qt();
    // Runs the event loop until the program quits; the exit code.
    int exec();

private:
    struct Keyboard;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QtMainLoopDriver> driver_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<FocusRing> focusRing_;
    std::unique_ptr<QObject> returnRule_; // the one Return rule (ModalRule.h)
};

} // namespace platform::ui
