#include "interface/AlertInputGuard.h"

#include "platform/ui/ModalRule.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace interface {
namespace {

const char* kLetThrough = "tessivonAnswersOverAlerts";

using platform::ui::modal::isPointerInput;
using platform::ui::modal::within;

} // namespace

AlertInputGuard::AlertInputGuard(std::function<QWidget*()> alertArea, std::function<QWidget*()> topPanel,
                                 std::function<void(QKeyEvent*)> keyForAlert, QObject* parent)
    : QObject(parent), alertArea_(std::move(alertArea)), topPanel_(std::move(topPanel)),
      keyForAlert_(std::move(keyForAlert)) {}

void AlertInputGuard::letThrough(QWidget* window) {
    if (window)
        window->setProperty(kLetThrough, true);
}

bool AlertInputGuard::isLetThrough(const QWidget* widget) {
    const QWidget* window = widget ? widget->window() : nullptr;
    return window && window->isWindow() && window->property(kLetThrough).toBool();
}

AlertInputGuard::~AlertInputGuard() {
    setActive(false);
}

void AlertInputGuard::setActive(bool active) {
    if (active == active_)
        return;
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    active_ = active;
    if (active)
        app->installEventFilter(this);
    else
        app->removeEventFilter(this);
}

bool AlertInputGuard::eventFilter(QObject* watched, QEvent* event) {
    // An alert whose panel went with the window it was shown in (that window closed) stands
    // over nothing: it holds back no input.
    QWidget* panel = topPanel_ ? topPanel_() : nullptr;
    if (!panel)
        return false;
    const QEvent::Type type = event->type();
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && isLetThrough(widget))
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Taken as an ordinary key: the press then comes to the alert like any other.
        event->accept();
        return true;
    }
    // Windows pass their input on to their widgets, where it is judged.
    if (!widget)
        return false;
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::InputMethod) {
        if (within(panel, widget))
            return false;
        if (type == QEvent::KeyPress && keyForAlert_)
            keyForAlert_(static_cast<QKeyEvent*>(event));
        return true;
    }
    if (isPointerInput(type))
        return !within(alertArea_ ? alertArea_() : nullptr, widget);
    return false;
}

} // namespace interface
