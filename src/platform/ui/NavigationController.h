#pragma once
// A stack of screens with a navigation bar: the top screen fills the area below the bar (or
// the whole controller while the bar is hidden); pushing and popping run the screens'
// appearance steps. The controller owns the screens on its stack; a popped screen is deleted
// once it has disappeared. Main thread.

#include "platform/ui/ViewController.h"

#include <vector>

namespace platform::ui {

class NavigationBar;

class NavigationController : public ViewController {
    Q_OBJECT

public:
    explicit NavigationController(ViewController* rootViewController, QWidget* parent = nullptr);
    ~NavigationController() override;

    void pushViewController(ViewController* controller, bool animated);
    void popViewControllerAnimated(bool animated);
    void popToRootViewControllerAnimated(bool animated);

    ViewController* topViewController() const;
    std::vector<ViewController*> viewControllers() const;

    NavigationBar* navigationBar() const { return bar_; }
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    // The bar's standard height for the current screen's idiom and status-bar orientation.
    double navigationBarHeight() const;

    // Appearance of the controller itself passes to its top screen.
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void layoutContent();
    void updateBar();

    NavigationBar* bar_;
    QWidget* content_;
    std::vector<QPointer<ViewController>> stack_;
    bool barHidden_ = false;
};

} // namespace platform::ui
