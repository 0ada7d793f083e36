/*
 * Keeps a stack of screens as children of one content area and shows the last one under a bar.
 * Push and pop follow the same course: the will-steps of both screens, the swap in the content
 * area with the focus moved along, the bar's refresh, then the did-steps. Those steps run here
 * just while the controller is visible; otherwise the controller's own appearance overrides hand
 * them to the top screen. The stack holds guarded pointers, so a screen deleted elsewhere turns
 * null and is skipped when the top is looked up.
 */
#include "platform/ui/NavigationController.h"

#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

// A null root is allowed: the stack starts empty, the title is blank and there is no back button.
NavigationController::NavigationController(ViewController* rootViewController, QWidget* parent)
    : ViewController(parent), bar_(new NavigationBar(this)), content_(new QWidget(this)) {
    bar_->onBack([this] { popViewControllerAnimated(true); });
    if (rootViewController) {
        rootViewController->setParent(content_);
        rootViewController->navigationController_ = this;
        stack_.emplace_back(rootViewController);
    }
    updateBar();
    layoutContent();
}

// The stack's pointers own nothing; the screens go as Qt children of content_, which is itself a
// child of this widget.
NavigationController::~NavigationController() = default;

ViewController* NavigationController::topViewController() const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
        if (*it)
            return it->data();
    return nullptr;
}

std::vector<ViewController*> NavigationController::viewControllers() const {
    std::vector<ViewController*> out;
    for (auto& vc : stack_)
        if (vc)
            out.push_back(vc.data());
    return out;
}

// The screen is reparented and its view loaded before any appearance step, so viewWillAppear can
// rely on a loaded view. A null controller is ignored.
void NavigationController::pushViewController(ViewController* controller, bool animated) {
    if (!controller)
        return;
    ViewController* previous = topViewController();
    controller->setParent(content_);
    controller->navigationController_ = this;
    controller->loadViewIfNeeded();
    bool shown = isVisible();
    if (previous && shown)
        previous->viewWillDisappear(animated);
    if (shown)
        controller->viewWillAppear(animated);
    stack_.emplace_back(controller);
    // Sized before it is shown, so the new screen does not first appear with its old geometry.
    layoutContent();
    controller->show();
    controller->raise();
    // The keyboard goes with the eye: held by the new screen until it gives it to one of its
    // controls, never handed to whatever control of it the window's focus order finds first.
    QWidget* focus = window()->focusWidget();
    if (!focus || !controller->isAncestorOf(focus))
        controller->setFocus(Qt::OtherFocusReason);
    if (previous)
        previous->hide();
    updateBar();
    if (previous && shown)
        previous->viewDidDisappear(animated);
    if (shown)
        controller->viewDidAppear(animated);
}

void NavigationController::popViewControllerAnimated(bool animated) {
    // Counts live screens, so the root stays: with two screens one is popped, with one nothing
    // happens.
    if (viewControllers().size() < 2)
        return;
    ViewController* leaving = topViewController();
    stack_.pop_back();
    ViewController* back = topViewController();
    bool shown = isVisible();
    if (shown) {
        leaving->viewWillDisappear(animated);
        back->viewWillAppear(animated);
    }
    back->show();
    // The focus moves before the old screen is hidden, because Qt passes on the focus of a widget
    // being hidden to the next in its focus chain. Focus held outside the leaving screen, in
    // another part of the window, is left alone.
    if (QWidget* focus = window()->focusWidget(); !focus || leaving->isAncestorOf(focus) || focus == leaving)
        back->setFocus(Qt::OtherFocusReason);
    leaving->hide();
    layoutContent();
    updateBar();
    if (shown) {
        leaving->viewDidDisappear(animated);
        back->viewDidAppear(animated);
    }
    leaving->navigationController_ = nullptr;
    // Deferred because the pop may have been started by code of the leaving screen itself, which
    // must be able to return first.
    leaving->deleteLater();
}

// Pops one screen at a time, so from three screens the middle one appears and disappears on the
// way to the root.
void NavigationController::popToRootViewControllerAnimated(bool animated) {
    while (viewControllers().size() > 1)
        popViewControllerAnimated(animated);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    barHidden_ = hidden;
    bar_->setVisible(!hidden);
    layoutContent();
}

double NavigationController::navigationBarHeight() const {
    ScreenDescription s = Screen::current();
    return NavigationBar::standardHeight(s.idiom, isLandscapeOrientation(s.statusBarOrientation));
}

void NavigationController::viewWillAppear(bool animated) {
    loadViewIfNeeded();
    if (auto* top = topViewController()) {
        top->loadViewIfNeeded();
        top->viewWillAppear(animated);
    }
}

void NavigationController::viewDidAppear(bool animated) {
    if (auto* top = topViewController())
        top->viewDidAppear(animated);
}

void NavigationController::viewWillDisappear(bool animated) {
    if (auto* top = topViewController())
        top->viewWillDisappear(animated);
}

void NavigationController::viewDidDisappear(bool animated) {
    if (auto* top = topViewController())
        top->viewDidDisappear(animated);
}

void NavigationController::viewWillLayoutSubviews() {
    layoutContent();
}

void NavigationController::layoutContent() {
    // In a controller 768 points high with a 44-point bar, the content starts at 44 and is 724
    // high; with the bar hidden it gets all 768. Just the top screen is resized; one lower down
    // gets its size when a pop uncovers it.
    int barHeight = barHidden_ ? 0 : static_cast<int>(navigationBarHeight());
    bar_->setGeometry(0, 0, width(), barHeight);
    content_->setGeometry(0, barHeight, width(), height() - barHeight);
    if (auto* top = topViewController())
        top->setGeometry(content_->rect());
}

void NavigationController::updateBar() {
    auto* top = topViewController();
    bar_->setTitle(top ? top->windowTitle() : QString());
    bar_->setBackVisible(viewControllers().size() > 1);
}

} // namespace platform::ui
