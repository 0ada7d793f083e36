#pragma once
// The monitoring set-up screen: the form shown before a session when the title screen cannot
// start one at once, or when the owner asks for the monitor settings. It makes the audio
// session live so that the routes are real, and shows, in two columns (one in a window taller
// than wide): on the left the microphones (the audio session's available inputs, the chosen
// one's data sources, and the Bluetooth preference) and the storage estimate; on the right the
// output device with the system volume slider (only when a correction sound is on) and the
// battery estimate, then the start button. A choice goes to the audio session at once and the
// route keys are rewritten from what the session actually selected.
//
// Opening and completion (ModalViewControllerDelegate, held weakly):
//   auto* setup = new screens::MonitorSetupVC;        // the program's services
//   setup->setDelegate(this);
//   presenter->presentViewController(setup, true);
// It reports actionsCompletedFor(setup, std::string("START MONITORING")) from the start button
// and actionsCompletedFor(setup, std::any()) on cancel (or when the audio session cannot be
// made active); the opener dismisses it. Either way the audio session it opened is inactive
// again, so the monitoring screen opens its own with the stored route keys.
//
// While a monitoring session runs (the engine's primary state 2) the screen leaves the audio
// session alone: it neither re-activates nor deactivates it.
//
// Threads: main only; its two timers (output every 1 s, microphones every 2 s) run on the main
// queue on the platform clock.
// Observes: the device's battery level and state notifications, the audio session's route
// changes (a rebuild of the microphones).
// Settings written: "PreferredAudioInputPort", "PreferredAudioInputDataSource",
// "PreferredAudioInputPolarPattern", "PreferredAudioOutputPort", "PreferBluetoothMonitoring".
// Settings read: the five correction switches, "orlwick.setting.MonitoringOutputVolume"
// (+ "Bluetooth").

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/DefaultSinkVolume.h"
#include "platform/ui/Font.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakTarget.h"
#include "screens/setup/MonitorSetupRules.h"
#include "session/AudioModelDelegate.h"
#include "session/StorageRule.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;

namespace interface {
class Metrics;
class ModalViewControllerDelegate;
class SCO_CheckBox;
} // namespace interface

namespace screens {

class MonitorSetupVC : public platform::ui::ViewController, public session::AudioModelDelegate {
    Q_OBJECT

public:
    // What the sheet last judged of the recordings disk (its free space against a session's need).
    const session::StorageVerdict& storageVerdict() const { return storageVerdict_; }
    // A microphone's name too long for its line shrinks to this much of the screen's size at
    // most; what still does not fit goes on to the next lines.
    static constexpr double kSmallestMicrophoneNameScale = 0.9;
    // What the screen reads and tells outside the audio session. standardServices() uses the
    // session model, its engine and the sound server's default sink; tests put their own.
    struct Services {
        // The recordings disk's free space judged by the session's storage rule.
        std::function<session::StorageVerdict()> storage;
        std::function<double()> batteryHours;   // hours the battery lasts while recording
        std::function<double()> batteryPercent; // 0 ... 100
        std::function<bool()> onExternalPower;  // a machine without a battery is on mains
        std::function<bool()> isMonitoring;     // a session is running
        std::function<void(bool)> setIsBluetoothPreferred;
        // Becomes the session model's delegate (nullptr: stops being it).
        std::function<void(session::AudioModelDelegate*)> setModelDelegate;
        // Stops being the model's delegate, but only while it still is: the screen is deleted
        // after the screen it opened (the monitoring screen) has taken the model's reports.
        std::function<void(session::AudioModelDelegate*)> releaseModelDelegate;
        std::shared_ptr<platform::audio::DefaultSinkVolume> systemVolume;
        // Why no sound server answers (nullopt: one does), asked only when no microphone is found.
        std::function<std::optional<std::string>()> soundServerProblem;
    };
    static Services standardServices();

    explicit MonitorSetupVC(QWidget* parent = nullptr);
    explicit MonitorSetupVC(Services services, QWidget* parent = nullptr);
    ~MonitorSetupVC() override;

    void setDelegate(interface::ModalViewControllerDelegate* delegate);
    bool isBackground = false;

    // ---- Life cycle --------------------------------------------------------------------------
    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewWillTransitionToSize(platform::ui::Size size) override;
    unsigned supportedInterfaceOrientations() const override;

    // ---- User actions ------------------------------------------------------------------------
    void microphoneSelectionChanged(int tag);
    void microPhoneLabelTouched(int tag);
    void bluetoothPreferredSettingChange();
    void bluetoothLabelTouched();
    void startMonitoringButtonClicked();
    void cancelAction();
    void volumeSliderMoved(int value);

    // ---- Timers and notifications (main thread) ----------------------------------------------
    void refreshOutputSpeaker();
    void refreshMicrophoneSelection();
    void batteryChanged();

    // ---- What a test looks at ----------------------------------------------------------------
    struct RowView {
        MonitorSetupRules::RouteRow row;
        interface::SCO_CheckBox* box = nullptr;
        QLabel* label = nullptr;
    };
    const std::vector<RowView>& microphoneRows() const { return rows_; }
    QWidget* outputSection() const { return output_.outer; }
    QWidget* microphoneSection() const { return microphone_.outer; }
    QWidget* storageSection() const { return storage_.outer; }
    QWidget* batterySection() const { return battery_.outer; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* outputSectionTitle() const { return output_.caption; }
    QLabel* outputSpeakerLabel() const { return outputSpeakerLabel_; }
    QSlider* volumeSlider() const { return volumeSlider_; }
    QLabel* storageText() const { return spaceTextView_; }
    QLabel* batteryText() const { return batteryTextView_; }
    QLabel* microphoneNotice() const { return microphoneNotice_; }
    QPushButton* startMonitoringButton() const { return startMonitoringSessionButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QScrollArea* scrollView() const { return scrollView_; }
    QWidget* contentView() const { return contentView_; }
    bool isOutputEnabled() const { return isOutputEnabled_; }
    bool isVolumeWarningShown() const { return volumeWarning_; }
    bool areTimersRunning() const { return refreshOutputTimer_ || refreshMicrophonesTimer_; }

    // Said above the microphones when the screen shows (why the owner's earlier choice could
    // not be used); call before the screen is shown.
    void setOpeningNotice(const QString& text) { openingNotice_ = text; }

private:
    struct Section {
        QWidget* outer = nullptr;
        QWidget* inner = nullptr;
        QLabel* caption = nullptr;
    };

    void createView();
    bool setAudioSessionActive();
    void deactivateOrPostFatal(const char* logLine);
    void cancelActivitiesAndSetAudioSessionInactive(bool setInactive);
    void finish(bool start);
    Section makeSection(const QString& title, platform::ui::Rect frame);
    bool isSingleColumn() const;
    // A section's frame: the metrics' one, or in one column, the column's.
    platform::ui::Rect sectionFrame(platform::ui::Rect metricsFrame) const;

    void layoutOutputAudioAndVolume();
    void layoutMicrophoneSelection();
    void layoutStorageSpaceAvailability();
    void layoutBatteryLifeAvailability();
    void layoutActionButtons();
    // Start is offered only where the storage rule lets a session start; elsewhere the button
    // says why and takes no press.
    void applyStorageToStartButton();
    void layoutEstimate(Section& section, QLabel*& text, const MonitorSetupRules::Estimate& estimate,
                        platform::ui::Rect labelFrame, const platform::ui::Font& font);
    void layoutFormElements();
    void layoutSections();
    void layoutFromMetrics();
    void showMicrophoneNotice(const QString& text);
    void storeOutputPort(const std::string& name);

    Services services_;
    interface::Metrics* metrics_ = nullptr;
    platform::ui::WeakRef<interface::ModalViewControllerDelegate> delegate_;
    bool isOutputEnabled_ = false;
    bool leavesSessionAlone_ = false; // a monitoring session owns the audio session
    bool closed_ = false;
    bool volumeWarning_ = false;
    session::StorageVerdict storageVerdict_; // as last shown

    QWidget* navigationBar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    QWidget* contentView_ = nullptr;

    Section output_, microphone_, storage_, battery_;
    QLabel* minVolumeIcon_ = nullptr;
    QLabel* maxVolumeIcon_ = nullptr;
    QLabel* outputSpeakerLabel_ = nullptr;
    QSlider* volumeSlider_ = nullptr;
    QLabel* spaceTextView_ = nullptr;
    QLabel* batteryTextView_ = nullptr;
    QLabel* microphoneNotice_ = nullptr;
    QPushButton* startMonitoringSessionButton_ = nullptr;

    std::vector<RowView> rows_;
    std::optional<std::string> chosenInputName_; // the owner's last choice, to notice it going
    QString openingNotice_;
    double lastMicrophoneRefreshTime_ = 0;       // platform media time
    platform::dispatch::TimerPtr refreshOutputTimer_;
    platform::dispatch::TimerPtr refreshMicrophonesTimer_;
    std::vector<platform::ObserverToken> observers_;
    platform::ui::Size lastArrangedSize_;
};

} // namespace screens
