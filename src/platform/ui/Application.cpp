#include "platform/ui/Application.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardNotifications.h"
#include "platform/ui/ModalRule.h"
#include "platform/ui/QtMainLoopDriver.h"

#include <QApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <vector>

namespace platform::ui {
namespace {

Application* gInstance = nullptr;

class GuardedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            const QEvent::Type type = event->type();
            const bool input = type == QEvent::KeyPress || type == QEvent::KeyRelease ||
                               type == QEvent::MouseButtonRelease;
            if (!input)
                return QApplication::notify(receiver, event);
            // The handler may take the receiver away.
            QPointer<QObject> alive = receiver;
            const bool handled = QApplication::notify(receiver, event);
            if (auto* ring = FocusRing::instance(); ring && alive && receiver->isWidgetType())
                ring->follow(static_cast<QWidget*>(receiver));
            return handled;
        } catch (const std::exception& e) {
            ADX_LOG("An event handler threw: %s", e.what());
        } catch (...) {
            ADX_LOG("An event handler threw an unknown exception");
        }
        return false;
    }
};

// The program's one Return rule (ModalRule.h), for every window and every sheet, pop-up or
// alert in one. Installed on the application before any guard of a panel: the guards judge a
// key first (one aimed behind a panel presses nothing there), then Return presses the focused
// button before anything around it can take the key (a list that would open its row, a panel
// that would answer its default), once, and only on its first press of a held key.
class ReturnRule final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        auto* focus = static_cast<QWidget*>(watched);
        if (!modal::isPlainReturn(key) || focus->window()->focusWidget() != focus)
            return false;
        QWidget* button = modal::buttonReturnPresses(focus);
        if (!button)
            return false;
        event->accept();
        if (!key->isAutoRepeat())
            modal::press(button);
        return true;
    }
};

Rect toRect(const QRectF& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace

// The input method's keyboard, told to the kit in the notifications it observes.
struct Application::Keyboard {
    QObject context; // its end disconnects the signals below
    QRectF last;
    bool visible = false;

    void connect(QInputMethod* im) {
        QObject::connect(im, &QInputMethod::keyboardRectangleChanged, &context, [this, im] { changed(im); });
        QObject::connect(im, &QInputMethod::visibleChanged, &context, [this, im] { changed(im); });
    }

    void changed(QInputMethod* im) {
        QRectF now = im->isVisible() ? im->keyboardRectangle() : QRectF();
        KeyboardFrameChange change;
        change.beginFrame = toRect(last);
        change.endFrame = toRect(now);
        auto& center = NotificationCenter::defaultCenter();
        if (!now.isEmpty()) {
            center.post(std::string(kKeyboardWillChangeFrameNotification), change);
            if (!visible)
                center.post(std::string(kKeyboardDidShowNotification), change);
            visible = true;
        } else if (visible) {
            center.post(std::string(kKeyboardWillHideNotification), change);
            visible = false;
        }
        last = now;
    }
};

Application::Application(int& argc, char** argv) {
    Fonts::installAliasTable();
    app_ = std::make_unique<GuardedApplication>(argc, argv);
    returnRule_ = std::make_unique<ReturnRule>();
    app_->installEventFilter(returnRule_.get());
    QApplication::setApplicationName("Tessivon");
    driver_ = std::make_unique<QtMainLoopDriver>();
    driver_->install();
    keyboard_ = std::make_unique<Keyboard>();
    keyboard_->connect(QGuiApplication::inputMethod());
    focusRing_ = std::make_unique<FocusRing>();
    gInstance = this;
}

Application::~Application() {
    gInstance = nullptr;
    driver_->uninstall();
    // A block queued from another thread at this moment may still reach the driver it read
    // before the uninstall: the driver stays (inert) for the rest of the process.
    static std::vector<std::unique_ptr<QtMainLoopDriver>> retired;
    retired.push_back(std::move(driver_));
    keyboard_.reset();
    focusRing_.reset();
    returnRule_.reset();
    app_.reset();
}

Application* Application::instance() {
    return gInstance;
}

QApplication& Application::qt() {
    return *app_;
}

int Application::exec() {
    return QApplication::exec();
}

} // namespace platform::ui
