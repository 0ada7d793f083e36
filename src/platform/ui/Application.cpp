#include "platform/ui/Application.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardNotifications.h"
#include "platform/ui/ModalRule.h"
#include "platform/ui/QtMainLoopDriver.h"

#include <QApplication>
#include <QWidget>
#include <QInputMethod>
#include <QKeyEvent>
#include <QPointer>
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
            if (type == QEvent::KeyPress && alive)
                pressFocusedButton(receiver, static_cast<QKeyEvent*>(event));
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

private:
    // The program's one Return rule (ModalRule.h), in every window and every sheet or pop-up in
    // one, when neither the focused control nor anything around it took the key for itself (a
    // dialog's default button, a text field, an alert that answers it).
    static void pressFocusedButton(QObject* receiver, QKeyEvent* key) {
        if (key->isAccepted() || key->isAutoRepeat() || !modal::isPlainReturn(key) || !receiver->isWidgetType())
            return;
        auto* focus = static_cast<QWidget*>(receiver);
        if (focus->window()->focusWidget() != focus)
            return;
        if (QWidget* button = modal::buttonReturnPresses(focus))
            modal::press(button);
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
