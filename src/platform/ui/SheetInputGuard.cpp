#include "platform/ui/SheetInputGuard.h"

#include "platform/ui/ViewController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace platform::ui {
namespace {

std::vector<SheetInputGuard*>& guards() {
    static std::vector<SheetInputGuard*> all; // main thread only, oldest first
    return all;
}

bool within(const QWidget* outer, const QWidget* w) {
    return outer && w && (outer == w || outer->isAncestorOf(w));
}

bool takesTabFocus(const QWidget* w) {
    return w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

bool isPointerInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool isKeyInput(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::InputMethod ||
           type == QEvent::ShortcutOverride;
}

// Tab or Shift+Tab as the window would take them for a move of the focus: 0 when not.
int tabDirection(const QKeyEvent* key) {
    const Qt::KeyboardModifiers m = key->modifiers() & ~Qt::KeypadModifier;
    if (m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return 0;
    if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (m & Qt::ShiftModifier)))
        return -1;
    return key->key() == Qt::Key_Tab ? 1 : 0;
}

bool isPlainEscape(const QKeyEvent* key) {
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

SheetInputGuard::SheetInputGuard(QWidget* sheet, QWidget* cover, std::function<void()> escape, QObject* parent)
    : QObject(parent), sheet_(sheet), cover_(cover ? cover : sheet), escape_(std::move(escape)) {
    if (sheet) {
        QWidget* focus = sheet->window()->focusWidget();
        if (focus && !within(cover_, focus))
            focusBefore_ = focus;
    }
    guards().push_back(this);
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

SheetInputGuard::~SheetInputGuard() {
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    std::erase(guards(), this);
}

std::vector<QWidget*> SheetInputGuard::tabOrder(QWidget* sheet) {
    std::vector<QWidget*> order;
    if (!sheet)
        return order;
    // The window's focus chain is a ring through every widget of the window: once round it.
    for (QWidget* w = sheet->nextInFocusChain(); w && w != sheet; w = w->nextInFocusChain()) {
        if (sheet->isAncestorOf(w) && takesTabFocus(w) &&
            std::find(order.begin(), order.end(), w) == order.end())
            order.push_back(w);
        if (order.size() > 100000)
            break;
    }
    return order;
}

void SheetInputGuard::takeFocus() {
    focusQueued_ = false;
    if (!sheet_ || !sheet_->isVisible())
        return;
    QWidget* focus = sheet_->window()->focusWidget();
    if (focus && within(sheet_, focus) && focus->isVisible())
        return;
    // Back to the control of the sheet that had it last, when it still takes it.
    if (QWidget* last = lastInside_.data();
        last && within(sheet_, last) && last->isVisible() && last->isEnabled()) {
        last->setFocus(Qt::OtherFocusReason);
        return;
    }
    const std::vector<QWidget*> order = tabOrder(sheet_);
    QWidget* target = order.empty() ? sheet_.data() : order.front();
    target->setFocus(Qt::TabFocusReason);
}

void SheetInputGuard::giveBackFocus() {
    QWidget* before = focusBefore_.data();
    focusBefore_ = nullptr;
    if (!before || !before->isVisible() || !before->isEnabled() || within(cover_, before))
        return;
    before->setFocus(Qt::OtherFocusReason);
}

bool SheetInputGuard::isTopOfItsWindow() const {
    if (!sheet_ || !sheet_->isVisible())
        return false;
    const QWidget* window = sheet_->window();
    const auto& all = guards();
    auto self = std::find(all.begin(), all.end(), this);
    if (self == all.end())
        return false;
    for (auto it = std::next(self); it != all.end(); ++it)
        if ((*it)->sheet_ && (*it)->sheet_->isVisible() && (*it)->sheet_->window() == window)
            return false;
    return true;
}

bool SheetInputGuard::isBehind(const QWidget* widget) const {
    if (!widget || !sheet_ || widget->window() != sheet_->window())
        return false;
    if (within(cover_, widget))
        return false;
    // The alerts over the window are above the sheet, not behind it.
    return !within(ViewController::alertOverlay(), widget);
}

void SheetInputGuard::moveFocus(bool next) {
    const std::vector<QWidget*> order = tabOrder(sheet_);
    if (order.empty()) {
        sheet_->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QWidget* focus = sheet_->window()->focusWidget();
    const std::size_t n = order.size();
    std::size_t to = next ? 0 : n - 1;
    for (std::size_t i = 0; i < n; ++i)
        if (focus && (order[i] == focus || order[i]->isAncestorOf(focus)))
            to = next ? (i + 1) % n : (i + n - 1) % n;
    order[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    lastInside_ = order[to];
}

void SheetInputGuard::pressEscape() {
    if (escape_)
        escape_(); // may take the sheet, and this guard, away
}

bool SheetInputGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (!isKeyInput(type) && !isPointerInput(type) && type != QEvent::FocusIn)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Windows pass their input on to their widgets, where it is judged.
    if (!widget || !sheet_ || !isTopOfItsWindow())
        return false;
    // While an alert is up, its own guard holds the window, this sheet included.
    if (QWidget* overlay = ViewController::alertOverlay();
        overlay && overlay->isVisible() && overlay->window() == sheet_->window())
        return false;
    const bool behind = isBehind(widget);
    if (type == QEvent::FocusIn) {
        // The focus put on a control behind (from code) comes back into the sheet.
        if (behind && !focusQueued_) {
            focusQueued_ = true;
            QPointer<SheetInputGuard> self = this;
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->takeFocus();
            });
        }
        return false;
    }
    if (!behind && widget->window() == sheet_->window())
        if (QWidget* focus = sheet_->window()->focusWidget(); focus && within(sheet_, focus))
            lastInside_ = focus;
    if (isPointerInput(type)) {
        // The toolkit gives a pressed control the focus before anyone can hold the press back
        // (and, in a window that is not active, without a word): it comes back into the sheet.
        if (behind)
            takeFocus();
        return behind;
    }
    if (!behind && widget->window() != sheet_->window())
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Taken as an ordinary key: no shortcut of the program fires while the sheet is up; the
        // press then comes to the sheet's controls like any other key.
        event->accept();
        return true;
    }
    if (type != QEvent::KeyPress)
        return behind;
    auto* key = static_cast<QKeyEvent*>(event);
    if (isPlainEscape(key)) {
        pressEscape();
        return true;
    }
    if (const int direction = tabDirection(key); direction != 0) {
        if (behind)
            takeFocus();
        else
            moveFocus(direction > 0);
        return true;
    }
    if (behind) {
        // A key aimed behind the sheet presses nothing there: it only brings the focus back.
        takeFocus();
        return true;
    }
    return false;
}

} // namespace platform::ui
