#pragma once
// The program's main job: one monitoring session run through the program's own screens, on
// the road the owner takes in the window. The title screen's monitor button is pressed and the
// monitoring screen it opens starts the session; when the title screen asks for the set-up
// screen first (little battery or storage left, a saved route that cannot be restored, an
// output volume below the learned one), the set-up screen is answered with its start, as
// nobody is there to look at it. The monitoring screen is then the delegate of the session
// model, of the e-mail alerts and of the snapshot feed, so the alerts, the feed and the kept
// session's ".jpg" carry its pictures. The launcher's stop (the input's end, a signal) is the
// monitoring screen's ordered stop without its confirmation: nobody is there to confirm.
//
// The launcher builds the screens for it in a window nobody sees (Qt's offscreen platform),
// in the background state, where the graphs draw only when a snapshot is asked for.
// SessionMainJob's are the correction switched on when the owner never set it, the stop's wait
// for the backlog of a recording played as the input, and the summary.
//
// Thread: main.

#include "app/SessionMainJob.h"

#include <QPointer>
#include <optional>
#include <string>

namespace screens {
class MainViewController;
class MonitorAndPlaybackVC;
}

namespace app {

class ScreensMainJob final : public SessionMainJob {
public:
    // Seconds of real time the monitoring screen may take to start its session.
    static constexpr double kStartTimeout = 60.0;

    ScreensMainJob();
    ~ScreensMainJob() override;

    bool runsOnScreens() const override { return true; }
    // The monitoring screen of the session (nullptr before the start and once it is gone).
    screens::MonitorAndPlaybackVC* monitoringScreen() const;

protected:
    bool beginSession(std::string& failure) override;
    void stopSession() override;

private:
    // The set-up sheet's words when it stayed for a recordings disk too full to monitor.
    std::optional<std::string> storageRefusal(screens::MainViewController* title) const;

    QPointer<screens::MonitorAndPlaybackVC> screen_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
