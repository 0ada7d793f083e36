#include "platform/ui/ViewController.h"

#include "platform/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SheetInputGuard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace platform::ui {
namespace {

QPointer<QWidget>& alertOverlayWidget() {
    static QPointer<QWidget> overlay; // main thread only
    return overlay;
}

} // namespace

void ViewController::setAlertOverlay(QWidget* overlay) {
    alertOverlayWidget() = overlay;
}

QWidget* ViewController::alertOverlay() {
    return alertOverlayWidget().data();
}

namespace {

std::function<bool()>& alertsHolding() {
    static std::function<bool()> holding; // main thread only
    return holding;
}

} // namespace

void ViewController::setAlertsHoldInput(std::function<bool()> holding) {
    alertsHolding() = std::move(holding);
}

bool ViewController::alertsHoldInput() {
    QWidget* overlay = alertOverlay();
    if (!overlay || !overlay->isVisible())
        return false;
    return alertsHolding() ? alertsHolding()() : true;
}

// Holds a presented screen in its presenter's window and keeps it placed as the window
// changes size.
class ViewController::Presentation : public QWidget {
public:
    Presentation(QWidget* window, ViewController* presenter, ViewController* presented)
        : QWidget(window), presenter_(presenter), presented_(presented) {
        style_ = presented->modalPresentationStyle;
        // A form sheet is a phone's full screen.
        if (style_ == kPresentationFormSheet && Screen::current().idiom != Idiom::Pad)
            style_ = kPresentationFullScreen;
        window->installEventFilter(this);
        // Over the current context the screen covers its presenter, which the window resizes
        // only after it has told this filter of its own new size: follow the presenter too.
        if (style_ == kPresentationOverCurrentContext && presenter) {
            presenter->installEventFilter(this);
            watchedPresenter_ = presenter;
        }
        presented->setParent(this);
        // Nothing behind the screen answers while it is up; Esc presses its named button.
        QPointer<ViewController> screen = presented;
        guard_ = new SheetInputGuard(presented, this, [screen] {
            if (screen)
                screen->pressEscapeButton();
        }, this);
        place();
    }

    SheetInputGuard* guard() const { return guard_; }

    void place() {
        QWidget* w = parentWidget();
        if (!w)
            return;
        setGeometry(w->rect());
        if (!presented_)
            return;
        if (style_ == kPresentationFormSheet) {
            Size s = presented_->preferredContentSizeFor
                         ? presented_->preferredContentSizeFor({double(w->width()), double(w->height())})
                         : presented_->preferredContentSize;
            int width = s.width > 0 ? static_cast<int>(s.width) : 540;
            int height = s.height > 0 ? static_cast<int>(s.height) : 620;
            width = std::min(width, w->width());
            height = std::min(height, w->height());
            presented_->setGeometry((w->width() - width) / 2, (w->height() - height) / 2, width, height);
        } else if (style_ == kPresentationOverCurrentContext && presenter_) {
            presented_->setGeometry(QRect(presenter_->mapTo(w, QPoint(0, 0)), presenter_->size()));
        } else {
            presented_->setGeometry(rect());
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool windowResized = watched == parentWidget() && event->type() == QEvent::Resize;
        // Compared as a plain object: the presenter may be half-way through its destruction.
        const bool presenterMoved = (event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
                                    watchedPresenter_ && watched == watchedPresenter_.data();
        if (windowResized || presenterMoved)
            place();
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        // A form sheet dims what lies behind it.
        if (style_ == kPresentationFormSheet)
            QPainter(this).fillRect(rect(), QColor(0, 0, 0, 102));
    }

private:
    QPointer<ViewController> presenter_;
    QPointer<ViewController> presented_;
    QPointer<QObject> watchedPresenter_;
    SheetInputGuard* guard_ = nullptr;
    int style_;
};

ViewController::ViewController(QWidget* parent) : QWidget(parent) {}

ViewController::~ViewController() = default;

void ViewController::loadViewIfNeeded() {
    if (loaded_)
        return;
    loaded_ = true;
    loadView();
    viewDidLoad();
}

NavigationController* ViewController::navigationController() const {
    if (navigationController_)
        return navigationController_.data();
    // A presented screen asks on behalf of its presenter, as the design has it.
    return presenting_ ? presenting_->navigationController() : nullptr;
}

void ViewController::presentViewController(ViewController* controller, bool animated,
                                           std::function<void()> completion) {
    if (!controller)
        return;
    if (presented_) {
        ADX_LOG("%s already presents a screen; a second presentation is refused", metaObject()->className());
        return;
    }
    QWidget* host = window();
    controller->presenting_ = this;
    presented_ = controller;
    auto* presentation = new Presentation(host, this, controller);
    controller->presentation_ = presentation;
    controller->loadViewIfNeeded();
    controller->viewWillAppear(animated);
    presentation->show();
    presentation->raise();
    controller->show();
    // Alerts stay above every screen.
    if (QWidget* overlay = alertOverlay(); overlay && overlay->parentWidget() == host && overlay->isVisible())
        overlay->raise();
    controller->viewDidAppear(animated);
    // The keyboard goes with the eye: into the screen now shown, unless it put it there itself.
    if (presentation->guard() && controller->presenting_ == this)
        presentation->guard()->takeFocus();
    if (completion)
        completion();
}

bool ViewController::pressEscapeButton() {
    QAbstractButton* button = escapeButton_ ? escapeButton_() : nullptr;
    if (!button || !button->isVisible() || !button->isEnabled())
        return false;
    button->click();
    return true;
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    ViewController* target = presented_ ? presented_.data() : this;
    ViewController* presenter = target->presenting_.data();
    if (!presenter) {
        ADX_LOG("%s is not presented; nothing to dismiss", target->metaObject()->className());
        if (completion)
            completion();
        return;
    }
    // A screen that presents another one takes it down first.
    if (target->presented_)
        target->dismissViewControllerAnimated(false);
    target->viewWillDisappear(animated);
    target->hide();
    target->viewDidDisappear(animated);
    presenter->presented_ = nullptr;
    target->presenting_ = nullptr;
    if (QWidget* p = target->presentation_.data()) {
        p->hide();
        // The keyboard goes back to where it was before the screen came up.
        if (auto* presentation = dynamic_cast<Presentation*>(p); presentation && presentation->guard())
            presentation->guard()->giveBackFocus();
        p->deleteLater(); // takes the dismissed screen with it
    }
    if (completion)
        completion();
}

void ViewController::windowWillTransition(QWidget* window, Size size) {
    if (!window)
        return;
    QList<ViewController*> screens = window->findChildren<ViewController*>();
    if (auto* self = qobject_cast<ViewController*>(window))
        screens.prepend(self);
    for (const QPointer<ViewController>& vc : QList<QPointer<ViewController>>(screens.begin(), screens.end())) {
        if (vc && vc->isVisible())
            vc->viewWillTransitionToSize(size);
    }
}

void ViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    viewWillLayoutSubviews();
}

} // namespace platform::ui
