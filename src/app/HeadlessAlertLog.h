#pragma once
// Without a window nobody sees the alerts the screens show themselves (DLAVAlertView, such as
// the fatal-error alert of the monitoring screen): each one is written to the log when it comes
// up, as the frame's logging alert service writes the alerts of the engine and the frame.
// Nobody answers them; the program goes on as the launcher drives it.
//
// Installed on the toolkit's application by the program without a window (WindowedProgram's
// headless mode) for as long as it lives. Thread: main.

#include <QObject>
#include <memory>

namespace interface {
class DLAVAlertView;
}

namespace app {

class HeadlessAlertLog final : public QObject {
public:
    // Watches the application's widgets from now on (nothing when there is no application).
    HeadlessAlertLog();
    ~HeadlessAlertLog() override;

    // Logs the alert on top of the alert stack ("Alert (no window): TITLE :: MESSAGE"), once
    // for each alert that comes up.
    void logCurrentAlert();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::weak_ptr<interface::DLAVAlertView> lastLogged_;
    bool lookPending_ = false;
};

} // namespace app
