#pragma once
// The application delegate's environment when the program has a window: everything the
// program's own environment does (audio session, inventory, folders, device name), plus the
// title screen inside the root navigation controller in the program's window, the rating
// prompt, the background flag sent down the chain (title screen and its screens, the session
// model, the e-mail alerts, the snapshot feed, location tracking) and the orientation answers
// from the window's top screen.
//
// Thread: main (the readings from any thread go to the program's environment).

#include "frame/AppLaunchEnvironment.h"

#include <QPointer>
#include <functional>
#include <memory>

class QWidget;

namespace interface {
class AdxTopNavController;
}
namespace screens {
class MainViewController;
}

namespace app {

class WindowedEnvironment final : public frame::AppLaunchEnvironment {
public:
    // `inner`: the program's environment (made with a window); `makeWindow`: makes the
    // program's window around the root navigation controller and shows it.
    WindowedEnvironment(std::shared_ptr<frame::AppLaunchEnvironment> inner,
                        std::function<void(interface::AdxTopNavController*)> makeWindow);

    void logAudioSessionSetup() override { inner_->logAudioSessionSetup(); }
    void makeInterfaceSingletons() override { inner_->makeInterfaceSingletons(); }
    void makeFileSystemModel() override { inner_->makeFileSystemModel(); }
    void initialiseDefaultSettings(bool isInitialRun) override { inner_->initialiseDefaultSettings(isInitialRun); }
    void organiseFileSystem() override { inner_->organiseFileSystem(); }
    void analyzeStorageForRecordings() override { inner_->analyzeStorageForRecordings(); }
    EngineStates engineStates() override { return inner_->engineStates(); }
    std::optional<MemoryUsage> memoryUsage() override { return inner_->memoryUsage(); }
    bool isSystemLowOnMemory() override { return inner_->isSystemLowOnMemory(); }
    std::string deviceName() override { return inner_->deviceName(); }

    bool makeRootScreen() override;
    void initialiseAppirater() override;
    void setIsBackground(bool isBackground) override;
    void closeProgramWindow() override;
    std::optional<TopController> topMostController() override;
    bool isTablet() const override;
    long statusBarOrientation() const override;

    screens::MainViewController* mainViewController() const { return main_.data(); }
    interface::AdxTopNavController* navigationController() const;

private:
    std::shared_ptr<frame::AppLaunchEnvironment> inner_;
    std::function<void(interface::AdxTopNavController*)> makeWindow_;
    QPointer<screens::MainViewController> main_;
    QPointer<QWidget> navigation_;
};

} // namespace app
