#include "gui/XvfbApplication.h"

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "support/NoSessionBus.h"
#include "support/TestSupport.h"
#include "platform/ui/Application.h"

#include <QLabel>
#include "platform/ui/ViewController.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "session/AudioModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QMouseEvent>
#include <QScreen>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace guisupport {

namespace {

struct XServer {
    pid_t pid = -1;
    std::string display;
};

XServer& server() {
    static XServer s;
    return s;
}

platform::ui::Application*& application() {
    static platform::ui::Application* app = nullptr;
    return app;
}

// Starts Xvfb with -displayfd so that it picks a free display itself and tells us which.
bool startServer(std::string* whyNot) {
    int fds[2];
    if (pipe(fds) != 0) {
        *whyNot = "no pipe for the X server";
        return false;
    }
    // Everything the child needs is made before the fork: other threads may hold the
    // allocator's lock at that moment, so the child only closes, execs or exits.
    const std::string fd = std::to_string(fds[1]);
    const pid_t parent = getpid();
    sigset_t none;
    sigemptyset(&none);
    pid_t pid = fork();
    if (pid < 0) {
        *whyNot = "cannot fork the X server";
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // The X server ends with this process however it ends. Left running after a crash, it
        // would hold the test runner's output open, and the runner would wait for that output
        // until its time limit and report a hang in place of the crash.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // Nor does it inherit a block on the signal that stops it.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        if (poll(&p, 1, 200) > 0) {
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n')
                break;
            number += c;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            close(fds[0]);
            *whyNot = "Xvfb is not installed or did not start";
            return false;
        }
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        *whyNot = "Xvfb gave no display number";
        return false;
    }
    server().pid = pid;
    server().display = ":" + number;
    return true;
}

class XvfbEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete application();
        application() = nullptr;
        if (server().pid > 0) {
            // A server that does not end on its signal is ended outright, after a while only a
            // hung one takes.
            kill(server().pid, SIGTERM);
            QElapsedTimer timer;
            timer.start();
            while (waitpid(server().pid, nullptr, WNOHANG) == 0) {
                if (timer.elapsed() > 60000) {
                    kill(server().pid, SIGKILL);
                    waitpid(server().pid, nullptr, 0);
                    break;
                }
                poll(nullptr, 0, 20);
            }
            server().pid = -1;
        }
    }
};

const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
    return true;
}();

// The windowed tests run in one process: each starts on a settings store of its own, so what
// one test (or the program it ran) stored, such as the audio route or the correction
// settings, never reaches the next.
class FreshStorePerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        platform::UserDefaults::setStandardPath(testsupport::makeTempDir("gui-store") + "/settings.sqlite");
    }
};

[[maybe_unused]] const bool kFreshStoreInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStorePerTest);
    return true;
}();

// Each windowed test also starts on a clean audio stack. The session model lives for the whole
// process and its engine keeps the I/O engine it adopted; a test that drops the shared I/O
// engine (to reach another sound device) leaves the model's engine playing one that nobody
// builds audio units on any more, and the next session "did not start". After each test the
// clock runs at real time again, the audio session wrapper is a fresh one and, when the shared
// I/O engine was replaced during the test, the model's engine adopts a fresh one.
class FreshAudioPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { engineAtStart_ = audio::Novocaine::sharedInstance(); }

    void OnTestEnd(const ::testing::TestInfo&) override {
        platform::Clock::setSpeed(1.0);
        audio::RozeAudioSession::resetSharedInstance();
        const bool replaced = engineAtStart_ != audio::Novocaine::sharedInstance();
        engineAtStart_.reset();
        if (!replaced)
            return;
        auto& model = session::AudioModel::sharedInstance();
        if (model.audioState() != session::AudioModel::kIdle)
            return;
        if (auto engine = model.roze())
            engine->resetNovocaine();
    }

    std::shared_ptr<audio::Novocaine> engineAtStart_;
};

[[maybe_unused]] const bool kFreshAudioInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshAudioPerTest);
    return true;
}();

} // namespace

bool ensureXvfbApplication(std::string* whyNot) {
    static bool tried = false;
    static bool ok = false;
    static std::string reason;
    if (!tried) {
        tried = true;
        (void)registered;
        if (startServer(&reason)) {
            setenv("DISPLAY", server().display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            unsetenv("WAYLAND_DISPLAY");
            // The private X server comes with no session bus: none is launched for it.
            if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !bus || !*bus)
                setenv("DBUS_SESSION_BUS_ADDRESS", testsupport::kNoSessionBus, 1);
            static int argc = 1;
            static char* argv[] = {const_cast<char*>("test_gui"), nullptr};
            application() = new platform::ui::Application(argc, argv);
            ok = true;
        }
    }
    if (whyNot)
        *whyNot = reason;
    return ok;
}

int xServerProcess() { return server().pid; }

std::string saveScreenshot(QWidget* window, const std::string& name) {
    if (!window)
        return {};
    settleDrawn(window);
    // Painted now, so the X server holds the frame the picture is taken of.
    window->repaint();
    QScreen* screen = window->screen();
    QPixmap picture = screen ? screen->grabWindow(window->winId()) : window->grab();
    if (picture.isNull())
        picture = window->grab();
    std::filesystem::path dir(TESSIVON_SCREENSHOT_DIR);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string path = (dir / (name + ".png")).string();
    return picture.save(QString::fromStdString(path), "PNG") ? path : std::string{};
}

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool waitFor(const std::function<bool()>& done, double realSeconds) {
    // The run loop counts on the platform clock, which a test may speed up.
    return platform::dispatch::RunLoop::runUntil(
        [&] {
            QApplication::processEvents();
            return done();
        },
        realSeconds * platform::Clock::speed());
}

bool graphsDrawn() {
    for (const auto* top : QApplication::topLevelWidgets()) {
        for (const auto* view : top->findChildren<screens::AdxEAGLLiveAmplitudeView*>())
            if (view->isFramePending())
                return false;
        for (const auto* view : top->findChildren<screens::AdxEAGLSessionSummaryView*>())
            if (view->isFramePending())
                return false;
    }
    return true;
}

bool settleDrawn(QWidget* window) {
    QPointer<QWidget> guarded(window);
    const auto shown = [&guarded, window] {
        if (!window)
            return true;
        if (!guarded)
            return false;
        const QWindow* handle = guarded->window()->windowHandle();
        return guarded->isVisible() && handle && handle->isExposed();
    };
    // Drawing a frame and handling what it posts may ask for another: a few rounds.
    bool drawn = true;
    for (int round = 0; round < 3; ++round) {
        drawn = waitFor([&] { return shown() && graphsDrawn(); }, kPatience) && drawn;
        QApplication::processEvents();
    }
    return drawn;
}

bool alertShown() {
    const auto alert = interface::DLAVAlertViewController::sharedController().currentAlertView();
    return alert && alert->isVisible();
}

bool resizeWindow(QWidget* window, int width, int height) {
    window->resize(width, height);
    const QSize wanted = QSize(width, height).expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
    const bool sized = waitFor([&] { return window->size() == wanted; }, kPatience);
    return settleDrawn(window) && sized;
}

bool resizeWindow(QWidget* window, QSize size) { return resizeWindow(window, size.width(), size.height()); }

QPushButton* shownButtonWithText(const QString& text) {
    for (auto* top : QApplication::topLevelWidgets())
        for (auto* b : top->findChildren<QPushButton*>())
            if (b->isVisible() && b->text() == text)
                return b;
    return nullptr;
}

QPushButton* shownStopAnswer() {
    if (QPushButton* discard =
            shownButtonWithText(QString::fromStdString(platform::localizedString("STOP_AND_DISCARD_BUTTON_TITLE"))))
        return discard;
    return shownButtonWithText(QString::fromStdString(platform::localizedString("OK_BUTTON_TITLE")));
}

platform::ui::ViewController* presentedOver(platform::ui::ViewController* controller) {
    while (controller && controller->presentedViewController())
        controller = controller->presentedViewController();
    return controller;
}

void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    QApplication::processEvents();
}

bool showsItsTextWhole(const QLabel* label) {
    const QFontMetrics fm = label->fontMetrics();
    if (!label->wordWrap())
        return fm.horizontalAdvance(label->text()) <= label->width();
    const QRect set = fm.boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->text());
    return set.width() <= label->width() && set.height() <= label->height();
}

void dragSlider(QSlider* slider, int value) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_SliderHandle | QStyle::SC_SliderGroove;
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const int span = slider->width() - handle.width();
    const int targetX = handle.width() / 2 +
                        QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value, std::max(span, 1));
    const QPoint from = handle.center();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 8; ++step) {
        const QPoint at(from.x() + (targetX - from.x()) * step / 8, from.y());
        QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        QApplication::processEvents();
    }
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(targetX, from.y()));
}

} // namespace guisupport
