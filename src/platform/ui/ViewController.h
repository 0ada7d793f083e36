#pragma once
// A screen: a widget with the design's screen life cycle (load once,
// appear, disappear, lay out, hear of a change of the window's size) and modal presentation.
// Screens lay their widgets out with absolute geometry from the layout metrics.
//
// Presentation: the presented controller is shown in the presenter's window above everything
// but the alerts (full screen, as a centred form sheet over a dimmed backdrop on a pad, or over
// the presenter's own area), and is owned by the presentation from then on: dismissing it
// deletes it once the dismissal has finished. A presented screen holds every input of its window
// while it is up (SheetInputGuard): Esc presses the button it names with setEscapeButton. Main
// thread.

#include "platform/ui/Geometry.h"
#include "platform/ui/ScreenDescription.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractButton;

namespace platform::ui {

class NavigationController;

class ViewController : public QWidget {
    Q_OBJECT

public:
    // Presentation styles, numbered as the design numbers them.
    static constexpr int kPresentationFullScreen = 0;
    static constexpr int kPresentationFormSheet = 2;
    static constexpr int kPresentationOverCurrentContext = 6;
    static constexpr int kTransitionCoverVertical = 0;

    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    // Runs loadView and viewDidLoad the first time it is asked.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return loaded_; }

    virtual void loadView() {}
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void viewWillLayoutSubviews() {}
    // The window that shows this screen is about to take `size` (a desktop window's resize
    // stands for the device's rotation).
    virtual void viewWillTransitionToSize(Size size) {}

    virtual bool shouldAutorotate() const { return true; }
    virtual unsigned supportedInterfaceOrientations() const { return kMaskLandscape; }

    NavigationController* navigationController() const;

    int modalPresentationStyle = kPresentationFullScreen;
    int modalTransitionStyle = kTransitionCoverVertical;
    Size preferredContentSize; // of a form sheet; zero: the platform's form-sheet size
    // When set, the form sheet's size in a window of the given size (asked again whenever the
    // window's size changes); preferredContentSize otherwise.
    std::function<Size(Size window)> preferredContentSizeFor;

    void presentViewController(ViewController* controller, bool animated, std::function<void()> completion = {});
    // Dismisses the controller this one presented, or, when it presents none, this one itself.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return presented_.data(); }
    ViewController* presentingViewController() const { return presenting_.data(); }

    // The button Esc presses while this screen is presented (its Cancel or Done), asked for at
    // the moment of the key: pressed only when it is shown and enabled, as a click would.
    void setEscapeButton(std::function<QAbstractButton*()> button) { escapeButton_ = std::move(button); }
    // Presses the escape button; whether there was one to press.
    bool pressEscapeButton();

    // Tells every shown screen of `window` that the window is about to take `size`.
    static void windowWillTransition(QWidget* window, Size size);

    // The widget that holds the alerts: while it is shown inside the presenter's window, a
    // screen presented there goes below it. The alert controller names it once it makes it.
    static void setAlertOverlay(QWidget* overlay);
    static QWidget* alertOverlay();
    // Whether an alert holds the keyboard now (one is up and not yet answered): the overlay
    // stays shown a moment longer while its backdrop fades, and holds nothing then. The alert
    // controller answers; without one, an overlay shown is taken to hold it.
    static void setAlertsHoldInput(std::function<bool()> holding);
    static bool alertsHoldInput();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class NavigationController;
    class Presentation;
    bool loaded_ = false;
    QPointer<NavigationController> navigationController_;
    QPointer<ViewController> presented_;
    QPointer<ViewController> presenting_;
    QPointer<QWidget> presentation_;
    std::function<QAbstractButton*()> escapeButton_;
};

} // namespace platform::ui
