// The set-up screen on the offscreen platform, on a scripted sound card: the rows it lists, the
// route keys it stores from what the session selected, a device that goes between listing and
// choosing, the output section and its volume warning, the battery notice, and its two ways
// out (with the audio session inactive again, unless a monitoring session owns it).

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/ModalViewControllerDelegate.h"
#include "interface/SCO_CheckBox.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "platform/ui/WidgetStyle.h"
#include "screens/setup/MonitorSetupVC.h"
#include "support/NoAlertLeft.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <filesystem>
#include <gtest/gtest.h>

namespace pa = platform::audio;
using audio::RozeAudioSession;
using screens::MonitorSetupVC;

namespace {

class RecordingDelegate : public interface::ModalViewControllerDelegate {
public:
    void actionsCompletedFor(QObject* sender, const std::any& info) override {
        ++calls;
        lastSender = sender;
        const auto* text = std::any_cast<std::string>(&info);
        lastText = text ? std::optional(*text) : std::nullopt;
        sessionActiveWhenReported = RozeAudioSession::sharedInstance().isActive();
    }
    int calls = 0;
    QObject* lastSender = nullptr;
    std::optional<std::string> lastText;
    bool sessionActiveWhenReported = true;
};

pa::AudioPortDescription kitchenPort() {
    auto kitchen = pa::ScriptedAudioDevice::builtInMicrophone();
    kitchen.portName = "Kitchen Microphone";
    return kitchen;
}

pa::AudioPortDescription laptopPort() {
    pa::AudioPortDescription p;
    p.portType = std::string(pa::kPortMicrophoneWired);
    p.portName = "Laptop Microphones";
    p.UID = "laptop";
    for (const char* name : {"Internal Microphone", "Headset Microphone"}) {
        pa::AudioDataSourceDescription ds;
        ds.dataSourceID = static_cast<std::uint32_t>(p.dataSources.size());
        ds.dataSourceName = name;
        p.dataSources.push_back(ds);
    }
    p.selectedDataSource = "Internal Microphone";
    return p;
}

class MonitorSetupVCTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setSpeed(50);
        device = pa::ScriptedAudioDevice::make();
        device->setInputPorts({kitchenPort(), laptopPort()});
        device->setSelectionsTakeEffect(true);
        pa::AudioSessionPlatform::sharedInstance().installDevice(device);
        audio::Novocaine::resetSharedInstance();
        RozeAudioSession::resetSharedInstance();
        auto& store = platform::UserDefaults::standard();
        for (const char* k : {"PreferredAudioInputPort", "PreferredAudioInputDataSource",
                              "PreferredAudioInputPolarPattern", "PreferredAudioOutputPort",
                              "PreferBluetoothMonitoring", "orlwick.setting.ReprimandEnabled",
                              "orlwick.setting.MonitoringOutputVolume"})
            store.removeObject(k);
    }
    void TearDown() override {
        delete screen;
        platform::dispatch::drainMain();
        platform::Clock::reset();
        // The no-microphone alerts answered here leave only once the clock has run on.
        EXPECT_TRUE(testsupport::clearAlertStack()) << "an alert of this test is still up";
    }

    // Every microphone but the kitchen's unplugged, as the owner's next look finds it (the
    // periodic rebuild's interval passed).
    void unplugAllButTheKitchen() {
        device->setInputPorts({kitchenPort()});
        platform::Clock::setManual(true);
        platform::Clock::advance(2.5);
        screen->refreshMicrophoneSelection();
        platform::Clock::setManual(false);
    }
    MonitorSetupVC::Services services() {
        MonitorSetupVC::Services s;
        s.storage = [this] {
            return session::StorageRule::judge(session::StorageRule::kReserveBytes +
                                               static_cast<std::uint64_t>(storageHours * 11e6));
        };
        s.batteryHours = [this] { return batteryHours; };
        s.batteryPercent = [this] { return batteryPercent; };
        s.onExternalPower = [this] { return onMains; };
        s.isMonitoring = [this] { return monitoring; };
        s.setIsBluetoothPreferred = [this](bool on) { bluetoothToldToEngine = on; };
        s.setModelDelegate = [](session::AudioModelDelegate*) {};
        s.soundServerProblem = [this] { return soundServerProblem; };
        return s;
    }

    void open(int width = 1000, int height = 640) {
        screen = new MonitorSetupVC(services());
        screen->setDelegate(&delegate);
        screen->resize(width, height);
        screen->loadViewIfNeeded();
        screen->show();
        QApplication::processEvents();
    }

    std::vector<std::string> rowTexts() const {
        std::vector<std::string> out;
        for (const auto& r : screen->microphoneRows())
            out.push_back((r.box->isChecked() ? "[x] " : "[ ] ") + r.label->text().toStdString());
        return out;
    }
    int rowTagNamed(const std::string& text) const {
        const auto& rows = screen->microphoneRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].label->text().toStdString() == text)
                return static_cast<int>(i);
        return -1;
    }

    std::shared_ptr<pa::ScriptedAudioDevice> device;
    RecordingDelegate delegate;
    MonitorSetupVC* screen = nullptr;
    double storageHours = 20, batteryHours = 36, batteryPercent = 100;
    bool onMains = true, monitoring = false;
    std::optional<bool> bluetoothToldToEngine;
    std::optional<std::string> soundServerProblem;
};

} // namespace

TEST_F(MonitorSetupVCTest, ListsTheInputsAndStoresTheRouteTheSessionSelected) {
    open();
    auto& store = platform::UserDefaults::standard();
    EXPECT_TRUE(RozeAudioSession::sharedInstance().isActive());
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"[x] Kitchen Microphone", "[ ] Laptop Microphones",
                                                     "[ ] Prefer a Bluetooth headset"}));
    EXPECT_EQ(store.stringForKey("PreferredAudioInputPort"), "Kitchen Microphone");
    EXPECT_FALSE(store.hasKey("PreferredAudioInputDataSource"));

    // The owner taps the second microphone's label: it becomes the preferred input, its
    // microphones are listed, and the keys follow.
    screen->microPhoneLabelTouched(rowTagNamed("Laptop Microphones"));
    EXPECT_EQ(pa::AudioSessionPlatform::sharedInstance().preferredInput().value_or(pa::AudioPortDescription{}).UID,
              "laptop");
    EXPECT_EQ(rowTexts(),
              (std::vector<std::string>{"[ ] Kitchen Microphone", "[x] Laptop Microphones", "[x] Internal Microphone",
                                        "[ ] Headset Microphone", "[ ] Prefer a Bluetooth headset"}));
    EXPECT_EQ(store.stringForKey("PreferredAudioInputPort"), "Laptop Microphones");
    EXPECT_EQ(store.stringForKey("PreferredAudioInputDataSource"), "Internal Microphone");

    // The clock stands still from the owner's tap on: however slowly the test runs, the
    // periodic refresh is not yet due.
    platform::Clock::setManual(true);
    screen->microphoneRows()[static_cast<std::size_t>(rowTagNamed("Headset Microphone"))].box->click();
    EXPECT_EQ(store.stringForKey("PreferredAudioInputDataSource"), "Headset Microphone");

    // A rebuild the owner caused postpones the periodic one; after the interval it runs and
    // shows a microphone plugged in meanwhile.
    auto garage = pa::ScriptedAudioDevice::builtInMicrophone();
    garage.portName = "Garage Microphone";
    garage.UID = "garage";
    device->setInputPorts({kitchenPort(), laptopPort(), garage});
    const std::vector<std::string> shown = rowTexts();
    screen->refreshMicrophoneSelection();
    EXPECT_EQ(rowTexts(), shown) << "postponed";
    EXPECT_EQ(rowTagNamed("Garage Microphone"), -1);
    platform::Clock::advance(2.0);
    screen->refreshMicrophoneSelection();
    EXPECT_NE(rowTagNamed("Garage Microphone"), -1) << "rebuilt after the interval";
    platform::Clock::setManual(false);

    screen->startMonitoringButtonClicked();
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_EQ(delegate.lastSender, screen);
    EXPECT_EQ(delegate.lastText, std::optional<std::string>("START MONITORING"));
    EXPECT_FALSE(delegate.sessionActiveWhenReported);
    EXPECT_FALSE(screen->areTimersRunning());
    screen->cancelAction();
    EXPECT_EQ(delegate.calls, 1) << "reports once";
}

// Microphone names too long for their line were drawn in a font much smaller than the rest of
// the screen (down to 60 %): they keep nearly its size, on more lines, whole, and the rows below
// move down so that nothing overlaps.
TEST_F(MonitorSetupVCTest, ALongMicrophoneNameKeepsTheScreensSizeOnMoreLines) {
    auto kitchen = pa::ScriptedAudioDevice::builtInMicrophone();
    kitchen.portName = "Built-in Audio Analog Stereo of the kitchen, beside the window that looks onto the garden";
    auto hall = pa::ScriptedAudioDevice::builtInMicrophone();
    hall.portName = "Hall Microphone";
    hall.UID = "hall";
    device->setInputPorts({kitchen, hall});
    open(640, 640);
    const auto& rows = screen->microphoneRows();
    ASSERT_GE(rows.size(), 3u);
    const QLabel* longName = rows[0].label;
    const QLabel* shortName = rows[1].label;
    const double full = QFontInfo(shortName->font()).pointSizeF();
    EXPECT_GE(QFontInfo(longName->font()).pointSizeF(), full * MonitorSetupVC::kSmallestMicrophoneNameScale - 0.5)
        << "long " << QFontInfo(longName->font()).pointSizeF() << " pt, the rest " << full << " pt";
    // Shown whole: the lines it takes fit the label.
    const QRectF needed = QFontMetricsF(longName->font())
                              .boundingRect(QRectF(0, 0, longName->width(), 1e6), Qt::TextWordWrap, longName->text());
    EXPECT_LE(needed.height(), longName->height() + 0.5);
    EXPECT_LE(needed.width(), longName->width() + 0.5);
    EXPECT_GT(longName->height(), shortName->height()) << "on more than one line";
    // The next rows start below it.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(rows[i].label->y(), longName->y() + longName->height()) << i;
        EXPECT_GE(rows[i].box->y(), longName->y() + longName->height() - rows[i].box->height()) << i;
    }
}

// Opened because the owner's earlier choice could not be used (its name is shared now): the
// screen says why above the microphones, and the rows still list every microphone.
TEST_F(MonitorSetupVCTest, AnOpeningNoticeIsSaidAboveTheMicrophones) {
    screen = new MonitorSetupVC(services());
    screen->setDelegate(&delegate);
    screen->setOpeningNotice("Tick the one to listen on.");
    screen->resize(1000, 640);
    screen->loadViewIfNeeded();
    screen->show();
    QApplication::processEvents();
    ASSERT_NE(screen->microphoneNotice(), nullptr);
    EXPECT_TRUE(screen->microphoneNotice()->isVisible());
    EXPECT_EQ(screen->microphoneNotice()->text().toStdString(), "Tick the one to listen on.");
    EXPECT_EQ(rowTexts().size(), 3u);
}

TEST_F(MonitorSetupVCTest, MicrophoneThatGoesFallsBackToTheDefaultWithANotice) {
    open();
    screen->microphoneSelectionChanged(rowTagNamed("Laptop Microphones"));
    ASSERT_EQ(platform::UserDefaults::standard().stringForKey("PreferredAudioInputPort"), "Laptop Microphones");

    // Unplugged between the listing and the owner's next look.
    unplugAllButTheKitchen();
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"[x] Kitchen Microphone",
                                                     "[ ] Prefer a Bluetooth headset"}));
    ASSERT_TRUE(screen->microphoneNotice());
    EXPECT_TRUE(screen->microphoneNotice()->isVisible());
    EXPECT_NE(screen->microphoneNotice()->text().toStdString().find("no longer available"), std::string::npos);
    EXPECT_FALSE(pa::AudioSessionPlatform::sharedInstance().preferredInput());
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("PreferredAudioInputPort"), "Kitchen Microphone");

    // A row of a device that is gone by the time it is chosen: the same fallback, no crash.
    device->setInputPorts({kitchenPort(), laptopPort()});
    screen->refreshMicrophoneSelection();
    const int laptop = rowTagNamed("Laptop Microphones");
    device->setInputPorts({kitchenPort()});
    screen->microphoneSelectionChanged(laptop);
    EXPECT_EQ(rowTexts().front(), "[x] Kitchen Microphone");
    EXPECT_TRUE(screen->microphoneNotice()->isVisible());
}

// A new window shape builds the form again, the microphone section with it: the notice above the
// microphones says what it said before, and one the owner's choice cleared stays away. (Its words
// were read from the label after the old section, and the label in it, had been deleted.)
TEST_F(MonitorSetupVCTest, ANewWindowShapeKeepsWhatTheMicrophoneNoticeSays) {
    platform::UserDefaults::standard().setBool("orlwick.setting.ReprimandEnabled", true);
    open(1000, 640);
    // The owner's choice clears the notice: an empty one.
    screen->microPhoneLabelTouched(rowTagNamed("Laptop Microphones"));
    ASSERT_EQ(platform::UserDefaults::standard().stringForKey("PreferredAudioInputPort"), "Laptop Microphones");
    screen->resize(480, 800);
    QApplication::processEvents();
    ASSERT_NE(screen->startMonitoringButton(), nullptr) << "the form was built whole";
    EXPECT_TRUE(!screen->microphoneNotice() || !screen->microphoneNotice()->isVisible());
    EXPECT_EQ(rowTagNamed("Kitchen Microphone"), 0);

    // The chosen microphone goes: the notice says so, in either shape.
    unplugAllButTheKitchen();
    ASSERT_NE(screen->microphoneNotice(), nullptr);
    const std::string said = screen->microphoneNotice()->text().toStdString();
    EXPECT_NE(said.find("no longer available"), std::string::npos) << said;
    for (const QSize shape : {QSize(1000, 640), QSize(480, 800)}) {
        screen->resize(shape);
        QApplication::processEvents();
        ASSERT_NE(screen->startMonitoringButton(), nullptr) << "the form was built whole";
        ASSERT_NE(screen->microphoneNotice(), nullptr) << shape.width() << "x" << shape.height();
        EXPECT_TRUE(screen->microphoneNotice()->isVisible());
        EXPECT_EQ(screen->microphoneNotice()->text().toStdString(), said);
    }
}

TEST_F(MonitorSetupVCTest, WithoutCorrectionSoundsThereIsNoOutputAndTheSessionOpensForInputOnly) {
    platform::UserDefaults::standard().setString("PreferredAudioOutputPort", "Old Speaker");
    open();
    EXPECT_EQ(screen->outputSection(), nullptr);
    EXPECT_FALSE(screen->isOutputEnabled());
    EXPECT_FALSE(platform::UserDefaults::standard().hasKey("PreferredAudioOutputPort"));
    EXPECT_EQ(pa::AudioSessionPlatform::sharedInstance().category(), pa::kCategoryRecord);
    screen->cancelAction();
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_FALSE(delegate.lastText);
    EXPECT_FALSE(RozeAudioSession::sharedInstance().isActive());
}

TEST_F(MonitorSetupVCTest, OutputSectionNamesTheSpeakerAndWarnsOfALowVolume) {
    auto& store = platform::UserDefaults::standard();
    store.setBool("orlwick.setting.ReprimandEnabled", true);
    store.setFloat("orlwick.setting.MonitoringOutputVolume", 0.5f);
    device->setOutputVolume(0.5f);
    open();
    ASSERT_NE(screen->outputSection(), nullptr);
    EXPECT_TRUE(screen->isOutputEnabled());
    EXPECT_EQ(pa::AudioSessionPlatform::sharedInstance().category(), pa::kCategoryPlayAndRecord);
    const std::string speaker = pa::ScriptedAudioDevice::speaker().portName;
    EXPECT_EQ(screen->outputSpeakerLabel()->text().toStdString(), speaker);
    EXPECT_EQ(store.stringForKey("PreferredAudioOutputPort"), speaker);
    // Without a sound server the slider cannot move anything.
    EXPECT_FALSE(screen->volumeSlider()->isEnabled());

    struct Case {
        float volume;
        bool warning;
    };
    for (const Case& c : {Case{0.5f, true}, Case{0.3f, true}, Case{0.6f, false}}) {
        device->setOutputVolume(c.volume);
        screen->refreshOutputSpeaker();
        EXPECT_EQ(screen->isVolumeWarningShown(), c.warning) << c.volume;
        EXPECT_DOUBLE_EQ(platform::ui::WidgetStyle::borderWidth(screen->outputSectionTitle()), c.warning ? 2.0 : 1.0)
            << c.volume;
    }
}

TEST_F(MonitorSetupVCTest, EstimatesFollowTheBatteryNotifications) {
    storageHours = 6.0;
    open();
    EXPECT_NE(screen->storageText()->text().toStdString().find("6.0 hours"), std::string::npos);
    EXPECT_NE(screen->storageText()->text().toStdString().find("500 MB"), std::string::npos);
    EXPECT_EQ(screen->batteryText()->text().toStdString(), "On mains power.");

    onMains = false;
    batteryPercent = 64;
    batteryHours = 7.25;
    platform::NotificationCenter::defaultCenter().post(platform::Device::kBatteryStateDidChangeNotification);
    platform::dispatch::drainMain();
    EXPECT_NE(screen->batteryText()->text().toStdString().find("7.2 hours (64% charged)"), std::string::npos)
        << screen->batteryText()->text().toStdString();
}

TEST_F(MonitorSetupVCTest, BluetoothPreferenceIsStoredAndHandedToTheEngine) {
    open();
    screen->bluetoothLabelTouched();
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("PreferBluetoothMonitoring"));
    EXPECT_EQ(bluetoothToldToEngine, std::optional<bool>(true));
    EXPECT_TRUE(screen->isOutputEnabled()) << "Bluetooth monitoring opens the output";
    EXPECT_TRUE(RozeAudioSession::sharedInstance().isActive());
    screen->bluetoothLabelTouched();
    EXPECT_FALSE(platform::UserDefaults::standard().boolForKey("PreferBluetoothMonitoring"));
    EXPECT_EQ(bluetoothToldToEngine, std::optional<bool>(false));
}

TEST_F(MonitorSetupVCTest, RunningMonitoringSessionIsLeftAlone) {
    RozeAudioSession::ActivationRequest r;
    r.inputEnabled = true;
    ASSERT_EQ(RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r),
              RozeAudioSession::audioSessionStatus_OK);
    const int activations = device->callCount(pa::ScriptedAudioDevice::Operation::Activate);
    monitoring = true;
    open();
    screen->startMonitoringButtonClicked();
    EXPECT_TRUE(RozeAudioSession::sharedInstance().isActive());
    EXPECT_EQ(device->callCount(pa::ScriptedAudioDevice::Operation::Deactivate), 0);
    EXPECT_EQ(device->callCount(pa::ScriptedAudioDevice::Operation::Activate), activations);
}

TEST_F(MonitorSetupVCTest, AudioSessionThatCannotBeActivatedClosesTheScreenAsACancel) {
    device->failOperation(pa::ScriptedAudioDevice::Operation::Activate, pa::kSessionErrorCannotStartRecording, -1);
    open();
    platform::dispatch::drainMain();
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_FALSE(delegate.lastText);
    EXPECT_EQ(screen->scrollView(), nullptr);
    device->clearFailures();
}

// With no sound server the screen showed the engine's phone advice ("restart your device")
// under the title "Monitor Settings": the alert now names what is missing here.
TEST_F(MonitorSetupVCTest, NoMicrophoneAlertSaysWhatIsMissingOnThisMachine) {
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    for (const bool serverAnswers : {false, true}) {
        SCOPED_TRACE(serverAnswers ? "a sound server without capture devices" : "no sound server");
        soundServerProblem = serverAnswers ? std::nullopt : std::optional<std::string>("Connection refused");
        device->setInputPorts({});
        device->failOperation(pa::ScriptedAudioDevice::Operation::Activate, pa::kSessionErrorCannotStartRecording, -1);
        open();
        platform::dispatch::drainMain();
        EXPECT_EQ(delegate.calls, 1) << "the screen closes as a cancel";
        ASSERT_FALSE(alerts.alertViews().empty());
        const auto alert = alerts.alertViews().back();
        EXPECT_EQ(alert->title().value_or(""), platform::localizedString("MICROPHONE_ACCESS_DENIED_ALERT_TITLE"));
        const std::string message = alert->message().value_or("");
        EXPECT_NE(message.find("no microphone"), std::string::npos) << message;
        EXPECT_EQ(message.find("restart your device"), std::string::npos) << message;
        alert->setDelegate(nullptr);
        alert->dismissWithClickedButtonIndex(-1, false);
        platform::dispatch::drainMain();
        device->clearFailures();
        delete screen;
        screen = nullptr;
        delegate.calls = 0;
    }
}

TEST_F(MonitorSetupVCTest, PortraitWindowStacksTheSectionsInOneColumn) {
    platform::UserDefaults::standard().setBool("orlwick.setting.ReprimandEnabled", true);
    open(1000, 640);
    EXPECT_GT(screen->outputSection()->x(), screen->microphoneSection()->x() + screen->microphoneSection()->width() - 1);
    screen->resize(480, 800);
    QApplication::processEvents();
    ASSERT_NE(screen->outputSection(), nullptr);
    EXPECT_EQ(screen->outputSection()->x(), screen->microphoneSection()->x());
    EXPECT_GE(screen->outputSection()->y(), screen->storageSection()->y() + screen->storageSection()->height());
    EXPECT_GE(screen->startMonitoringButton()->y(), screen->batterySection()->y() + screen->batterySection()->height());
    EXPECT_LE(screen->outputSection()->x() + screen->outputSection()->width(), 480);
}

// The sheet was titled "Monitor Settings" while the title screen's button that opens it, and the
// README, call it "Monitor Set-up": the owner reads one name for it.
TEST_F(MonitorSetupVCTest, TheSheetIsTitledAsTheButtonThatOpensIt) {
    open();
    ASSERT_NE(screen->titleLabel(), nullptr);
    EXPECT_TRUE(screen->titleLabel()->isVisible());
    EXPECT_EQ(screen->titleLabel()->text().toStdString(),
              platform::localizedString("MAIN_MONITOR_SETTINGS_BUTTON_TEXT"));
    EXPECT_EQ(screen->titleLabel()->text().toStdString(), "Monitor Set-up");
    std::filesystem::create_directories("screenshots");
    screen->grab().save("screenshots/setup-sheet.png");
}
