#pragma once
// How code below the interface kit (the engine, the frame) shows the owner an alert. The kit
// installs an implementation that puts a themed alert view on screen; until one is installed
// (tests, headless runs) alerts are written to the log.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace frame {

struct AlertRequest {
    std::string title;
    std::string message;
    std::string cancelButtonTitle;               // index 0 when not empty
    std::vector<std::string> otherButtonTitles;  // indices 1, 2, ... in order
    int tag = 0;
    // The other button destroys something (deletes, records over, discards): Cancel is the
    // keyboard's default and first focus.
    bool destroys = false;
    // Called on the main queue after a button was tapped (index as above); may be empty.
    std::function<void(int buttonIndex)> clicked;
    // Called on the main queue after the alert has gone; may be empty.
    std::function<void(int buttonIndex)> dismissed;
};

class AlertService {
public:
    virtual ~AlertService() = default;
    // Any thread; the alert is shown from the main queue.
    virtual void show(AlertRequest request) = 0;

    static AlertService& shared();
    // Installed by the interface kit at launch; nullptr restores the logging service.
    static void install(std::shared_ptr<AlertService> service);
};

} // namespace frame
