#pragma once
// The settings screen: one long table in which the owner changes every setting. Each of its 17
// sections holds one row, built on first need and kept while the screen lives; every editable
// control carries a tag naming its setting, and one handler per control kind (numeric field,
// text field, check box) stores the edit the moment it ends, through the rules of
// SettingsFieldTable. Done ends the edit in progress and makes the reprimand, remote-monitoring
// and e-mail alert managers re-read the store, in that order, then reports to the opener.
//
// Thread: main. Observes the keyboard notifications ("UIKeyboardDidShowNotification",
// "UIKeyboardWillHideNotification").
// Settings read and written: every key of SettingsFieldTable (numeric, text, check-box,
// whistle and mood tables), "orlwick.setting.isiTunesFileSharingEnabled" (read),
// "kSettingName_SupportEmailAddress".
// Topic files: SettingsViewController.cpp (frame, table, closing), _builders (row builders
// and layout helpers), _editing (the tag handlers), _reporting (location, capture, export,
// remote monitoring, privacy, support rows), _whistles, _correction (order, timing, colour,
// moods), _voice (recorded commands and boost rows), _voiceTake (where a command lies, and a new
// recording taking its place), _email (server and alerts rows), _keyboard
// (the order Tab walks the controls in, and the focus kept through a row built anew).

#include "interface/DLAVAlertViewDelegate.h"
#include "interface/ModalViewControllerDelegate.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakTarget.h"
#include "session/AudioModelDelegate.h"
#include "session/LocationProvider.h"
#include "settings/SettingsEmailRules.h"
#include "settings/SettingsFieldTable.h"
#include "settings/SettingsSoundEngine.h"
#include "settings/SettingsVoiceRules.h"
#include "settings/SettingsTableView.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AdxEmailAlertManager;

namespace interface {
class DLAVAlertView;
class Metrics;
class SCO_CheckBox;
} // namespace interface

namespace settings {

class SettingsCell;
class SettingsTextField;

class SettingsViewController : public platform::ui::ViewController,
                               public SettingsTableView::DataSource,
                               public interface::DLAVAlertViewDelegate,
                               public session::AudioModelDelegate,
                               public session::LocationProviderDelegate {
    Q_OBJECT

public:
    // What the screen reaches outside itself; the defaults are the shared managers, gpsd and
    // the machine's clock. Tests give their own.
    struct Services {
        std::function<void()> resetReprimandManager;
        std::function<void()> resetRemoteMonitoringManager;
        std::function<void()> resetEmailAlertManager;
        std::function<std::shared_ptr<session::LocationProvider>()> makeLocationProvider;
        std::function<double()> hoursFromGMT;
        std::string locale; // empty: the owner's
        // The e-mail alert manager that sends the test message and the confirmation codes.
        std::function<AdxEmailAlertManager*()> emailAlertManager;
        std::function<std::string()> relaySenderAddress;
        std::function<void(const std::string& url)> openURL;
        double serverTestTimeout = ServerTestTracker::kTimeout;
        std::shared_ptr<SettingsSoundEngine> soundEngine;
        static Services defaults();
    };

    explicit SettingsViewController(QWidget* parent = nullptr, Services services = Services::defaults());
    ~SettingsViewController() override;

    interface::ModalViewControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(interface::ModalViewControllerDelegate* delegate) { delegate_ = delegate; }

    // ---- Life cycle ----
    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    bool shouldAutorotate() const override { return false; }

    // ---- Table data source ----
    int numberOfSections() const override;
    QString titleForHeaderInSection(int section) override;
    double heightForHeaderInSection(int section) override;
    double heightForFooterInSection(int section) override;
    double heightForRowInSection(int section) override;
    QWidget* cellForRowInSection(int section) override;
    void styleHeaderLabel(QLabel* label) override;
    // The cached row of a section, built when missing.
    SettingsCell* cellForSection(int section);
    // The cached row, or nullptr when it has not been built (or was discarded).
    SettingsCell* cachedCell(int section) const;
    // Drops a section's cached row and shows a newly built one; a control of the old row that
    // had the keyboard focus hands it to its counterpart in the new one.
    void rebuildSection(int section);
    static double getViewContentHeight(const QWidget* view, double yOrigin);

    // ---- Closing and keyboard ----
    void doneButtonClicked();
    // Ends the edit of the field that has the keyboard; its end-of-edit handler stores it.
    void endEditing();
    void receiveKeyboardWillShow(double keyboardWidth, double keyboardHeight);
    void receiveKeyboardWillHide();

    // ---- Field and check-box handlers (by tag; SettingsViewController_editing.cpp) ----
    void configureNumericTextFieldBeginEditing(SettingsTextField* field);
    void configureNumericTextFieldChanged(SettingsTextField* field);
    void configureStringTextFieldBeginEditing(SettingsTextField* field);
    void configureStringTextFieldChanged(SettingsTextField* field);
    void textFieldBeginEditing(SettingsTextField* field); // whistle fields
    void textFieldChanged(SettingsTextField* field);      // whistle fields
    void configureLabelFrequencyTextFieldBeginEditing(SettingsTextField* field);
    void configureLabelFrequencyTextFieldChanged(SettingsTextField* field);
    void checkboxChanged(interface::SCO_CheckBox* box);
    void validateEmailAddress(SettingsTextField* field);
    static bool isValidEmailAddress(const std::string& address);

    // ---- E-mail rows (SettingsViewController_email.cpp) ----
    static constexpr const char* kWebmailSmtpHost = "smtp.gmail.com";
    static constexpr const char* kWebmailHelpPage = "https://support.google.com/mail/";
    bool validateUsersEmailServerConfig();
    void validateEmailsAndConfirmationCodes();
    void configureEmailWebSetupButton(QPushButton* button, const std::string& server);
    void openWebAtGmail();
    void testEmailConnection();
    void sendConfirmationEmail(QPushButton* button);
    QPushButton* testEmailButton() const { return testEmailButton_; }
    QLabel* webEmailStatusLabel() const { return webEmailStatusLabel_; }
    // The secure box's words: the connection and port of each state for the server as typed.
    QLabel* secureConnectionLabel() const { return secureConnectionLabel_; }
    QLabel* emailedAlertsCaption() const { return emailedAlertsCaption_; }
    QPushButton* webmailHelpButton() const { return rowButton_; }
    bool isServerTestRunning() const { return serverTest_.isRunning(); }

    // ---- Voice commands and sound tests (SettingsViewController_voice.cpp, _sounds.cpp) ----
    enum class Command { Reprimand, Praise };
    void recordButtonClicked(Command command);
    void finishRecording(Command command);
    void playbackButtonClicked(Command command);
    void trashButtonClicked(Command command);
    void boostTrainButtonClicked(Command command);
    void testTrainButtonClicked();
    void whistleTrainButtonClicked();
    void tritoneWhistleTrainButtonClicked();
    void playrealisticTrainButtonClicked();
    // Locks (or unlocks) Done and every sound button while one sound action runs.
    void setOtherButtons(QPushButton* pressed, bool enabled);
    bool pretendMonitoring();
    bool playWhistle();
    bool playWhistleTone(int tone);
    // False when nothing will complete (the command could not be started).
    bool playCommandWithLevelling(Command command, bool levelling);
    void playRequiredAudioSequence();
    void playbackBoostedAudioVoiceRecording();
    bool isSoundActionRunning() const { return !doneButton_ || !doneButton_->isEnabled(); }
    std::optional<Command> commandBeingRecorded() const { return recordingCommand_; }
    // The question put to the owner after a recording that lost sound, while it is up.
    std::shared_ptr<interface::DLAVAlertView> lostSoundAlert() const { return lostSoundAlert_.lock(); }
    // The question put before a recorded command is deleted or recorded over, while it is up.
    std::shared_ptr<interface::DLAVAlertView> destroyQuestion() const { return destroyQuestion_.lock(); }
    QPushButton* recordButton(Command c) const { return c == Command::Reprimand ? recordReprimandButton_ : recordPraiseButton_; }
    QPushButton* playbackButton(Command c) const {
        return c == Command::Reprimand ? playbackReprimandButton_ : playbackPraiseButton_;
    }
    QPushButton* trashButton(Command c) const { return c == Command::Reprimand ? trashReprimandButton_ : trashPraiseButton_; }
    QPushButton* boostButton(Command c) const {
        return c == Command::Reprimand ? boostReprimandTrainButton_ : boostPraiseTrainButton_;
    }
    QPushButton* whistleTrainButton() const { return whistleTrainButton_; }
    QPushButton* triToneTrainButton() const { return triToneTrainButton_; }
    QPushButton* realisticTrainButton() const { return realisticTrainButton_; }
    static std::string commandFileName(Command command);
    std::string commandPath(Command command) const;
    // Where a new recording of a command is made, beside the command until it is kept.
    static std::string newRecordingFileName(Command command);
    std::string newRecordingPath(Command command) const;
    // What became of a new recording offered the command's place: renamed into it (`placed`), and
    // that made durable with its folder (`durable`); the system's words for a step that failed.
    struct Take {
        bool placed = false;
        bool durable = false;
        std::string why;
    };
    // The new recording replaces the command, or is dropped.
    static Take takeNewRecording(Command command);
    static void dropNewRecording(Command command);
    // The new recording becomes the command (the end of a recording, the owner's Keep, the
    // screen's close), and the store follows what the folder then holds: the command's enabled
    // flag and level are the new recording's once it is in place, stay the earlier command's while
    // that one stays, and say none when none is there. `notKept`: the engine's words when the
    // recording never reached its name. The owner's words for a failure, already in the log;
    // nullopt when the new recording is the command, on the disk.
    static std::optional<std::string> keepNewRecording(Command command, float level, const std::string& notKept = {});

    // AudioModelDelegate: the engine's completions and level reports pace the sound actions.
    void levelAdjustmentForVoiceMessage(float factor) override;
    void audioActionCompleteFor(const std::string& action) override;
    void availableMicrophones(const std::any& inputPorts) override;
    void recordingPermissionChanged(bool granted) override;

    // ---- Mood drag (SettingsViewController_correction.cpp) ----
    void actionUnlockMoodFrequenciesPan();
    void actionLockMoodFrequenciesPan();
    bool isMoodPanUnlocked() const;
    enum class PanState { Began, Changed, Ended, Cancelled };
    // `position` and `translation` in the mood row's content view.
    void handlePanGesture(PanState state, platform::ui::Point position, platform::ui::Point translation);

    // ---- Location ----
    void locationManagerDidChangeAuthorizationStatus(session::LocationAuthorizationStatus status) override;
    void locationManagerDidUpdateLocations(const std::vector<session::LocationFix>&) override {}
    void locationManagerDidFailWithError(const std::string&) override {}

    // ---- Keyboard (SettingsViewController_keyboard.cpp) ----
    // The controls Tab walks, in its order: Done, the header's sound test, then every row's
    // controls as they are seen (top to bottom, left to right). Hidden or disabled ones are in
    // the order and skipped while they are so.
    std::vector<QWidget*> keyboardOrder() const;
    // Puts the controls into that order (after the rows were built or one was built anew).
    void orderKeyboardFocus();

    // ---- What the tests and the sound actions look at ----
    QPushButton* doneButton() const { return doneButton_; }
    QPushButton* testTrainButton() const { return testTrainButton_; }
    SettingsTableView* settingsTableView() const { return settingsTableView_; }
    platform::ui::NavigationBar* navigationBar() const { return navigationBar_; }
    // The controls of a tag in a section's row (a field, a box, or a lock label in its place).
    QWidget* controlWithTag(int section, int tag) const;
    SettingsTextField* fieldWithTag(int section, int tag) const;
    interface::SCO_CheckBox* checkBoxWithTag(int section, int tag) const;
    QLabel* moodLabel(int tag) const;
    QWidget* moodSample(int tag) const;
    int textFieldBeingEditedSection() const { return textFieldBeingEditedSection_; }
    std::shared_ptr<session::LocationProvider> locationManager() const { return locationManager_; }

    // Row builders (SettingsViewController_builders.cpp); each adds to the cell's content view.
    double addOptionPlusNumericFieldRowToCell(SettingsCell* cell, double y, const QString& label, double value,
                                              bool allowDecimals, int tag, bool enabled);
    double addOptionAndTextFieldRowToCell(SettingsCell* cell, double y, const QString& label, const QString& value,
                                          int tag, bool enabled, SettingsTextField** made = nullptr);
    QLabel* addOptionAndCheckboxRowToCell(SettingsCell* cell, double y, const QString& label, double* rowHeight,
                                       bool value, int tag, bool enabled);
    QWidget* makeCheckbox(platform::ui::Rect frame, int tag, bool locked, bool checked, const QString& lockIcon,
                          QWidget* parent);
    static void verticallyAlign(const std::vector<QWidget*>& items);
    void verticallyCentre(QWidget* view, const std::vector<QWidget*>& items) const;
    static void grayOutOption(QWidget* view, bool disableTextFields);
    // Makes a label's text smaller until it fits its frame, down to `minimumScale` of its size.
    static void shrinkToFit(QLabel* label, double minimumScale);
    static constexpr double kStatusMarkRoom = 60.0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class SettingsViewControllerTestAccess;

    void initialiseViewLayout();
    void alignEveryCellToWidth();
    // The control with the keyboard focus, known by what survives a row built anew: its row,
    // its name or its kind and tag, and its place among the row's controls.
    struct FocusedControl {
        int section = -1;
        QString objectName;
        QByteArray className;
        int tag = 0;
        int index = -1;
    };
    std::optional<FocusedControl> focusedControlInRows() const;
    void giveFocusBack(const FocusedControl& control);
    // The button that had the focus when the sound buttons were locked takes it back the moment
    // it is unlocked, while the screen still holds it.
    void giveFocusToUnlockedButton(QObject* button);
    // The focusable controls of a row in the order they are seen.
    static std::vector<QWidget*> controlsInReadingOrder(const QWidget* row);
    // Shared pieces of the builders.
    SettingsCell* makePlainCell() const;
    QLabel* makeLabel(QWidget* parent, platform::ui::Rect frame, const QString& text, bool multiLine) const;
    QLabel* makeLongLabel(QWidget* parent, const QString& text) const;
    QPushButton* makeTrainButton(QWidget* parent, const QString& title) const;
    QLabel* makeStatusMark(QWidget* parent, const QString& text, const QWidget* besideLabel) const;
    SettingsTextField* makeField(QWidget* parent, int tag, bool numeric, bool enabled) const;
    void showOkAlert(const std::string& title, const std::string& message);
    // Tells the owner that a typed number beyond a setting's range was refused, with the limit
    // and the value that stays in force (nothing for a text that is not a number).
    void tellNumberRefused(NumericRefusal reason, const std::string& typed, const std::string& limit,
                           const std::string& kept);
    QString text(const char* key, const char* table = "Localizable") const;
    // A sound button's title: a speaker beside the words of what it plays.
    QString trainTitle(const char* key) const;

    // Row factories.
    SettingsCell* makeCellForRecordingReprimandAndPraiseCommands();
    SettingsCell* makeCellForWhistle();
    SettingsCell* makeCellForTritoneWhistle();
    SettingsCell* makeCellForBoostVolumeOfReprimandAndPraiseCommands();
    SettingsCell* makeCellForReprimandPlaybackOrder();
    SettingsCell* makeCellForEnablingColorAudioAnalysis();
    SettingsCell* makeCellToConfigureMoodFrequencies();
    SettingsCell* makeCellForConfigurePlayingOfReprimandAndPraiseCommands();
    SettingsCell* makeCellForLocationMonitoring();
    SettingsCell* makeCellForEMailScreenCapture();
    SettingsCell* makeCellForExportUnprotected();
    SettingsCell* makeCellForExportProtected();
    SettingsCell* makeCellForRemoteMonitoring();
    SettingsCell* makeCellForUseOfMyEmailServer();
    SettingsCell* makeCellForEmailAlerts();
    SettingsCell* makeCellForEmailPrivacy();
    SettingsCell* makeCellForSupportEmail();
    SettingsCell* makeCellForStarredStatus(const QString& caption);

    // Whistle rows (SettingsViewController_whistles.cpp).
    struct WhistleFields {
        QPointer<SettingsTextField> frequency, duration, volume;
    };
    bool twoLineWhistleRows() const;
    void makeWhistleRow(SettingsCell* cell, double originY, WhistleFields& fields, int startTag, bool phone,
                        double* lastItemBottom, double* lastItemHeight);
    // Location (SettingsViewController_reporting.cpp).
    std::shared_ptr<session::LocationProvider> locationQuery();
    void requestLocationAuthorisation();
    void storeLocationTick(bool checked);
    void clearTestedState();
    // Drops the answer of a server test still running and gives its button back.
    void abandonRunningServerTest();
    std::uint64_t storedServerFingerprint() const;
    // Whether an alert sent now would reach any stored recipient (the relay: a confirmed one).
    bool alertsReachARecipient(bool relay) const;
    void serverTestCompleted(std::uint64_t test, bool success, const std::string& error);
    double addTextFieldPairAndButtonRowToCell(SettingsCell* cell, double y, const std::string& address,
                                              const std::string& code, int startTag, bool onlyAddress);

    Services services_;
    interface::Metrics* metrics_ = nullptr;
    platform::ui::WeakRef<interface::ModalViewControllerDelegate> delegate_;

    // Views, built once; later layout passes only move them.
    // The rows (by their confirmation button's tag) whose confirmation code is on its way.
    std::vector<int> confirmationsSending_;
    QPointer<platform::ui::NavigationBar> navigationBar_;
    QPointer<QPushButton> doneButton_;
    QPointer<SettingsTableView> settingsTableView_;
    QPointer<QWidget> tableHeaderView_;
    QPointer<QPushButton> testTrainButton_;
    QPointer<QWidget> tableFooterView_;
    double cellsBuiltForWidth_ = -1;
    int rowContentInset_ = 0; // see rowContentInset()
    // The screen size the metrics were last computed for, and the view and device it served.
    struct LayoutScreen {
        platform::ui::Size view;
        int idiom = -1;
        platform::ui::Size screen;
    } layoutScreen_;

    bool isiTunesFileSharingEnabled_ = false;
    std::array<QPointer<SettingsCell>, 17> cells_{};

    // Editing state.
    std::string originalValueOfTextField_;
    int textFieldBeingEditedSection_ = -1;
    platform::ui::Rect optionLabelFrame_, optionTextBoxFrame_;
    platform::ui::Rect textFieldPair1Frame_, textFieldPair2Frame_, textFieldPair3Frame_;

    // Controls the handlers reach by name (a check box, or the lock label made in its place).
    QPointer<QWidget> chkBox1_, chkBox2_, chkBox3_, chkBox4_, chkBox5_, chkBox6_;
    QPointer<QWidget> chkBoxBoost_, chkBoxColorAudioAnalysis_, chkBoxLocationMonitoring_,
        chkBoxiCloudRemoteMonitoring_, chkBoxEnableOverCellular_, chkBoxUseMyAppsEmailServer_, chkBoxEmailedAlerts_;
    QPointer<QLabel> webEmailStatusLabel_;
    QPointer<QLabel> secureConnectionLabel_;
    QPointer<QLabel> emailedAlertsCaption_; // says whether alerts are on
    QPointer<QPushButton> rowButton_;
    QPointer<QPushButton> testEmailButton_;
    std::string webEmailConfigURL_;
    ServerTestTracker serverTest_;
    WhistleFields whistle_;
    std::array<WhistleFields, 3> tones_{};
    QPointer<QPushButton> whistleTrainButton_, triToneTrainButton_, realisticTrainButton_;

    // Mood rows and their drag.
    struct MoodRow {
        QPointer<QLabel> label;
        QPointer<SettingsTextField> field;
        QPointer<QWidget> sample;
    };
    std::array<MoodRow, 5> moodRows_{};
    QPointer<QPushButton> moodFrequencyLockPanButton_, moodFrequencyUnLockPanButton_;
    int touchedLabelTag_ = 0; // 0: no label is being dragged
    platform::ui::Point lastPannedMovementAmount_;
    platform::ui::Point panPressedAt_;
    static void colourSample(QWidget* sample, std::int64_t frequency);

    // Sound actions.
    LevelBookkeeping audioLevelAdjustment_;
    bool bPlayingBackReprimandMessage_ = false, bPlayingBackPraiseMessage_ = false, bPlayBackToGetBoostLevel_ = false;
    std::optional<std::deque<std::string>> barkManagementControl_;
    QPointer<QPushButton> pressedButton_;
    // The sound button that had the keyboard focus when the buttons were locked: it gets the
    // focus back when they are unlocked (by name, should its row have been built anew).
    QPointer<QWidget> focusBeforeLock_;
    QString focusBeforeLockName_;
    QPointer<QPushButton> recordReprimandButton_, recordPraiseButton_, playbackReprimandButton_, playbackPraiseButton_,
        trashReprimandButton_, trashPraiseButton_, boostReprimandTrainButton_, boostPraiseTrainButton_;
    std::optional<Command> recordingCommand_;
    platform::dispatch::TimerPtr recordingWatch_;
    void watchRecording();
    // Tells the owner what a finished recording lost, and keeps it or records it again as the
    // owner chooses.
    void askToKeepOrRecordAgain(Command command, const audio::VoiceRecordingAccount& account, float level);
    // Tells the owner that a new recording was not kept, in keepNewRecording's words.
    void tellRecordingNotKept(Command command, const std::string& message);
    static std::string enabledKey(Command command);
    static std::string levelKey(Command command);
    std::weak_ptr<interface::DLAVAlertView> lostSoundAlert_; // the last such question
    void discardCommandRows();
    // Asks before an act that loses the owner's recorded command (its words in the table under
    // `act` and the command, the destructive button named by what it does); `then` runs only on
    // that button.
    void askBeforeLosingCommand(Command command, const char* act, std::function<void()> then);
    bool isCommandRecorded(Command command) const;
    std::weak_ptr<interface::DLAVAlertView> destroyQuestion_; // the last such question
    void startRecording(Command command);
    void deleteCommand(Command command);
    // After the command's row was built anew: the keyboard goes, with its ring, to the control
    // the owner most likely wants next, one that records or deletes nothing (the command's Play,
    // else the other command's, else Done).
    void handFocusToCommandRow(Command command);

    std::shared_ptr<session::LocationProvider> locationManager_; // made to ask for authorisation
    platform::ObserverToken keyboardShowObserver_, keyboardHideObserver_;
};

} // namespace settings
