// The set-up sheet and the session judge the recordings disk by one rule: for free space around
// the reserve, what the sheet shows and offers is what the session accepts, and a session the
// sheet lets start is not ended by the storage guard a minute later.

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "screens/setup/MonitorSetupVC.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/SessionTestSupport.h"
#include "session/StorageRule.h"
#include "session/model/ModelTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <gtest/gtest.h>

namespace pa = platform::audio;
using platform::Device;
using session::AudioModel;
using session::StorageRule;

namespace {

class StorageOneRuleTest : public ::testing::Test {
protected:
    session_test::FolderHub hub;
    session_test::ManualClock clock;
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    model_test::ModelWithEngine m;

    void SetUp() override {
        auto device = pa::ScriptedAudioDevice::make();
        device->setInputPorts({pa::ScriptedAudioDevice::builtInMicrophone()});
        pa::AudioSessionPlatform::sharedInstance().installDevice(device);
        audio::Novocaine::resetSharedInstance();
        audio::RozeAudioSession::resetSharedInstance();
        m.model->setReprimandManager(&reprimands);
        m.model->setStatusObjectManager(&statuses);
        for (const char* k : {"orlwick.setting.BeforeWhistleEnabled", "orlwick.setting.BeforeTritoneWhistleEnabled",
                              "orlwick.setting.ReprimandEnabled", "orlwick.setting.AfterWhistleEnabled",
                              "orlwick.setting.AfterTritoneWhistleEnabled", "PreferBluetoothMonitoring"})
            platform::UserDefaults::standard().setBool(k, false);
    }
    void TearDown() override {
        m.model->backgroundQueue()->sync([] {});
        session_test::drainMain();
        audio::RozeAudioSession::sharedInstance().setAudioSessionInactive();
        audio::Novocaine::resetSharedInstance();
        Device::setOverrides(std::nullopt);
    }

    static void setFree(std::optional<std::uint64_t> bytes) {
        Device::Overrides o;
        o.batteryState = Device::BatteryState::Full;
        o.freeBytes = bytes;
        o.residentMemoryBytes = 50'000'000ULL;
        Device::setOverrides(o);
    }

    // What the sheet says about storage and whether it offers Start, on the model's disk.
    struct Sheet {
        std::string words;
        bool startOffered = false;
        std::string startTitle;
    };
    Sheet openSheet() {
        auto services = MonitorSetupVCServices();
        screens::MonitorSetupVC screen(services);
        screen.resize(1000, 640);
        screen.loadViewIfNeeded();
        screen.show();
        QApplication::processEvents();
        Sheet s;
        EXPECT_NE(screen.storageText(), nullptr) << "the sheet opened";
        if (!screen.storageText() || !screen.startMonitoringButton())
            return s;
        s.words = screen.storageText()->text().toStdString();
        s.startOffered = screen.startMonitoringButton()->isEnabled();
        s.startTitle = screen.startMonitoringButton()->text().toStdString();
        // A press on a Start that is not offered does not close the sheet for a session.
        screen.startMonitoringButtonClicked();
        EXPECT_EQ(screen.areTimersRunning(), !s.startOffered) << "the sheet closes only for a start it offers";
        return s;
    }
    screens::MonitorSetupVC::Services MonitorSetupVCServices() {
        screens::MonitorSetupVC::Services s;
        AudioModel* model = m.model.get();
        s.storage = [model] { return StorageRule::judge(model->getAvailableStorageSpace()); };
        s.batteryHours = [] { return 36.0; };
        s.batteryPercent = [] { return 100.0; };
        s.onExternalPower = [] { return true; };
        s.isMonitoring = [] { return false; };
        s.setModelDelegate = [](session::AudioModelDelegate*) {};
        s.soundServerProblem = [] { return std::optional<std::string>(); };
        return s;
    }

    int finalisations() {
        int n = 0;
        for (const auto& c : m.engine->callList())
            n += c == "resetNovocaine";
        return n;
    }
    // A session long enough to be kept, as the guard tests run it.
    bool startSession() {
        if (!m.model->startMonitoringSession())
            return false;
        for (int i = 0; i < 31 * 3; ++i)
            m.model->plotAudioNode(*model_test::makePacket(i * 0.064));
        m.engine->recordingDuration.store(600.0);
        return true;
    }
    void pass(double seconds) {
        clock.advance(seconds);
        platform::dispatch::RunLoop::runUntil([] { return platform::Clock::isQuiet(); }, 30.0);
    }
    void finish() {
        if (m.model->audioState() == AudioModel::kMonitoring)
            m.model->finaliseMonitoringSession(std::nullopt);
        const int before = finalisations();
        m.model->audioActionCompleteFor("monitoring");
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisations() == before + 1; }, 60.0));
        session_test::drainMain();
        ASSERT_EQ(m.model->audioState(), AudioModel::kIdle);
    }
};

std::string oneDecimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

} // namespace

TEST_F(StorageOneRuleTest, TheSheetAndTheSessionAgreeAroundTheFloor) {
    constexpr std::uint64_t kMB = 1'000'000;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> free;
    } cases[] = {
        {"a small disk, as the owner met it", 264 * kMB},
        {"a byte under the reserve", StorageRule::kReserveBytes - 1},
        {"exactly the reserve", StorageRule::kReserveBytes},
        {"half an hour above the reserve", StorageRule::kReserveBytes + StorageRule::kBytesPerHour / 2},
        {"a byte short of the start", StorageRule::kStartBytes - 1},
        {"exactly the start", StorageRule::kStartBytes},
        {"three hours above the reserve", StorageRule::kReserveBytes + 3 * StorageRule::kBytesPerHour},
        {"plenty", 50'000 * kMB},
        {"unreadable", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verdict = StorageRule::judge(c.free);
        setFree(c.free);
        const Sheet sheet = openSheet();
        // The sheet's decision and figure are the rule's.
        EXPECT_EQ(sheet.startOffered, verdict.canStart);
        if (verdict.canStart && c.free && verdict.hours < 12.0) {
            EXPECT_NE(sheet.words.find(oneDecimal(verdict.hours) + " hours"), std::string::npos) << sheet.words;
        }
        if (!verdict.canStart) {
            EXPECT_EQ(sheet.startTitle, platform::localizedString("INADEQUATE_STORAGE_TO_MONITOR"));
            // How much a session needs, and how much to free, are said.
            EXPECT_NE(sheet.words.find(std::to_string(StorageRule::megabytesUp(StorageRule::kStartBytes)) + " MB"),
                      std::string::npos)
                << sheet.words;
            EXPECT_NE(sheet.words.find(std::to_string(StorageRule::megabytesUp(verdict.bytesShort)) + " MB"),
                      std::string::npos)
                << sheet.words;
        }

        // The session accepts exactly what the sheet offers, and refuses in the sheet's words.
        const bool started = startSession();
        EXPECT_EQ(started, sheet.startOffered);
        if (!started) {
            EXPECT_EQ(m.model->sessionStartFailure().value_or(""), sheet.words);
        } else {
            // A session the sheet let start is not ended by the guard on the same disk.
            pass(60.0);
            EXPECT_EQ(m.model->audioState(), AudioModel::kMonitoring);
            finish();
        }

        // A running session on a disk that falls to this space ends exactly when the rule says.
        setFree(50'000 * kMB);
        ASSERT_TRUE(startSession());
        setFree(c.free);
        pass(60.0);
        EXPECT_EQ(m.model->audioState() == AudioModel::kFinalising, verdict.mustEnd);
        EXPECT_EQ(m.model->sessionEndedForLackOfStorage(), verdict.mustEnd);
        finish();
    }
}

// The rule in the owner's own figures: 500 MB kept free, 11 MB an hour, and a start only with
// the reserve and an hour's room (511 MB). A table written in the rule's own constants passed
// with the hour taken out of the start (a session then started at 500 MB and was ended by the
// guard a minute later); these figures are written out.
TEST(StorageRuleFigures, TheReservePlusAnHourToStartAndTheReserveToGoOn) {
    struct Case {
        const char* what;
        std::uint64_t free;
        bool canStart, mustEnd;
        double hours;
    };
    const Case cases[] = {
        {"a byte under 500 MB", 499'999'999, false, true, 0.0},
        {"500 MB", 500'000'000, false, false, 0.0},
        {"505.5 MB", 505'500'000, false, false, 0.5},
        {"a byte under 511 MB", 510'999'999, false, false, 1.0},
        {"511 MB", 511'000'000, true, false, 1.0},
        {"533 MB", 533'000'000, true, false, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto verdict = StorageRule::judge(c.free);
        EXPECT_EQ(verdict.canStart, c.canStart);
        EXPECT_EQ(verdict.mustEnd, c.mustEnd);
        EXPECT_NEAR(verdict.hours, c.hours, 1e-6);
        EXPECT_EQ(verdict.bytesNeeded, 511'000'000u);
        EXPECT_EQ(verdict.bytesShort, c.canStart ? 0u : 511'000'000u - c.free);
    }
    // The owner reads the same figures.
    const std::string words = StorageRule::refusalText(StorageRule::judge(500'000'000));
    EXPECT_NE(words.find("500 MB are free, and a session needs 511 MB (500 MB kept free"), std::string::npos) << words;
    EXPECT_NE(words.find("free at least 11 MB"), std::string::npos) << words;
}
