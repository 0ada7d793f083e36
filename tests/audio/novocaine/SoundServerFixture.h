#pragma once
// The engine's fixture on a private sound server: the server started with the modules a test
// names, PortAudio's device on it installed as the session's, and both released at the end.

#include "EngineFixture.h"
#include "platform/audio/PortAudioDevice.h"
#include "support/PulseAudioServer.h"

#include <cstdlib>
#include <string>

namespace enginetest {

using testsupport::PulseAudioServer;

class SoundServerFixture : public EngineFixture {
protected:
    void TearDown() override {
        // Release PortAudio before the server and its address go.
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(ScriptedAudioDevice::make());
        EngineFixture::TearDown();
        server.stop();
        unsetenv("PULSE_SERVER");
    }
    PulseAudioServer server;

    // Starts the server (with `modules`) and installs the system's device, which must reach it
    // through ALSA; false, with the reason, where this machine cannot.
    bool installDeviceOnServer(std::string* why, const std::string& modules = PulseAudioServer::kNullSinkAndSource) {
        if (!server.start(why, modules)) {
            *why = "No PulseAudio here: " + *why;
            return false;
        }
        setenv("PULSE_SERVER", ("unix:" + server.socket()).c_str(), 1);
        platform::Clock::reset();
        std::string error;
        auto device = platform::audio::PortAudioDevice::make("", "", &error);
        if (!error.empty() || device->inputPorts().empty() ||
            device->inputPorts().front().UID.rfind("server:", 0) != 0) {
            *why = "PortAudio cannot reach the server through ALSA: " + error;
            return false;
        }
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(device);
        return true;
    }
};

} // namespace enginetest
