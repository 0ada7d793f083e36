#pragma once
// A window test on a private sound server (a PulseAudio daemon of the test's own), reached as the
// program reaches it, through PortAudio and ALSA. Skipped where no server can be started or it
// cannot be reached that way. Each test gets a fresh data folder under a temporary folder named
// after it.

#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/PortAudioDevice.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace guisupport {

class PrivateSoundServerWindow : public ::testing::Test {
protected:
    explicit PrivateSoundServerWindow(const char* folder) : folder_(folder) {}

    void SetUp() override {
        GUI_REQUIRE_XVFB();
        std::string why;
        if (!server_.start(&why))
            GTEST_SKIP() << "No PulseAudio here: " << why;
        setenv("PULSE_SERVER", server_.address().c_str(), 1);
        std::string error;
        auto device = platform::audio::PortAudioDevice::make("", "", &error);
        if (!error.empty() || device->inputPorts().empty() || device->inputPorts().front().UID.rfind("server:", 0) != 0)
            GTEST_SKIP() << "PortAudio cannot reach the server through ALSA: " << error;
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(device);
        freshSoundEngine();
        options_.dataDir = testsupport::makeTempDir(folder_) + "/home";
        ready_ = true;
    }
    void TearDown() override { leavePrivateSoundServer(); }

    testsupport::PulseAudioServer server_;
    app::LaunchOptions options_;
    bool ready_ = false;

private:
    const char* folder_;
};

} // namespace guisupport
