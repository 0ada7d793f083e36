// The set-up screen in a real window, on a real sound server: a private PulseAudio daemon with
// two microphones that hum at different pitches and one speaker. The owner sees both
// microphones by their descriptions, picks the second with a click, moves the volume slider
// (the server's sink follows), and starts; the session then opened from the stored route keys
// records the second microphone. Screenshots in both window shapes.

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "gui/XvfbApplication.h"
#include "interface/ModalViewControllerDelegate.h"
#include "interface/SCO_CheckBox.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/PortAudioDevice.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "platform/audio/SoundServer.h"
#include "screens/setup/MonitorSetupVC.h"
#include "support/PulseAudioServer.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <atomic>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

namespace pa = platform::audio;
using audio::RozeAudioSession;
using screens::MonitorSetupVC;

namespace {

constexpr const char* kRoom =
    "load-module module-null-sink sink_name=room_speaker rate=48000 channels=2 "
    "sink_properties=device.description=Living_Room_Speaker\n"
    "load-module module-sine-source source_name=kitchen_mic rate=48000 frequency=440 "
    "source_properties=device.description=Kitchen_Microphone\n"
    "load-module module-sine-source source_name=hall_mic rate=48000 frequency=1500 "
    "source_properties=device.description=Hall_Microphone\n"
    "set-default-sink room_speaker\n"
    "set-default-source kitchen_mic\n";

class Completion : public interface::ModalViewControllerDelegate {
public:
    void actionsCompletedFor(QObject*, const std::any& info) override {
        const auto* text = std::any_cast<std::string>(&info);
        result = text ? *text : std::string("<none>");
    }
    std::string result;
};

// The pitch of mono float samples, from their zero crossings.
double pitchOf(const std::vector<float>& samples, double rate) {
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    return samples.empty() ? 0.0 : crossings / 2.0 / (static_cast<double>(samples.size()) / rate);
}

class SetupScreenTest : public ::testing::Test {
protected:
    void TearDown() override {
        // PortAudio lets go of the server before the server goes.
        pa::AudioSessionPlatform::sharedInstance().installDevice(pa::ScriptedAudioDevice::make());
        audio::Novocaine::resetSharedInstance();
        RozeAudioSession::resetSharedInstance();
        server.stop();
        unsetenv("PULSE_SERVER");
    }
    // Starts the server with `modules` and installs PortAudio's device on it; false, with the
    // reason, where this machine cannot.
    bool installDeviceOnServer(const char* modules, std::string* why) {
        if (!server.start(why, modules)) {
            *why = "No PulseAudio here: " + *why;
            return false;
        }
        setenv("PULSE_SERVER", server.address().c_str(), 1);
        std::string error;
        auto device = pa::PortAudioDevice::make("", "", &error);
        if (!error.empty() || device->inputPorts().empty() ||
            device->inputPorts().front().UID.rfind("server:", 0) != 0) {
            *why = "PortAudio cannot reach the server through ALSA: " + error;
            return false;
        }
        pa::AudioSessionPlatform::sharedInstance().installDevice(device);
        audio::Novocaine::resetSharedInstance();
        RozeAudioSession::resetSharedInstance();
        return true;
    }
    // The screen in a window of its own, shown, with a battery and a disk that raise no concern.
    static MonitorSetupVC* showScreen(Completion& completion) {
        auto services = MonitorSetupVC::standardServices();
        services.storage = [] {
            using session::StorageRule;
            return StorageRule::judge(StorageRule::kReserveBytes + 19 * StorageRule::kBytesPerHour / 2);
        };
        services.batteryHours = [] { return 36.0; };
        services.onExternalPower = [] { return true; };
        services.isMonitoring = [] { return false; };
        services.setModelDelegate = [](session::AudioModelDelegate*) {};
        auto* screen = new MonitorSetupVC(services);
        screen->setDelegate(&completion);
        screen->resize(1024, 640);
        screen->loadViewIfNeeded();
        screen->show();
        return screen;
    }
    testsupport::PulseAudioServer server;
};

} // namespace

TEST_F(SetupScreenTest, OwnerPicksTheSecondMicrophoneSetsTheVolumeAndTheSessionRecordsIt) {
    GUI_REQUIRE_XVFB();
    std::string why;
    if (!installDeviceOnServer(kRoom, &why))
        GTEST_SKIP() << why;
    std::string error;

    auto& store = platform::UserDefaults::standard();
    store.setBool("orlwick.setting.ReprimandEnabled", true);
    store.setFloat("orlwick.setting.MonitoringOutputVolume", 0.9f);
    store.removeObject("PreferBluetoothMonitoring");
    auto client = pa::SoundServer::connect(&error);
    ASSERT_TRUE(client) << error;
    ASSERT_TRUE(client->setSinkVolume("room_speaker", 0.4f));

    Completion completion;
    auto* screen = showScreen(completion);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen, 60000));
    screen->refreshOutputSpeaker();
    guisupport::waitFor(
        [&] {
            return screen->microphoneRows().size() >= 3 &&
                   screen->outputSpeakerLabel()->text() == QStringLiteral("Living_Room_Speaker") &&
                   screen->volumeSlider()->value() == 40;
        },
        guisupport::kPatience);

    std::vector<std::string> names;
    for (const auto& row : screen->microphoneRows())
        names.push_back(row.label->text().toStdString());
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "Kitchen_Microphone");
    EXPECT_EQ(names[1], "Hall_Microphone");
    EXPECT_TRUE(screen->microphoneRows()[0].box->isChecked());
    EXPECT_EQ(screen->outputSpeakerLabel()->text().toStdString(), "Living_Room_Speaker");
    EXPECT_TRUE(screen->isVolumeWarningShown()) << "40 % is below the 90 % learned for monitoring";
    EXPECT_EQ(screen->volumeSlider()->value(), 40);
    guisupport::saveScreenshot(screen, "setup-landscape");
    // The warning is a red frame around the speaker section's title.
    {
        QLabel* caption = screen->outputSectionTitle();
        const QImage picture = screen->grab().toImage();
        bool red = false;
        for (int y = 0; y < 3 && !red; ++y) {
            const QColor c = picture.pixelColor(caption->mapTo(screen, QPoint(caption->width() / 2, y)));
            red = c.red() > 180 && c.green() < 90 && c.blue() < 90;
        }
        EXPECT_TRUE(red);
    }

    // The owner clicks the second microphone's name.
    QLabel* hall = screen->microphoneRows()[1].label;
    QTest::mouseClick(hall, Qt::LeftButton, {}, QPoint(5, hall->height() / 2));
    guisupport::waitFor(
        [&] {
            return screen->microphoneRows()[1].box->isChecked() &&
                   store.stringForKey("PreferredAudioInputPort") == "hall_mic";
        },
        guisupport::kPatience);
    EXPECT_TRUE(screen->microphoneRows()[1].box->isChecked());
    // Kept by the server's own name, which no other microphone has.
    EXPECT_EQ(store.stringForKey("PreferredAudioInputPort"), "hall_mic");

    // The slider moves the server's sink.
    QSlider* slider = screen->volumeSlider();
    ASSERT_TRUE(slider->isEnabled());
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, slider->height() / 2));
    QApplication::processEvents();
    slider->setValue(95);
    guisupport::waitFor(
        [&] {
            const auto now = client->sinkNamed("room_speaker");
            return now && std::fabs(now->volume - 0.95) <= 0.01;
        },
        guisupport::kPatience);
    auto sink = client->sinkNamed("room_speaker");
    ASSERT_TRUE(sink);
    EXPECT_NEAR(sink->volume, 0.95, 0.01);
    screen->refreshOutputSpeaker();
    EXPECT_FALSE(screen->isVolumeWarningShown());
    guisupport::saveScreenshot(screen, "setup-landscape-chosen");

    guisupport::resizeWindow(screen, 520, 860);
    guisupport::saveScreenshot(screen, "setup-portrait");

    QTest::mouseClick(screen->startMonitoringButton(), Qt::LeftButton);
    EXPECT_EQ(completion.result, "START MONITORING");
    EXPECT_FALSE(RozeAudioSession::sharedInstance().isActive());
    delete screen;

    // The monitoring screen opens its session with the stored route keys.
    RozeAudioSession::ActivationRequest r;
    r.categoryOptions = 8;
    r.inputEnabled = true;
    r.createAudioUnits = true;
    r.requiredAudioInputPort = store.optionalStringForKey("PreferredAudioInputPort");
    r.requiredAudioInputDataSource = store.optionalStringForKey("PreferredAudioInputDataSource");
    ASSERT_EQ(RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r),
              RozeAudioSession::audioSessionStatus_OK)
        << RozeAudioSession::sharedInstance().errorMessage().value_or("");
    auto engine = audio::Novocaine::sharedInstance();
    std::mutex m;
    std::vector<float> captured;
    std::atomic<bool> full{false};
    captured.reserve(48000);
    engine->setInputBlock([&](float* data, std::uint32_t n, std::uint32_t channels) {
        if (full.load())
            return;
        std::unique_lock lock(m, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        for (std::uint32_t i = 0; i < n && captured.size() < captured.capacity(); ++i)
            captured.push_back(data[i * channels]);
        if (captured.size() >= captured.capacity())
            full.store(true);
    });
    engine->play();
    // An ASSERT below returns from this body: the capture must not go on writing to its locals.
    struct StopCapture {
        std::function<void()> stop;
        ~StopCapture() {
            if (stop)
                stop();
        }
    } stopCapture{[&] {
        engine->pause();
        engine->setInputBlock(nullptr);
    }};
    // The first periods may still come from the default source before the stream is moved:
    // once the server has it on its source, what was taken and a quarter of a second more go.
    const std::vector<std::string> hallOnly{"hall_mic"};
    platform::dispatch::RunLoop::runUntil([&] { return client->ownCaptureStreamSources() == hallOnly; },
                                          guisupport::kPatience);
    const auto startAfresh = [&] {
        std::lock_guard lock(m);
        captured.clear();
        full.store(false);
    };
    startAfresh();
    platform::dispatch::RunLoop::runUntil(
        [&] {
            std::lock_guard lock(m);
            return captured.size() >= 12000;
        },
        guisupport::kPatience);
    startAfresh();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return full.load(); }, guisupport::kPatience));
    auto sources = client->ownCaptureStreamSources();
    stopCapture.stop();
    stopCapture.stop = nullptr;
    engine->disposeOfAudioUnits();
    RozeAudioSession::sharedInstance().setAudioSessionInactive();

    std::lock_guard lock(m);
    const double pitch = pitchOf(captured, 48000);
    EXPECT_NEAR(pitch, 1500, 60) << "the hall's 1,500 Hz, not the kitchen's 440 Hz";
    ASSERT_TRUE(sources);
    EXPECT_EQ(*sources, std::vector<std::string>{"hall_mic"});
}

// Two identical USB microphones the server describes alike: two rows the owner tells apart, each
// with the server's own name after the description, and a click on the second keeps it by that
// name. Both rows used to read the same, and the first was checked whichever was clicked.
TEST_F(SetupScreenTest, MicrophonesWithOneNameAreTwoRowsTheOwnerTellsApart) {
    GUI_REQUIRE_XVFB();
    std::string why;
    if (!installDeviceOnServer("load-module module-null-sink sink_name=room_speaker rate=48000 channels=2 "
                               "sink_properties=device.description=Living_Room_Speaker\n"
                               "load-module module-sine-source source_name=usb_mic_1 rate=48000 frequency=440 "
                               "source_properties=device.description=USB_Microphone\n"
                               "load-module module-sine-source source_name=usb_mic_2 rate=48000 frequency=1500 "
                               "source_properties=device.description=USB_Microphone\n"
                               "set-default-sink room_speaker\n"
                               "set-default-source usb_mic_1\n",
                               &why))
        GTEST_SKIP() << why;
    auto& store = platform::UserDefaults::standard();
    store.removeObject("PreferBluetoothMonitoring");
    store.removeObject("PreferredAudioInputPort");

    Completion completion;
    auto* screen = showScreen(completion);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen, 60000));
    auto labels = [&] {
        std::vector<std::string> names;
        for (const auto& row : screen->microphoneRows())
            names.push_back(row.label->text().toStdString());
        return names;
    };
    guisupport::waitFor([&] { return labels().size() >= 3; }, guisupport::kPatience);
    const std::vector<std::string> names = labels();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "USB_Microphone (usb_mic_1)");
    EXPECT_EQ(names[1], "USB_Microphone (usb_mic_2)");
    EXPECT_TRUE(screen->microphoneRows()[0].box->isChecked());
    EXPECT_FALSE(screen->microphoneRows()[1].box->isChecked());

    QLabel* second = screen->microphoneRows()[1].label;
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, second->height() / 2));
    guisupport::waitFor(
        [&] {
            return screen->microphoneRows()[1].box->isChecked() &&
                   store.stringForKey("PreferredAudioInputPort") == "usb_mic_2";
        },
        guisupport::kPatience);
    EXPECT_FALSE(screen->microphoneRows()[0].box->isChecked());
    EXPECT_TRUE(screen->microphoneRows()[1].box->isChecked());
    EXPECT_EQ(store.stringForKey("PreferredAudioInputPort"), "usb_mic_2");
    guisupport::saveScreenshot(screen, "setup-microphones-with-one-name");
    delete screen;
    RozeAudioSession::sharedInstance().setAudioSessionInactive();
}
