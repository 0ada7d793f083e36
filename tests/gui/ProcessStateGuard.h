#pragma once
// What a window test changes for the whole process (the program's home, settings store and
// search paths, the clock's speed, the audio device, the mail route, the device's battery and
// storage readings), put back however the test ends.

#include "frame/SearchPaths.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "support/RoutedMailEnvironment.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace guisupport {

struct ProcessStateGuard {
    std::string home = std::getenv("TESSIVON_HOME") ? std::getenv("TESSIVON_HOME") : "";
    std::string store = platform::UserDefaults::standardPath();
    frame::SearchPaths paths = frame::SearchPaths::current();
    ~ProcessStateGuard() {
        testsupport::RoutedMailEnvironment::setRoute(std::nullopt);
        platform::Device::setOverrides(std::nullopt);
        platform::Clock::setSpeed(1.0);
        platform::Clock::setReadingSpeed(0.0);
        // The next user gets the system's device, as at start.
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
        frame::SearchPaths::setCurrent(paths);
        platform::UserDefaults::setStandardPath(store);
        if (!home.empty())
            setenv("TESSIVON_HOME", home.c_str(), 1);
    }
};

} // namespace guisupport
