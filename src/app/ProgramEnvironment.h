#pragma once
// The application delegate's environment in the program: the real audio session, recordings
// inventory and (with a window) interface kit. There are no screens yet, so the launch makes
// no root screen and the program runs without a window.

#include "frame/AppLaunchEnvironment.h"

#include <memory>

namespace session {
class RecordingInventoryCloud;
}

namespace app {

class ProgramEnvironment final : public frame::AppLaunchEnvironment {
public:
    // `withWindow`: the toolkit's application exists and the interface kit may be made.
    // `cloud`: the inventory's view of the cloud container (nullptr: local folders only).
    ProgramEnvironment(bool withWindow, std::shared_ptr<session::RecordingInventoryCloud> cloud);

    void logAudioSessionSetup() override;
    void makeInterfaceSingletons() override;
    void makeFileSystemModel() override;
    void analyzeStorageForRecordings() override;
    // The name that tags this installation's snapshot feed: the host name, made safe for the
    // feed and unique to the installation.
    std::string deviceName() override;

private:
    bool withWindow_;
    std::shared_ptr<session::RecordingInventoryCloud> cloud_;
};

} // namespace app
