// Without a window the alerts the screens show themselves go to the log, each once, as they
// come up.

#include "app/HeadlessAlertLog.h"
#include "interface/DLAVAlertView.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Lines the log writes while it lives.
struct CapturedLog {
    // Shared with the sink's own copies, so a call still running in the sink has a live mutex and
    // vector even after this object is gone.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    CapturedLog() {
        platform::Log::setSink([m = mutex, l = lines](const std::string& line) {
            std::lock_guard lock(*m);
            l->push_back(line);
        });
    }
    ~CapturedLog() { platform::Log::setSink(nullptr); }
    // Matches any line containing the text and returns copies made under the lock, so the caller
    // can read them while other threads log.
    std::vector<std::string> with(const std::string& text) const {
        std::lock_guard lock(*mutex);
        std::vector<std::string> found;
        for (const auto& line : *lines)
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
};

} // namespace

TEST(HeadlessAlertLog, EveryAlertTheScreensShowIsLoggedOnceWhenItComesUp) {
    std::unique_ptr<platform::ui::Application> application;
    // An application made earlier in this process is reused. The variable is set before
    // construction because Qt picks its platform then.
    if (!platform::ui::Application::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because Qt needs argc and argv to stay valid for as long as its application
        // object lives.
        static int argc = 1;
        static char name[] = "test_app";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<platform::ui::Application>(argc, argv);
    }
    CapturedLog log;
    {
        app::HeadlessAlertLog alertLog;
        struct Case {
            const char* title;
            const char* message;
        };
        const Case cases[] = {{"Audio Issues", "The microphone stopped."}, {"Second alert", "It covers the first."}};
        // Keeps each alert alive and up, so the second is shown while the first is still there.
        std::vector<std::shared_ptr<interface::DLAVAlertView>> shown;
        for (const auto& c : cases) {
            auto alert = interface::DLAVAlertView::create(c.title, c.message, nullptr, "OK", {});
            alert->show();
            shown.push_back(alert);
            const std::string expected = std::string("Alert (no window): ") + c.title + " :: " + c.message;
            // The wait ends once the full line is there, such as "Alert (no window): Audio Issues
            // :: The microphone stopped.", or fails after 10 seconds.
            EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !log.with(expected).empty(); }, 10.0))
                << expected;
        }
        // Widgets that come and go later log nothing more.
        platform::dispatch::RunLoop::runFor(0.5);
        // Searching by title alone also counts a repeat with a different message.
        for (const auto& c : cases)
            EXPECT_EQ(log.with(std::string("Alert (no window): ") + c.title).size(), 1u) << c.title;
        // Last shown goes first, so the covering alert is dismissed before the one beneath it.
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            (*it)->dismissWithClickedButtonIndex(0, false);
        platform::dispatch::RunLoop::runFor(0.5);
    }
}
