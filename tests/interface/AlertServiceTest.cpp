// The alert service the engine and the frame use: an alert asked for from another thread
// shows as a themed alert, and its answers come back on the main queue with the request's
// indices.

#include "AlertTestSupport.h"

#include "interface/KitAlertService.h"
#include "platform/Dispatch.h"

#include <QPushButton>
#include <thread>

using kittest::advance;

namespace {

class AlertServiceTest : public kittest::AlertFixture {
protected:
    void TearDown() override {
        frame::AlertService::install(nullptr);
        AlertFixture::TearDown();
    }
};

TEST_F(AlertServiceTest, AnAlertFromAnotherThreadAnswersOnTheMainQueue) {
    interface::installAlertService();
    std::vector<std::string> heard;
    auto record = [&](const char* what) {
        return [&heard, what](int i) {
            EXPECT_TRUE(platform::dispatch::isMainThread());
            heard.push_back(std::string(what) + ":" + std::to_string(i));
        };
    };
    std::thread([&] {
        frame::AlertRequest r;
        r.title = "Microphone";
        r.message = "The microphone is not available.";
        r.otherButtonTitles = {"Settings", "Later"}; // no cancel button: still 1 and 2
        r.tag = 7;
        r.clicked = record("clicked");
        r.dismissed = record("dismissed");
        frame::AlertService::shared().show(std::move(r));
    }).join();
    advance(0.3);
    auto alert = controller().currentAlertView();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->tag(), 7);
    EXPECT_EQ(alert->title(), std::optional<std::string>("Microphone"));
    alert->buttonAtIndex(1)->click();
    advance(0.4);
    EXPECT_EQ(heard, (std::vector<std::string>{"clicked:2", "dismissed:2"}));
    EXPECT_TRUE(controller().alertViews().empty());
}

} // namespace
