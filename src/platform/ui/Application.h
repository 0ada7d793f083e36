#pragma once
// The program's toolkit application object. Making it (main thread, once) installs the font
// alias table, creates the toolkit's application, runs the dispatch layer's main queue and
// timers on its event loop, and reports the on-screen keyboard as notifications. An exception
// that escapes an event handler is logged and the event loop goes on.

#include <memory>

class QApplication;

namespace platform::ui {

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
};

} // namespace platform::ui
