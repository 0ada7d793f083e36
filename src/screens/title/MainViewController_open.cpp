// Every place where the title screen makes another screen. Screens that other parts of the
// program bring are opened here as placeholders that say they are not there yet; wiring a real
// screen means changing its function below (and reporterOf, passBackgroundFlagToOpenScreens
// and finishOpenScreensBeforeClosing when it has something to say there).

#include "screens/title/MainViewController.h"

#include "interface/Metrics.h"
#include "interface/SCO_InfoViewController.h"
#include "platform/Localization.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "screens/title/PlaceholderScreen.h"
#include "screens/title/SupportViewController.h"

#include <QTextDocument>

namespace screens {
namespace {

using Reporter = TitleScreenRules::Reporter;

QString name(const char* k) {
    return QString::fromStdString(platform::localizedString(k));
}

bool isTablet() {
    return platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad;
}

} // namespace

void MainViewController::presentScreen(platform::ui::ViewController* screen, platform::ui::Rect tabletFrame,
                                       bool byNavigation, int presentationStyle) {
    if (isTablet())
        screen->preferredContentSize = tabletFrame.size();
    screen->modalTransitionStyle = ViewController::kTransitionCoverVertical;
    screen->modalPresentationStyle = presentationStyle;
    auto* nav = navigationController();
    if (byNavigation && nav)
        nav->presentViewController(screen, true);
    else
        presentViewController(screen, true);
}

void MainViewController::presentSetupScreen() {
    auto* screen = new PlaceholderScreen(name("SCREEN_NAME_MONITOR_SETUP"), Reporter::MonitorSetup);
    screen->setDelegate(this);
    presentScreen(screen, metrics_->msp_viewFrame, true, metrics_->modalPresentationStyle);
}

void MainViewController::presentRecordingsScreen() {
    auto* screen = new PlaceholderScreen(name("SCREEN_NAME_RECORDINGS"), Reporter::PickFileToPlay);
    screen->setDelegate(this);
    modalTransitionStyle = ViewController::kTransitionCoverVertical;
    presentScreen(screen, metrics_->fpp_viewFrame, false, metrics_->modalPresentationStyle);
}

void MainViewController::presentSettingsScreen() {
    auto* screen = new PlaceholderScreen(name("SCREEN_NAME_SETTINGS"), Reporter::Settings);
    screen->setDelegate(this);
    presentScreen(screen, metrics_->stg_viewFrame, true, metrics_->modalPresentationStyle);
}

void MainViewController::presentSupportScreen() {
    auto* screen = new SupportViewController;
    screen->setDelegate(this);
    presentScreen(screen, metrics_->svc_viewFrame, true, metrics_->modalPresentationStyle);
}

void MainViewController::presentRemoteViewerScreen() {
    auto* screen = new PlaceholderScreen(name("SCREEN_NAME_REMOTE_VIEWER"), Reporter::Other);
    screen->setDelegate(this);
    remoteMonitoringVC_ = screen;
    presentScreen(screen, metrics_->irv_viewFrame, true, ViewController::kPresentationOverCurrentContext);
}

void MainViewController::presentBulletinScreen(std::shared_ptr<QTextDocument> document) {
    auto& m = *metrics_;
    auto* popup = new interface::SCO_InfoViewController;
    popup->viewFrame = m.bulletin_viewFrame;
    popup->textViewFrame = m.bulletin_textViewFrame;
    popup->attributedString = std::move(document);
    popup->font = platform::ui::Fonts::font(m.bulletin_font);
    popup->padding = m.bulletin_padding;
    popup->setDelegate(this);
    presentScreen(popup, m.bulletin_viewFrame, true, m.modalPresentationStyle);
}

void MainViewController::pushMonitoringScreen(int operationMode, const std::any& recording) {
    (void)recording; // the recording to replay, for the replay screen
    auto* screen = new PlaceholderScreen(name(operationMode == 3 ? "SCREEN_NAME_REPLAY" : "SCREEN_NAME_MONITORING"),
                                         Reporter::MonitorAndPlayback);
    screen->setDelegate(this);
    mapVc_ = screen;
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
}

TitleScreenRules::Reporter MainViewController::reporterOf(QObject* sender) const {
    if (auto* placeholder = qobject_cast<PlaceholderScreen*>(sender))
        return placeholder->reporter();
    if (sender && sender == mapVc_.data())
        return Reporter::MonitorAndPlayback;
    return Reporter::Other; // the support screen, a bulletin pop-up
}

void MainViewController::passBackgroundFlagToOpenScreens(bool background) {
    // The placeholders have nothing that runs in the background.
    (void)background;
}

void MainViewController::finishOpenScreensBeforeClosing(std::function<void()> done) {
    // No open screen runs a session of its own yet: the program finalises the model's.
    if (done)
        done();
}

} // namespace screens
