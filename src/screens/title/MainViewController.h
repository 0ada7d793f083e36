#pragma once
// The title screen: the root of AdxTopNavController and the hub from which the owner opens the
// set-up screen, the monitoring screen (monitor or replay), the recordings list, the settings,
// the support screen, the viewer of another machine's feed, the information view and a pending
// bulletin. Every screen it opens reports back through ModalViewControllerDelegate; the rules
// (TitleScreenRules) decide what follows. It follows the window into portrait and landscape.
//
// Where it makes another screen is MainViewController_open.cpp, and nowhere else.
//
// Thread: main. Observes "kiCloudNotificationKeyValueStoreHasChanged". Settings read:
// "PreferBluetoothMonitoring", "kSettingName_AutoMicrophoneSensitivity",
// "kSettingName_LowMicrophoneSensitivity", "kSettingName_AppHasExperienced4096IssuesA", the
// four "PreferredAudio..." route keys, the five correction switches,
// "orlwick.setting.MonitoringOutputVolume" (and its "Bluetooth" twin),
// "orlwick.setting.kSettingName_iCloudRemoteMonitoringUsingCellularData", "kBulletinPending".
// Written: "orlwick.infoExecutionCount", "kSettingVersionForAppPromo",
// "orlwick.setting.ReprimandEnabled" / "orlwick.setting.PraiseEnabled" (off when the voice
// command is found empty).
// Files: MainViewController.cpp (life cycle, buttons, reports), _layout.cpp (views and
// arrangement), _open.cpp (the screens it opens), _remote.cpp (remote review, bulletins,
// voice-command check, lost-session alerts).

#include "frame/AdxBulletinManagerDelegate.h"
#include "interface/ModalViewControllerDelegate.h"
#include "interface/SCOModalViewControllerDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "screens/monitor/FocusAfterActionRules.h"
#include "screens/title/TitleScreenRules.h"
#include "session/AudioModelDelegate.h"

#include <QPointer>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTextDocument;

namespace frame {
class AdxBulletinManager;
}
namespace interface {
class Metrics;
}
namespace platform::ui {
class SheetInputGuard;
}

namespace screens {

class ActivitySpinner;
class TitleInfoView;

class MainViewController : public platform::ui::ViewController,
                           public interface::ModalViewControllerDelegate,
                           public interface::SCOModalViewControllerDelegate,
                           public session::AudioModelDelegate {
    Q_OBJECT

public:
    static constexpr const char* kInfoExecutionCountKey = "orlwick.infoExecutionCount";
    static constexpr const char* kVersionForAppPromoKey = "kSettingVersionForAppPromo";

    explicit MainViewController(QWidget* parent = nullptr);
    ~MainViewController() override;

    // ---- Life cycle -------------------------------------------------------------------------------
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillTransitionToSize(platform::ui::Size size) override;
    void viewWillLayoutSubviews() override;
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override { return true; }

    // ---- Buttons --------------------------------------------------------------------------------------
    void monitorButtonClicked();
    void monitorSettingsButtonClicked();
    void reviewButtonClicked();
    void optionsButtonClicked();
    void feedbackButtonClicked();
    void infoButtonClicked();
    void showRemoteMonitorForm();
    void setOtherButtons(QPushButton* sender, bool enabled);

    // ---- Own operations ---------------------------------------------------------------------------------
    void startMonitoring();
    // Shows the monitoring screen that still lives; starts nothing.
    void returnToLiveScreen();
    bool restoreAudioPathSelections();
    void seeIfRemoteReviewButtonIsRequired();
    bool isiCloudRemoteMonitoringAvailable() const;
    void applicationConsistencyChecks();
    void showCurrentBulletin();
    void setIsBackground(bool background);
    bool isBackground() const { return isBackground_; }
    // Re-arranges the views for a view of `size`.
    void handleDeviceOrientation(platform::ui::Size size, bool safeAreaInsetsDidChange);
    void layoutFromMetrics();

    // The information view.
    void displayInfoViewWithAnimationPrelude();
    void displayInfoViewWithAnimation();
    void infoDoneButtonClicked();

    // Before the program closes: the live screen finishes its session; `done` follows (at once
    // when nothing runs).
    void finishOpenScreensBeforeClosing(std::function<void()> done);

    // ---- Reports of the screens it opened ---------------------------------------------------------------
    void actionsCompletedFor(QObject* sender, const std::any& informationObject) override;
    void fatalErrorOccurrence(QObject* sender, const std::string& withInformationMessage) override;
    void presentedViewControllerDidRotate(platform::ui::Size size) override;
    void bulletinSearchResult(bool found);

    // session::AudioModelDelegate: the fatal error of a model whose delegate is the title screen.
    bool fatalErrorOccurrence(const std::string& title, const std::string& message) override;

    // ---- What the tests and the windowed program look at ------------------------------------------------
    QPushButton* monitorButton() const { return monitorButton_; }
    QPushButton* playbackButton() const { return playbackButton_; }
    QPushButton* optionsButton() const { return optionsButton_; }
    QPushButton* monitorSettingsButton() const { return monitorSettingsButton_; }
    QPushButton* feedbackButton() const { return feedbackButton_; }
    QPushButton* infoButton() const { return infoButton_; }
    QPushButton* remoteMonitorButton() const { return remoteMonitorButton_; }
    QLabel* appTitle() const { return appTitle_; }
    QLabel* appSubtitle() const { return appSubtitle_; }
    QLabel* appDate() const { return appDate_; }
    ActivitySpinner* monitorPendingSpinner() const { return monitorPendingSpinner_; }
    TitleInfoView* infoView() const { return infoView_; }
    QLabel* bgImageView() const { return bgImageView_; }
    const std::string& bgImageName() const { return bgImageName_; }
    bool isPromoTitleInUse() const { return isPromoTitleInUse_; }
    platform::ui::ViewController* monitoringScreen() const { return mapVc_.data(); }
    platform::ui::ViewController* remoteMonitoringScreen() const { return remoteMonitoringVC_.data(); }
    bool isFatalErrorPending() const { return bFatalMonitorOrPlaybackError_; }

protected:
    // The screen holds the keys only while a press waits (its buttons off, so that no key presses
    // anything). Given them back once the wait is over (an alert that came during the wait gave
    // them back to where they were when it came), it hands them to its button.
    void focusInEvent(QFocusEvent* event) override;

private:
    // MainViewController_layout.cpp
    void createView();
    void createInfoButton();
    void sizeInfoButton();
    QPushButton* makeMenuButton(const std::string& key, void (MainViewController::*action)());
    void arrangeTitle(double W);
    void arrangePromoTitle(double W, double H);
    void showSpinner();
    void stopSpinner();
    // MainViewController_open.cpp
    void presentScreen(platform::ui::ViewController* screen, platform::ui::Rect tabletFrame, bool byNavigation,
                       int presentationStyle);
    void presentSetupScreen();
    void presentRecordingsScreen();
    void presentSettingsScreen();
    void presentSupportScreen();
    void presentRemoteViewerScreen();
    void presentBulletinScreen(std::shared_ptr<QTextDocument> document);
    void pushMonitoringScreen(int operationMode, const std::any& recording);
    TitleScreenRules::Reporter reporterOf(QObject* sender) const;
    void passBackgroundFlagToOpenScreens(bool background);
    // MainViewController_focus.cpp: the keyboard back on the title screen, with its ring, once
    // the screen a button opened has gone (when nothing else has taken it meanwhile).
    void handFocusBack(focus_rules::Action action);
    void handFocusBackSoon(focus_rules::Action action);
    QPushButton* titleButton(focus_rules::Control control) const;
    std::optional<focus_rules::Control> openerControl() const;
    // MainViewController_remote.cpp
    void showLostSessionAlerts();
    void takeModelDelegate();

    interface::Metrics* metrics_ = nullptr;
    std::shared_ptr<frame::AdxBulletinManager> bulletinManager_;
    struct BulletinListener;
    std::shared_ptr<BulletinListener> bulletinListener_;

    QPointer<platform::ui::ViewController> mapVc_;
    // The button that opened the screen shown now, or last.
    QPointer<QPushButton> opener_;
    // Why the set-up screen opens instead of a session, said on it.
    std::optional<std::string> setupNotice_;
    QPointer<platform::ui::ViewController> remoteMonitoringVC_;
    bool bFatalMonitorOrPlaybackError_ = false;
    std::string fatalAbortErrorMessage_;
    bool didPresentedViewControllerRotate_ = false;
    int orientationWhenMonitorAndPlaybackVcPushed_ = 0;
    bool isBackground_ = false;
    bool lostSessionAlertsShown_ = false;

    QLabel* bgImageView_ = nullptr;
    std::string bgImageName_;
    QLabel* appTitle_ = nullptr;
    QLabel* appSubtitle_ = nullptr;
    bool isPromoTitleInUse_ = false;
    QLabel* appDate_ = nullptr;
    QPushButton* monitorButton_ = nullptr;
    QPushButton* playbackButton_ = nullptr;
    QPushButton* optionsButton_ = nullptr;
    QPushButton* monitorSettingsButton_ = nullptr;
    QPushButton* feedbackButton_ = nullptr;
    QPushButton* infoButton_ = nullptr;
    QPushButton* remoteMonitorButton_ = nullptr;
    ActivitySpinner* monitorPendingSpinner_ = nullptr;
    TitleInfoView* infoView_ = nullptr;
    // Holds every input inside the information view while it is open (deleted with the view).
    QPointer<platform::ui::SheetInputGuard> infoGuard_;
    platform::ui::Size lastArrangedSize_;

    platform::ObserverToken keyValueObserver_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace screens
