// Every place where the title screen makes another screen, and what it tells the screens it
// opened: which of them reported, the background flag, and the closing of the window.

#include "screens/title/MainViewController.h"

#include "frame/AppDelegate.h"
#include "frame/ProblemReport.h"
#include "interface/Metrics.h"
#include "interface/SCO_InfoViewController.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "remote/AdxProtectedEmailVC.h"
#include "remote/AdxRemoteMonitoringVC.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/SupportViewController.h"
#include "session/AdxSessionRecordingFileInfo.h"
#include "session/AudioModel.h"
#include "settings/SettingsViewController.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <filesystem>
#include <memory>

namespace screens {
namespace {

using Reporter = TitleScreenRules::Reporter;

bool isTablet() {
    return platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad;
}

// The recordings list as every opener makes it: a protected copy's links are mailed through the
// relay composer.
PickFileToPlayVC* makeRecordingsList() {
    PickFileToPlayServices services;
    services.protectedComposer = [](const std::string& subject, const std::string& bodySuffix,
                                    interface::ModalViewControllerDelegate* delegate) -> platform::ui::ViewController* {
        auto* composer = new AdxProtectedEmailVC;
        composer->setSubject(subject);
        composer->setBodySuffix(bodySuffix);
        composer->setDelegate(delegate);
        if (isTablet())
            composer->preferredContentSize = interface::Metrics::sharedInstance().ape_viewFrame.size();
        composer->setEscapeButton([composer] { return composer->cancelButton(); });
        return composer;
    };
    auto* list = new PickFileToPlayVC(std::move(services));
    list->setEscapeButton([list] { return list->cancelButton(); });
    return list;
}

// What a problem report asked for on the monitoring screen is about: the session it shows.
std::optional<std::string> reportSubject(const MonitorAndPlaybackVC* screen) {
    if (!screen)
        return std::nullopt;
    const auto fileName = [](const std::optional<std::string>& path) {
        return path ? " (" + std::filesystem::path(*path).filename().string() + ")" : std::string();
    };
    if (screen->audioState() == 1 || screen->audioState() == 2)
        return "the monitoring session under way" +
               fileName(session::AudioModel::sharedInstance().audioMonitoringSessionFilePath());
    if (screen->operationMode() == 3 && screen->recordingInfo())
        return "the replay of the recording" + fileName(screen->recordingInfo()->recordingFilePath());
    return std::nullopt;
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
    auto* screen = new MonitorSetupVC;
    screen->setDelegate(this);
    if (setupNotice_) {
        screen->setOpeningNotice(QString::fromStdString(*setupNotice_));
        setupNotice_.reset();
    }
    // A sheet sized for landscape would be a short strip in a narrow window, the start button
    // far below its fold: the sheet follows the window's shape, also when it changes later.
    if (isTablet())
        screen->preferredContentSizeFor = [](platform::ui::Size window) {
            return TitleScreenRules::setupSheetSize(interface::Metrics::sharedInstance().msp_viewFrame.size(), window);
        };
    presentScreen(screen, metrics_->msp_viewFrame, true, metrics_->modalPresentationStyle);
}

void MainViewController::presentRecordingsScreen() {
    auto* screen = makeRecordingsList();
    screen->setDelegate(this);
    modalTransitionStyle = ViewController::kTransitionCoverVertical;
    presentScreen(screen, metrics_->fpp_viewFrame, false, metrics_->modalPresentationStyle);
}

void MainViewController::presentSettingsScreen() {
    auto* screen = new settings::SettingsViewController;
    screen->setDelegate(this);
    screen->setEscapeButton([screen] { return screen->doneButton(); });
    presentScreen(screen, metrics_->stg_viewFrame, true, metrics_->modalPresentationStyle);
}

void MainViewController::presentSupportScreen() {
    auto* screen = new SupportViewController;
    screen->setDelegate(this);
    screen->setEscapeButton([screen] { return screen->doneButton(); });
    presentScreen(screen, metrics_->svc_viewFrame, true, metrics_->modalPresentationStyle);
}

void MainViewController::presentRemoteViewerScreen() {
    auto* screen = new AdxRemoteMonitoringVC;
    screen->setDelegate(this);
    screen->setIsBackground(isBackground_);
    // Esc leaves the viewer as its Done does, like every other sheet.
    screen->setEscapeButton([screen] { return screen->stopButton(); });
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
    popup->setEscapeButton([popup] { return popup->doneButton(); });
    presentScreen(popup, m.bulletin_viewFrame, true, m.modalPresentationStyle);
}

void MainViewController::pushMonitoringScreen(int operationMode, const std::any& recording) {
    std::optional<session::AdxSessionRecordingFileInfo> info;
    if (const auto* chosen = std::any_cast<session::AdxSessionRecordingFileInfo>(&recording))
        info = *chosen;
    auto* screen = new MonitorAndPlaybackVC(operationMode, info);
    screen->setDelegate(this);
    screen->setIsBackground(isBackground_);
    // The replay button of the monitoring screen opens the same list as the review button.
    screen->setReplayPicker([](MonitorAndPlaybackVC* monitor) {
        auto* list = makeRecordingsList();
        list->setDelegate(monitor);
        list->modalPresentationStyle = interface::Metrics::sharedInstance().modalPresentationStyle;
        if (isTablet())
            list->preferredContentSize = interface::Metrics::sharedInstance().fpp_viewFrame.size();
        monitor->presentViewController(list, true);
    });
    QPointer<MonitorAndPlaybackVC> shown = screen;
    screen->setReportProblemAction([shown] {
        const auto about = reportSubject(shown.data());
        if (auto* delegate = frame::AppDelegate::sharedInstance())
            delegate->submitUserProblemReport(about);
        else
            frame::ProblemReport::submit(about);
    });
    mapVc_ = screen;
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
}

TitleScreenRules::Reporter MainViewController::reporterOf(QObject* sender) const {
    if (!sender)
        return Reporter::Other;
    if (sender == mapVc_.data() || dynamic_cast<MonitorAndPlaybackVC*>(sender))
        return Reporter::MonitorAndPlayback;
    if (dynamic_cast<MonitorSetupVC*>(sender))
        return Reporter::MonitorSetup;
    if (dynamic_cast<PickFileToPlayVC*>(sender))
        return Reporter::PickFileToPlay;
    if (dynamic_cast<settings::SettingsViewController*>(sender))
        return Reporter::Settings;
    return Reporter::Other; // the support screen, the viewer, a bulletin pop-up
}

void MainViewController::passBackgroundFlagToOpenScreens(bool background) {
    if (auto* monitor = dynamic_cast<MonitorAndPlaybackVC*>(mapVc_.data()))
        monitor->setIsBackground(background);
    if (auto* viewer = dynamic_cast<AdxRemoteMonitoringVC*>(remoteMonitoringVC_.data()))
        viewer->setIsBackground(background);
}

void MainViewController::finishOpenScreensBeforeClosing(std::function<void()> done) {
    auto* monitor = dynamic_cast<MonitorAndPlaybackVC*>(mapVc_.data());
    if (!monitor) {
        if (done)
            done();
        return;
    }
    // The monitoring screen stops its session as its stop button would after the confirmation
    // (reporters first, then the model); a replay simply ends. The program then waits for the
    // model to finish the session's files.
    const int state = monitor->audioState();
    if (state == 1)
        monitor->finaliseRecording(std::nullopt);
    else if (state >= 3)
        monitor->finalisePlaying();
    auto poll = std::make_shared<std::function<void()>>();
    QPointer<MonitorAndPlaybackVC> watched(monitor);
    *poll = [watched, done, poll] {
        // A correction still playing holds the stop back a few seconds; then the model writes
        // the session's files and tells the screen, which goes idle: wait for all of it (the
        // model is idle before its files are written).
        const auto& model = session::AudioModel::sharedInstance();
        const bool filesWritten =
            model.audioState() == session::AudioModel::kIdle && !model.audioMonitoringSessionFilePath();
        if (watched && (watched->audioState() == 1 || (watched->audioState() == 2 && !filesWritten))) {
            platform::dispatch::afterMain(0.2, [poll] { (*poll)(); });
            return;
        }
        auto finished = done;
        *poll = nullptr; // breaks the cycle
        if (finished)
            finished();
    };
    (*poll)();
}

} // namespace screens
