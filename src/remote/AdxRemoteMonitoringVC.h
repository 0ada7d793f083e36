#pragma once
// The viewer of another machine's monitoring feed. It follows the newest session that another
// machine registered in the cloud's key-value store, lists that session's snapshots from the
// cloud folder in the order they were taken, shows the newest with an icon for its kind, lets
// the owner step through them (the arrow buttons, the arrow keys, the mouse wheel or a drag
// across the picture) and jumps to each new snapshot as it arrives, sliding it in from the
// top. With the bell on, a barking snapshot ("T") sounds a short beep as it slides in.
//
// Opening and completion (ModalViewControllerDelegate, held weakly):
//   auto* viewer = new AdxRemoteMonitoringVC;          // the program's cloud and audio engine
//   viewer->setDelegate(this);
//   presenter->presentViewController(viewer, true);
// The stop button reports actionsCompletedFor(viewer, std::any()); the opener dismisses it.
// Tests give it Services of their own (a cloud manager on a test folder, a counting beep).
//
// Threads: main only. Observes "kiCloudNotificationURLsUpdated" (the cloud's file list
// changed) and "kiCloudNotificationKeyValueStoreHasChanged" (the feed's registrations
// changed); both are handled on the main queue whatever thread posts them.
// Reads the cloud key-value entries "CURRENT_MONITORING_DEVICES", "<id>_START", "<id>_END"
// (and removes an end date that is earlier than its start).

#include "platform/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakTarget.h"
#include "remote/RemoteMonitoringEnvironment.h"

#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AIXiCloudManager;
class QLabel;
class QPushButton;
class QWidget;

namespace interface {
class Metrics;
class ModalViewControllerDelegate;
} // namespace interface

class AdxRemoteMonitoringVC : public platform::ui::ViewController {
    Q_OBJECT

public:
    struct Services {
        // This machine's feed name and the cloud manager.
        std::shared_ptr<RemoteMonitoringEnvironment> environment;
        // Plays the bell's beep (140 Hz, 0.15 s, level 0.1, square wave); false when refused.
        std::function<bool()> beep;
    };
    // The installed environment, and the beep through the session model's engine.
    static Services standardServices();

    // Where a snapshot slides in from.
    enum class Slide { FromTop, FromLeft, FromRight };
    static constexpr int kSlideMilliseconds = 400;
    // A snapshot that could not be fetched or read is asked for again after this long.
    static constexpr double kRetrySeconds = 2.0;

    explicit AdxRemoteMonitoringVC(QWidget* parent = nullptr);
    explicit AdxRemoteMonitoringVC(Services services, QWidget* parent = nullptr);
    ~AdxRemoteMonitoringVC() override;

    void setDelegate(interface::ModalViewControllerDelegate* delegate);
    bool isBackground() const { return isBackground_; }
    // Stores the flag and reads the session and the file list again.
    void setIsBackground(bool background);

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    unsigned supportedInterfaceOrientations() const override;

    // ---- The feed -------------------------------------------------------------------------
    void getMonitoringSessionDetails();
    void getIcloudURLs();
    void displayMostRecentSnapshot();
    void displaySnapshotAtIndex(int index, std::optional<Slide> slide);
    void getSnapshot(const std::string& fileName, std::optional<Slide> slide);
    void displaySnapshot(const std::string& fileName, std::optional<Slide> slide);
    void clearSnapshotDisplayAndWait();
    int getIndexOfDisplayedFile() const;
    void iCloudURLsHaveBeenUpdated();
    void iCloudKeyValueStoreHasBeenUpdated();

    // ---- The owner's actions ----------------------------------------------------------------
    void handleSwipeLeft();  // newer: the right button
    void handleSwipeRight(); // older: the left button
    void toggleAudioAlertsAction();
    void beep();
    void finishedAction();

    // ---- What a test looks at ---------------------------------------------------------------
    const std::optional<std::string>& monitoringDeviceSessionId() const { return sessionId_; }
    const std::vector<std::string>& snapshotPaths() const { return files_; }
    const std::string& displayedSnapshotFilename() const { return displayedFile_; }
    // The file whose picture is on the screen ("" while waiting).
    const std::string& shownSnapshotFilename() const { return shownFile_; }
    bool isWaiting() const;
    bool isBeepEnabled() const { return isBeepEnabled_; }
    int beepsPlayed() const { return beepsPlayed_; }
    QString titleText() const;
    QString kindIconText() const;
    QPushButton* leftButton() const { return leftButton_; }
    QPushButton* rightButton() const { return rightButton_; }
    QPushButton* bellButton() const { return bellButton_; }
    QPushButton* stopButton() const { return stopButton_; }
    QWidget* pictureView() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    class SnapshotView;
    void createView();
    void layoutFromMetrics();
    void setNavigationBarTitle();
    void fitTitle();
    void setKindIcon(const std::string& fileName);
    void updateArrowButtons();
    void adjustImageViewFrameToHideNavigationBar(const QImage& picture);
    void slideIn(Slide slide);
    void showPicture(const std::string& fileName, const QImage& picture, std::optional<Slide> slide);
    void applyBarColour(bool ongoing);
    void scheduleRetry(const std::string& fileName);
    AIXiCloudManager& manager() const;

    Services services_;
    interface::Metrics* metrics_ = nullptr;
    platform::ui::WeakRef<interface::ModalViewControllerDelegate> delegate_;
    bool isBackground_ = false;

    QWidget* navigationBar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QString title_; // the whole title; the bar shows it elided when it is wider than its place
    QPushButton* stopButton_ = nullptr;
    QPushButton* bellButton_ = nullptr;
    SnapshotView* pictureView_ = nullptr;
    QPushButton* leftButton_ = nullptr;
    QPushButton* rightButton_ = nullptr;
    QLabel* iconView_ = nullptr;
    QLabel* waitingLabel_ = nullptr;
    bool firstPictureLaidOut_ = false;
    std::optional<QRect> firstPictureFrame_;

    std::optional<std::string> sessionId_;
    std::string deviceName_;
    std::optional<double> startDate_, endDate_; // seconds since 1970
    std::vector<std::string> files_;
    std::string displayedFile_;
    std::string shownFile_;
    std::string latestSnapshotNameReceived_;
    std::string lastImageQueuedToLoad_;
    bool isBeepEnabled_ = false;
    bool isBeepRequired_ = false;
    int beepsPlayed_ = 0;
    std::vector<platform::ObserverToken> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
