#pragma once
// The monitoring and playback screen: the one screen on which a monitoring session is started,
// watched and stopped, and on which a recorded session is replayed. It shows the live amplitude
// graph and the session summary graph with their legends, the duration and time-of-day
// displays with the time markers under the summary, the microphone sensitivity control, the
// feedback line, the control buttons and the replay transport, and hands out a picture of
// itself to the e-mail alerts, the snapshot feed and the session's finalisation.
//
// Construction (main thread):
//   auto* screen = new screens::MonitorAndPlaybackVC(1);                    // monitor a session
//   auto* replay = new screens::MonitorAndPlaybackVC(3, fileInfo);          // replay a session
//   screen->setDelegate(opener);          // told actionsCompletedFor(screen, {}) on Done/Cancel
//   navigationController->pushViewController(screen, true);   // or host it in any window
// `operationMode`: 1 starts a session 0.1 s after the screen loads, 3 replays `recordingInfo`
// 0.1 s after it loads, 2 starts nothing, any other value shows the e-mail, monitor and replay
// buttons and waits for the owner. `model`: the session model (nullptr: the process's). The
// screen loads (builds its views and starts its operation) the first time it is shown or
// when loadViewIfNeeded() is called; an unshown screen (headless, offscreen) works the same.
//
// While it exists it is the delegate of the session model, of the e-mail alerts and of the
// snapshot feed (through a small shared adapter, as those hold their delegates weakly).
//
// The implementation is spread by topic:
//   MonitorAndPlaybackVC.cpp              life cycle, background flag, size changes, alerts
//   MonitorAndPlaybackVC_layout.cpp       building and laying out the views, control buttons
//   MonitorAndPlaybackVC_legend.cpp       colour and frequency legends
//   MonitorAndPlaybackVC_time.cpp         duration and time-of-day displays, time markers
//   MonitorAndPlaybackVC_sensitivity.cpp  microphone sensitivity control
//   MonitorAndPlaybackVC_status.cpp       feedback line, snapshot, capture, location indicator
//   MonitorAndPlaybackVC_session.cpp      starting and stopping a live session
//   MonitorAndPlaybackVC_soundstart.cpp   a start whose sound does not come, and the ways on
//   MonitorAndPlaybackVC_replay.cpp       replay and transport
//   MonitorAndPlaybackVC_observers.cpp    the session model's notifications and guards
//
// Thread: main. Handlers of notifications that may be posted elsewhere move themselves to the
// main queue (queued, not waiting).
//
// Notifications observed: "kAudioModelNotificationAudioSecondsUpdate",
// "kAudioModelNotificationHistoryArrayCapacityChanged", "kAudioModelNotificationHistoryArrayUpdate",
// "kAudioModelNotificationNewAudioDataPoint", "kAudioModelNotificationGraphSkipSection",
// "kAudioModelNotificationCurrentTimeChange", "kAudioModelNotificationStatusMessage",
// "kAudioNotificationCannotContinueAfterInteruption", "kAudioModelNotificationFatalErrorMessage",
// "kAudioModelNotificationMonitoringSavedButAbortRequired", "kAudioModelNotificationBatteryStateChanged",
// "kDelegateNotificationMaxMemoryExceeded", "kAudioNotificationFinaliseRecordingWithMessage",
// "kLocationMonitoringUpdate", "kLocationMonitoringUpdateFailed",
// "kAudioModelNotificationMicrophoneHasChanged", "kAudioModelNotificationMicrophoneSensitivityHasChanged",
// "kAudioModelNotificationMonitorTerminationCountChanged".
// Posted: "kAudioNotificationMonitorLevel", "kAudioNotificationMonitorSkipSection" (for the live graph).
//
// Settings read: the five correction flags, the route keys ("PreferredAudioInputPort" ...,
// "PreferBluetoothMonitoring"), "orlwick.setting.colorAudioAnalysis", the mood frequencies.
// Written: "kSettingName_AutoMicrophoneSensitivity", "kSettingName_LowMicrophoneSensitivity",
// "SettingName_MicrophoneSensitivityPrefix_..." (per mode and input port), the learned output
// volumes ("orlwick.setting.MonitoringOutputVolume", "orlwick.setting.ReviewOutputVolume" and
// their "Observations"/"Bluetooth" variants), "orlwick.setting.LevelAdjustmentFor..." and the
// crash-recovery keys "kActivityInProgress...".

#include "interface/DLAVAlertViewDelegate.h"
#include "interface/ModalViewControllerDelegate.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakTarget.h"
#include "screens/graphs/AdxEAGLDelegate.h"
#include "screens/monitor/FeedbackLine.h"
#include "screens/monitor/FocusAfterActionRules.h"
#include "screens/monitor/MicrophoneSensitivityRules.h"
#include "screens/monitor/MonitorSessionRules.h"
#include "screens/monitor/SnapshotCache.h"
#include "screens/monitor/SoundStartRules.h"
#include "session/AdxSessionRecordingFileInfo.h"
#include "session/AudioModelDelegate.h"

#include <QImage>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QProgressBar;
class QSlider;
class QToolButton;

namespace interface {
class DLAVAlertView;
class Metrics;
}
namespace platform::ui {
class NavigationBar;
}
namespace session {
class AudioModel;
struct AdxLocationMonitoringObject;
}

namespace screens {

class AdxEAGLLiveAmplitudeView;
class AdxEAGLSessionSummaryView;
class AdxReplicateMonitorView;
class AdxReplicateSummaryView;

class MonitorAndPlaybackVC : public platform::ui::ViewController,
                             public session::AudioModelDelegate,
                             public interface::DLAVAlertViewDelegate,
                             public interface::ModalViewControllerDelegate,
                             public AdxEAGLDelegate {
public:
    // Operation modes.
    static constexpr int kOperationMonitor = 1;
    static constexpr int kOperationNothing = 2;
    static constexpr int kOperationReplay = 3;
    // Alert tags.
    static constexpr int kTagStopConfirmation = 2;
    static constexpr int kTagCaptureQuestion = 3;
    static constexpr int kTagSoundDidNotStart = 4;
    static constexpr int kTagFatalError = 98;
    static constexpr int kTagFatalFollowUp = 100;

    explicit MonitorAndPlaybackVC(int operationMode,
                                  std::optional<session::AdxSessionRecordingFileInfo> recordingInfo = std::nullopt,
                                  session::AudioModel* model = nullptr, QWidget* parent = nullptr);
    ~MonitorAndPlaybackVC() override;

    void setDelegate(interface::ModalViewControllerDelegate* delegate) { delegate_ = delegate; }
    int operationMode() const { return operationMode_; }
    const std::optional<session::AdxSessionRecordingFileInfo>& recordingInfo() const { return recordingInfo_; }
    int audioState() const { return audioState_; }
    bool isBackground() const { return isBackground_; }
    // The application's background flag: in the background the graphs draw nothing except when
    // a picture is asked for.
    void setIsBackground(bool background);

    // ---- life cycle -------------------------------------------------------------------------
    void viewDidLoad() override;
    void viewWillTransitionToSize(platform::ui::Size size) override;
    unsigned supportedInterfaceOrientations() const override;
    void startRequiredOperation();
    // Lays everything out again for the root view's current size.
    void setOrientationDependentCharacteristics();

    // ---- session control (button actions and the model's report) ------------------------
    void startRecording();
    void finaliseRecording(const std::optional<std::string>& message);
    // The recording that plays the microphone's part has been played to its end. Once the
    // blocks it left have been analysed (for two minutes at most), the session is stopped as the
    // stop button's confirmed stop stops it, and the status line says that the recording has
    // played. Nothing happens unless a live session runs here.
    void recordingHasPlayed();
    void cancelAction();
    void finishedAction();
    void reportProblemAction();
    void checkSpaceAndBatteryForMonitoring();
    static std::string getBuildMonth(const std::string& buildDate);

    // ---- replay ------------------------------------------------------------------------------
    void openFilePickerForReplayFileSelection();
    void reviewRecording();
    void finalisePlaying();
    void actionStopPlaying();
    void actionPause();
    void actionPlay();
    void actionFastForward();
    void actionFastForwardWithBar();
    void actionRewind();
    void actionRewindWithBar();
    void doubleSpeedPlayback();
    double getAudioSliderTime() const;
    void setAudioSliderPositionForTime(double seconds);
    void audioSliderPlaybackPositionDidChange();

    // ---- status line, picture, capture ---------------------------------------------------
    QImage getScreenSnapshotImage();
    // A picture of the screen as it is now, whatever is cached; it becomes the cached one.
    QImage freshScreenSnapshotImage();
    // Forgets the cached picture: the next request renders the screen afresh.
    void clearScreenSnapshot() { snapshot_.clear(); }
    void infoTextUpdate(const std::string& text);
    void infoTextShowError(const std::optional<std::string>& text);
    void infoiCloudUpdatePosted(const std::string& code);
    void infoEmailSent(const std::string& code);
    void captureAndEmail();
    // Saves the capture in Documents on a worker; a failure is said in the status line.
    void saveCaptureScreenToDocuments();
    // The picture `image` as the PNG file `name` of the folder at `folder` (made when missing),
    // written whole and kept on the disk (synced, renamed into place, the folder synced), never
    // over a file of that name. False, with why in words, when it is not. Any thread.
    static bool saveCaptureImage(const QImage& image, const std::string& folder, const std::string& name,
                                 std::string* why = nullptr);
    void showLocationMonitoringIndicatorInView(QWidget* view);
    void checkForLocationMonitoringInfo();

    // ---- time displays ---------------------------------------------------------------------
    // Shows `shown` in the place of the session's start (none: that place shows nothing of a
    // session), in the label that serves the window's layout now and in the one that serves it
    // after any later change of the window's size.
    void showSessionStart(const std::optional<QString>& shown);
    void updateMonitoringDurationDisplay(double seconds);
    void updateVisualPositionIndicatorsForTime(double seconds);
    void addHourMarkersToSummary(std::optional<platform::Date> start, std::int64_t intervalsAcross,
                                 double durationAcross);

    // ---- microphone sensitivity -------------------------------------------------------------
    void initialiseMicrophoneSensitivity();
    void showMicrophoneSensitivitySlider();
    void hideMicrophoneSensitivitySlider();
    void actionUnlockMicrophoneSlider();
    void actionLockMicrophoneSlider();
    void actionTouchMicrophoneSensitivityModeButton();
    void resetmicroPhoneSensitivitySlider();
    void microphoneSensitivityDidChange();
    double microphoneSensitivityFactor() const { return microphoneSensitivityFactor_; }
    sensitivity::Mode microphoneSensitivityMode() const { return sensitivityMode_; }
    // The stable name of the capture device the factor is kept for.
    std::string currentInputPortName() const;

    // ---- session::AudioModelDelegate ------------------------------------------------------
    void monitoringSessionHasNowBeenFinalised(const std::optional<std::string>& message) override;
    void levelAdjustmentForVoiceMessage(float factor) override;
    void audioActionCompleteFor(const std::string& action) override;
    bool isReprimandEnabled() override;
    bool isPraiseEnabled() override;
    void playReprimandSequence() override;
    void playPraiseRecording() override;
    bool fatalErrorOccurrence(const std::string& title, const std::string& message) override;
    std::optional<std::string> getScreenSnapshot() override;
    void infoTextShowError(const std::string& text) override;

    // ---- alerts and the recordings list -----------------------------------------------------
    void alertViewClickedButtonAtIndex(interface::DLAVAlertView& alertView, int buttonIndex) override;
    void actionsCompletedFor(QObject* sender, const std::any& informationObject) override;

    // ---- views, named for tests and the opener ---------------------------------------------
    struct Views {
        QWidget* imageAboveNavbar = nullptr;
        platform::ui::NavigationBar* navBar = nullptr;
        QPushButton* cancelButton = nullptr;
        QPushButton* doneButton = nullptr;
        QPushButton* reportButton = nullptr;
        AdxEAGLLiveAmplitudeView* glViewMonitor = nullptr;
        AdxReplicateMonitorView* monitorOverlayView = nullptr;
        QLabel* activityLabel = nullptr;
        AdxEAGLSessionSummaryView* glViewSummary = nullptr;
        AdxReplicateSummaryView* summaryOverlayView = nullptr;
        // In place of the summary graph while a session without history replays: what it lacks.
        QLabel* summaryLacksLabel = nullptr;
        QLabel* summaryLabel = nullptr;
        QLabel* sessionTimeLabel = nullptr; // the summary label itself on a phone
        QLabel* recordingDurationLabel = nullptr;
        QLabel* recordingTimeOfDayLabel = nullptr;
        QWidget* playBackPositionIndicator = nullptr;
        QProgressBar* spinner = nullptr;
        QLabel* spinnerLabel = nullptr;
        QSlider* playbackPositionSlider = nullptr;
        QWidget* audioToolBar = nullptr;
        QToolButton* barBtnStopPlaying = nullptr;
        QToolButton* barBtnPause = nullptr;
        QToolButton* barBtnRewindWithBar = nullptr;
        QToolButton* barBtnRewind = nullptr;
        QToolButton* barBtnPlay = nullptr;
        QToolButton* barBtnFastForward = nullptr;
        QToolButton* barBtnFastForwardWithBar = nullptr;
        QToolButton* barBtn2xPlay = nullptr;
        QLabel* feedbackField = nullptr;
        QPushButton* emailButton = nullptr;
        QPushButton* monitorButton = nullptr;
        QPushButton* replayButton = nullptr;
        QLabel* bluetoothImageView = nullptr;
        QProgressBar* terminationProgressView = nullptr;
        QLabel* replayFilenameLabel = nullptr;
        // Microphone sensitivity control.
        QSlider* microPhoneSensitivitySlider = nullptr;
        QWidget* microPhoneSensitivityZeroPoint = nullptr;
        QPushButton* microphoneSensitivityResetButton = nullptr;
        QLabel* microPhoneSensitivityLabelPart1 = nullptr;
        QLabel* microPhoneSensitivityLabelPart2 = nullptr;
        QPushButton* microphoneSensitivityLockButton = nullptr;
        QPushButton* microphoneSensitivityUnLockButton = nullptr;
        QPushButton* microphoneSensitivityTypeButton = nullptr;
        // Location indicator (made on first use).
        QWidget* locationMonitoringIndicatorView = nullptr;
        QLabel* locationMonitoringDistanceMovedImageView = nullptr;
        QLabel* locationGlobeView = nullptr;
        QLabel* locationDistanceMovedLabel = nullptr;
    };
    const Views& views() const { return v_; }
    const FeedbackLine& feedbackLine() const { return feedback_; }
    // The three reporters (feed, e-mail alerts, location) were started for the session now running.
    bool reportersRunning() const { return reportersRunning_; }
    // Every view of both legends, in the order added; the time markers and their labels.
    const std::vector<QWidget*>& legendObjects() const { return legendObjects_; }
    const std::vector<QWidget*>& intervalMarkers() const { return intervalMarkers_; }
    const std::shared_ptr<interface::DLAVAlertView>& finishMonitoringAlert() const { return finishMonitoringAlert_; }
    // The last start's sound did not come (none: it came, or no start was tried); cleared by
    // the next start. Its alert while it is up.
    const std::optional<sound_start::Failure>& soundStartFailure() const { return soundStartFailure_; }
    const std::shared_ptr<interface::DLAVAlertView>& soundStartAlert() const { return soundStartAlert_; }
    const QImage& capturedWindowImage() const { return capturedWindowImage_; }
    // Hands the desktop's mail composer a capture; replaceable for tests. True when a composer
    // took it.
    using MailComposer = std::function<bool(const std::string& subject, const std::string& htmlBody,
                                            const std::string& attachmentPath)>;
    void setMailComposer(MailComposer composer) { mailComposer_ = std::move(composer); }
    // Opens the recordings list for the replay button; the list answers through
    // actionsCompletedFor(list, AdxSessionRecordingFileInfo or nothing). Unset: the screen
    // presents a PickFileToPlayVC of the program's shared services.
    using ReplayPicker = std::function<void(MonitorAndPlaybackVC* screen)>;
    void setReplayPicker(ReplayPicker picker) { replayPicker_ = std::move(picker); }
    // The problem-report button's action (the title screen's report writer); unset: logged only.
    void setReportProblemAction(std::function<void()> action) { reportProblem_ = std::move(action); }
    // For an opener that follows the live session without looking at the screen (the program
    // without a window): `started` is told whether each start of a session went through, once
    // the screen has done with it; `ended` is told each report of the session model that a live
    // session has ended, with the model's own text, once the screen has taken it in. Main thread.
    struct SessionObserver {
        std::function<void(bool started)> started;
        std::function<void(const std::optional<std::string>& message)> ended;
    };
    void setSessionObserver(SessionObserver observer) { sessionObserver_ = std::move(observer); }

    // The window is being closed. A running session is stopped only as the stop button stops
    // it: the owner is asked first, and `whenFinalised` is called (on the main queue) once the
    // confirmed stop has finalised the session; a session already finalising is waited for.
    // False when no session runs here (the window may close at once).
    bool askToStopBeforeClosing(std::function<void()> whenFinalised);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The screen itself given the keyboard (pushed, or an alert over it gone): on to the
    // control its state wants, unless it holds it while that control takes no press yet.
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ReporterDelegate;
    friend class ReporterDelegate;

    // Building and layout.
    void createView();
    void addNavigationBar();
    void addOpenGlGraphs();
    void calculateDynamicLayout();
    void addAudioPlaybackControls();
    void addButtonsAndFeedbackLabel();
    void addIcons();
    void layoutGraphsAndLabels();
    void layoutControlButtons();
    void addMonitoringTerminationProgressBarWithFrame(const platform::ui::Rect& frame);
    void receivedMonitorTerminationCountChangedNotification(double fraction);
    void showBluetoothImageView();
    void addReplayFilenameTitle(const std::string& text);
    void removeReplayFilenameTitle();
    void placeReplayFilenameTitle();
    void setAndClearButtonSelectionState(QToolButton* sender);
    void temporarilySetButtonSelectionState(QToolButton* sender);
    void handleSingleTapOnAudioToolbar(platform::ui::Point tap);
    void layoutToolbarItems();
    void placeSessionTimeForLayout();
    void placeSpinnerLabel();
    void showSpinner();
    void hideSpinner();
    void setButtonVisible(QPushButton* button, bool visible);
    void setMonitorButtonTitleKey(const std::string& key);
    // The monitor button's title for what the screen is doing, in the window's size now.
    void showMonitorButtonTitleForState();
    void refitMonitorButtonKeepingItsRightEdge();

    // Legends.
    void addMonitoringLegend();
    void addColourLegendFor(const std::string& textKey, int state);
    void addRainbowLegend();
    void addToRainbowLegend(QWidget* strip, double frequency, const std::string& textKey, double minimum,
                            double maximum);

    // Microphone sensitivity.
    void addMicrophoneSensitivitySlider();
    void applySensitivityMode();
    void microphoneSensitivityDidFinishChanging();
    void positionMicrophoneSensitivitySliderLabels();
    void positionMicrophoneSensitivityModeButton();
    void repositionMicrophoneSensitivitySliderAfterRotation();
    void receivedMicrophoneChangeNotification();
    bool sensitivityUsesBluetoothValue() const;
    void tellModelSensitivity();

    // Status and location.
    void showEmailAlertAndIcloudRemoteMonitoringStatus();
    void redrawFeedbackLine();
    void fitFeedbackText();
    void flashScreen();
    void receivedLocationUpdate(const session::AdxLocationMonitoringObject& update, bool onLiveGraph);
    void afterMailComposer(bool composerShown);
    // The capture's attachment file: written owner-only into the owner's private folder, and
    // removed when the mail has it (or could not take it), at the next capture and with the screen.
    static std::optional<std::string> captureFolder();
    // The picture of the screen, drawn now (in the background from the graphs' replicas).
    QImage renderScreenSnapshot();
    std::optional<std::string> writeCaptureAttachment(const std::string& fileName);
    void removeCaptureAttachment();

    // Session control.
    void registerObservers();
    bool activateAudioSession();
    // The session's sound did not start: the owner is told why and offered the ways on, once;
    // `detail` (the engine's account) goes to the log only.
    void soundDidNotStart(const std::string& detail);
    void soundStartAnswered(int buttonIndex);
    void writeActivityInProgressKeys(const std::string& state, bool flag);
    void setNavigationButtonsEnabled(bool enabled);
    void disableScreenSleep(bool disable);
    void suspendiCloudFileUpdatesIfNotRequiredWhileMonitoring();
    void resumeiCloudFileUpdatesAfterMonitoring();
    void checkOutputVolume(const std::string& key, const std::string& name);
    std::optional<float> currentOutputVolume() const;
    void askToStop();
    void restoreStopTitle();
    // finaliseRecording(message) after `seconds`, unless the session has changed meanwhile.
    void finaliseRecordingLater(double seconds, const std::optional<std::string>& message);
    // recordingHasPlayed()'s wait for the analysis of the recording's last blocks.
    void stopOnceTheRecordingIsAnalysed(std::uint64_t session, double waitedSince);
    void setIsBackgroundOnCollaborators(bool background);
    void startReporters();
    void stopReporters();
    void tellStartAttempt(bool started);

    // Replay.
    void audioSliderPlaybackPositionDidFinishChanging(double seconds);
    void showReplayStopButtonForWindow();
    void setReplayButtonRole(session_rules::ReplayButtonRole role);
    void receiveCurrentTimeChange(double seconds);

    // Model events and guards.
    void receiveAudioSecondsUpdate(double seconds);
    void receiveHistoryArrayCapacityChanged(std::int64_t capacity);
    void receiveHistoryArrayUpdate(const platform::Notification& notification);
    void receiveNewAudioDataPoint(const platform::Notification& notification);
    void receiveStatusMessage(const std::optional<std::string>& message);
    void receiveCannotContinueAfterInteruption();
    void receiveDelegateMemory(double megabytes);
    // The model saved the session that the memory guard ended, and asks for a restart.
    void receiveSavedButAbortRequired(const std::optional<std::string>& message);
    // The screen's side of a session's end, after the status line has been told why: the
    // controls of an idle screen, the reporters stopped, observers told.
    void endSessionOnScreen(const std::optional<std::string>& message);
    // After an action that took the focused control away: the keyboard goes where the focus
    // rules say, with its ring, when it is on this screen or on nothing (an alert or a sheet
    // over the screen keeps it). Soon: once what the action closed has given the focus back.
    void handFocusAfter(focus_rules::Action action);
    void handFocusAfterSoon(focus_rules::Action action);
    focus_rules::Action focusActionForState() const;
    // Before controls are hidden or disabled: a focused one would hand the window's focus to
    // the next control, unseen (the problem report); the screen holds it instead.
    void holdFocus();
    void watchFocusComingBack();
    QWidget* focusControl(focus_rules::Control control) const;
    // The sound system is gone for this run: no session can start here.
    bool soundSystemLost() const;
    void receiveFinaliseRecordingRequest(const platform::Notification& notification);
    void batteryStateChanged();
    void didReceiveMemoryWarning();
    void initiateCrashlyticsErrorLogCreation(const std::optional<std::string>& message, bool wasMonitoringSessionSaved);
    // Runs `block` on the main queue while this screen lives.
    void onMain(std::function<void()> block);

    interface::Metrics& metrics() const;
    session::AudioModel& model() const { return *model_; }
    bool isPad() const;

    // Collaborators.
    session::AudioModel* model_;
    platform::ui::WeakRef<interface::ModalViewControllerDelegate> delegate_;
    std::shared_ptr<ReporterDelegate> reporterDelegate_;      // the feed's
    std::shared_ptr<ReporterDelegate> emailReporterDelegate_; // the e-mail alerts'

    std::vector<platform::ObserverToken> observers_;
    MailComposer mailComposer_;
    ReplayPicker replayPicker_;
    std::function<void()> reportProblem_;
    SessionObserver sessionObserver_;

    // State.
    int operationMode_;
    std::optional<session::AdxSessionRecordingFileInfo> recordingInfo_;
    int audioState_ = 0;
    // The stop question is up, or was answered OK, for the session running now.
    bool stopAsked_ = false;
    // The stop question up offers "Stop and Discard": its answer discards the session, however
    // long it has run by the time it is given.
    bool stopQuestionDiscards_ = false;
    // What a press of the replay button does; its title only shows it.
    session_rules::ReplayButtonRole replayButtonRole_ = session_rules::ReplayButtonRole::Open;
    // What an idle monitor button offers: a start, or why the battery or storage allow none.
    std::string idleMonitorTitleKey_ = "START_MONITORING_BUTTON_LABEL";
    bool resourcesAllowStart_ = true;
    // Counts the starts of live sessions: a delayed stop knows the session it was asked for.
    std::uint64_t sessionNumber_ = 0;
    // Why the session ends, put before the finalisation's words on the status line.
    std::optional<std::string> sessionEndNote_;
    bool isBackground_ = false;
    bool isReprimandEnabled_ = false;
    bool isColorAudioAnalysisOn_ = false;
    bool bDisableScreenSleepOnPower_ = true;
    bool iCloudFileUpdatesWereSuspendedWhileMonitoring_ = false;
    bool reportersRunning_ = false;
    bool boolUpdateSummaryDisplay_ = false;
    bool screenSleepInhibited_ = false;
    std::uint32_t screenSaverCookie_ = 0;
    std::optional<platform::Notification> fatalInputNotification_;
    std::optional<std::string> fatalAudioErrorMessage_;
    std::string fatalErrorMessage_;
    std::shared_ptr<interface::DLAVAlertView> finishMonitoringAlert_;
    std::optional<sound_start::Failure> soundStartFailure_;
    std::shared_ptr<interface::DLAVAlertView> soundStartAlert_;
    // Called once the session a window close asked to stop has been finalised.
    std::function<void()> closeAfterStop_;
    platform::ui::Size lastTransitionSize_;

    // Layout.
    double viewWidth_ = 0, viewHeight_ = 0;
    platform::ui::Rect legendFrame_;
    double legendExtentMaxY_ = 0;
    platform::ui::Rect glViewSummaryFrame_, summaryLabelFrame_, timelabelFrame_, playbackStateFrame_,
        timeOfDayFrame_, x2Frame_, playbackPositionIndicatorFrame_, playbackPositionSliderFrame_;
    std::vector<QWidget*> legendObjects_;
    QPointer<QWidget> rainbowVw_;
    std::vector<QWidget*> intervalMarkers_;
    bool hasMarkers_ = false;
    std::optional<platform::Date> lastHourMarkersStartDate_;
    std::int64_t lastHourMarkersIntervalsAcross_ = 0;
    double lastHourMarkersDurationAcross_ = 0;
    Views v_;
    // The session start's own label, which serves as `sessionTimeLabel` in a tablet's layout.
    QLabel* tabletSessionTimeLabel_ = nullptr;
    // What the place of the session's start shows; none while it shows nothing of a session (a
    // tablet's label hidden, a phone's summary label showing its title). Kept here, never read
    // back from the labels: a change of the window's size moves it from one label to the other.
    std::optional<QString> sessionStartShown_;

    // Feedback line and reports.
    FeedbackLine feedback_;
    std::optional<std::string> iCloudRemoteMonitoringPostStatus_;
    std::optional<std::string> eMailAlertSendStatus_;
    SnapshotCache snapshot_;
    QImage capturedWindowImage_;
    std::string captureAttachmentPath_; // the attachment file until a mail program has it
    QPointer<QWidget> locationMonitoringLastContainerView_;

    // Microphone sensitivity.
    double microphoneSensitivityFactor_ = 1.0;
    sensitivity::Mode sensitivityMode_ = sensitivity::Mode::Automatic;
    bool isMicrophoneSensitivityLocked_ = true;
    bool isMicrophoneSensitivitySliderVisible_ = false;
    platform::dispatch::TimerPtr microphoneSensitivityTimer_;
    std::string microPhoneSensitivityLabelText_;

    // Replay.
    int savedAudioStateForSlider_ = 0;
    bool isSliderBeingChanged_ = false;
    platform::dispatch::TimerPtr sliderTimer_;
    double playLevelScanningFactor_ = 0.6;
    bool hasAudioPlaybackVolumeThresholdBeenTaken_ = false;
    int currentTimeCounter_ = 0;
    bool replayStarted_ = false;
    bool soundLost_ = false;
    // An action's hand-off that waits for the alert or sheet over the screen to give the keys
    // back (its own focus was taken before the action).
    std::optional<focus_rules::Action> pendingFocusAction_;
    bool watchingFocus_ = false;
    // The session or replay the screen was opened for is about to start.
    bool operationPending_ = false;

    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace screens
