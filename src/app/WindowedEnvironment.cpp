/*
 * Builds the title screen inside its navigation controller and answers questions about the window
 * from them. makeRootScreen fills two QPointers, which become null when Qt destroys the widgets,
 * so the calls that use them do nothing, or answer nullopt, before the screens are made and after
 * they are gone. The background flag still reaches the session model and the managers when there
 * is no title screen.
 */
#include "app/WindowedEnvironment.h"

#include "interface/AdxTopNavController.h"
#include "platform/Device.h"
#include "platform/ui/DesktopHandOff.h"
#include "platform/ui/Screen.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "screens/title/Appirater.h"
#include "screens/title/MainViewController.h"
#include "screens/title/SupportViewController.h"
#include "session/AdxLocationMonitoringManager.h"
#include "session/AudioModel.h"

namespace app {

WindowedEnvironment::WindowedEnvironment(std::shared_ptr<frame::AppLaunchEnvironment> inner,
                                         std::function<void(interface::AdxTopNavController*)> makeWindow)
    : inner_(std::move(inner)), makeWindow_(std::move(makeWindow)) {}

interface::AdxTopNavController* WindowedEnvironment::navigationController() const {
    // The pointer is held as a plain QWidget, so its type is recovered here; an empty or cleared
    // pointer gives null.
    return qobject_cast<interface::AdxTopNavController*>(navigation_.data());
}

bool WindowedEnvironment::makeRootScreen() {
    auto* main = new screens::MainViewController;
    auto* navigation = new interface::AdxTopNavController(main);
    navigation->setNavigationBarHidden(true);
    main_ = main;
    navigation_ = navigation;
    // Both pointers are set by now, so the callback can already ask this object for its
    // controllers.
    if (makeWindow_)
        makeWindow_(navigation);
    return true;
}

void WindowedEnvironment::initialiseAppirater() {
    screens::Appirater::Configuration c;
    c.daysUntilPrompt = 1.0;
    c.usesUntilPrompt = 10;
    c.significantEventsUntilPrompt = -1;
    c.timeBeforeReminding = 2.0;
    c.debug = false;
    screens::Appirater::setConfiguration(c);
    screens::Appirater::setURLOpener([](const std::string& url) { return platform::ui::DesktopHandOff::openURL(url); });
    screens::Appirater::appLaunched(true);
    // The design turns battery monitoring on with the window.
    platform::Device::current().setBatteryMonitoringEnabled(true);
}

void WindowedEnvironment::setIsBackground(bool isBackground) {
    if (main_)
        main_->setIsBackground(isBackground);
    session::AudioModel::sharedInstance().setIsBackground(isBackground);
    AdxEmailAlertManager::sharedInstance().setIsBackground(isBackground);
    AdxRemoteMonitoringManager::sharedInstance().setIsBackground(isBackground);
    session::AdxLocationMonitoringManager::sharedInstance().setIsBackground(isBackground);
}

void WindowedEnvironment::closeProgramWindow() {
    if (navigation_ && navigation_->window())
        navigation_->window()->close();
}

std::optional<frame::AppLaunchEnvironment::TopController> WindowedEnvironment::topMostController() {
    auto* navigation = navigationController();
    if (!navigation)
        return std::nullopt;
    platform::ui::ViewController* top = navigation->topViewController();
    // Follows the presented screens to the last one: if the navigation controller presents A and A
    // presents B, top moves from the stack's top screen to A, then B.
    for (auto* presented = navigation->presentedViewController(); presented;
         presented = presented->presentedViewController())
        top = presented;
    // Once the loop has run, top presents nothing, so this matters only when the navigation
    // controller itself presents nothing: a screen presented by the stack's top screen is then
    // taken, one level deep.
    if (top && top->presentedViewController())
        top = top->presentedViewController();
    if (!top)
        return std::nullopt;
    TopController c;
    c.className = top->metaObject()->className();
    if (auto* main = qobject_cast<screens::MainViewController*>(top)) {
        c.kind = TopController::Kind::MainViewController;
        // Depends only on whether an info view is present; for other screens the field keeps its
        // default.
        c.lastSubviewIsLandscapeLock = main->infoView() != nullptr;
    } else if (qobject_cast<screens::SupportViewController*>(top)) {
        c.kind = TopController::Kind::SupportViewController;
    }
    return c;
}

bool WindowedEnvironment::isTablet() const {
    return platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad;
}

long WindowedEnvironment::statusBarOrientation() const {
    return platform::ui::Screen::current().statusBarOrientation;
}

} // namespace app
