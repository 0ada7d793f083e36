// What the launch connects for the length of a run: the reporters see the application
// delegate (its feed name among them), and a run without a window keeps the logging alerts.

#include "app/Launcher.h"
#include "app/ReporterEnvironment.h"
#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "interface/KitAlertService.h"
#include "platform/Dispatch.h"
#include "remote/EmailAlertEnvironment.h"
#include "remote/RemoteMonitoringEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Carries what the probe saw out of a run: ProbeJob fills it while its session is starting,
// launchOnce returns it once the launcher has finished, and the test compares the values of
// several runs. The flags start at the value the test rejects, so a probe that never ran fails the
// checks; that is why kitAlerts alone starts true.
struct Seen {
    bool mailSeesDelegate = false, feedSeesDelegate = false, kitAlerts = true;
    std::string feedName, delegateName, mailCode;
};

// Looks at the connections while the session runs, then ends it.
class ProbeJob : public app::MainJob {
public:
    explicit ProbeJob(Seen& seen) : seen_(seen) {}
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto mail = EmailAlertEnvironment::shared();
        auto feed = RemoteMonitoringEnvironment::shared();
        // The cast gives null unless the object now installed is a ReporterEnvironment, so it
        // tells the launch's own environment from a default one.
        seen_.mailSeesDelegate = dynamic_cast<app::ReporterEnvironment*>(mail.get()) != nullptr;
        seen_.feedSeesDelegate = dynamic_cast<app::ReporterEnvironment*>(feed.get()) != nullptr;
        seen_.feedName = feed->iCloudDeviceName();
        seen_.delegateName = frame::AppDelegate::sharedInstance()->iCloudDeviceName();
        seen_.mailCode = mail->generateUUIDStringFromString("abc");
        seen_.kitAlerts = dynamic_cast<interface::KitAlertService*>(&frame::AlertService::shared()) != nullptr;
        // Stopping is queued, not called here, so that this method can first return its OK
        // outcome. The lambda holds its own copy of stop and does not rely on context still being
        // there.
        platform::dispatch::asyncMain([stop = context.stop] { stop(); });
        frame::AdxCallOutcome ok;
        ok.isOK = true;
        return ok;
    }
    void finalise(std::function<void(Summary)> done) override { done(Summary{}); }

private:
    // A reference, so the Seen must outlive the job; launchOnce declares it before the launcher
    // that owns the job.
    Seen& seen_;
};

Seen launchOnce(const std::string& data) {
    Seen seen;
    std::ostringstream out, err;
    const std::string input = "file:" + app::Launcher::packagedSamplePath();
    const char* argv[] = {"tessivon",   "--headless",    "--monitor",   "--data-dir",
                          data.c_str(), "--audio-input", input.c_str(), nullptr};
    app::Launcher launcher(std::make_unique<ProbeJob>(seen), out, err);
    // Seven counts the arguments without the closing nullptr. EXPECT is needed because ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_EQ(launcher.run(7, const_cast<char**>(argv)), 0) << err.str();
    return seen;
}

} // namespace

TEST(LaunchWiring, ReportersSeeTheDelegateForTheRunAndItsFeedNameIsStable) {
    const std::string data = testsupport::makeTempDir("data");
    const Seen first = launchOnce(data);
    EXPECT_TRUE(first.mailSeesDelegate);
    EXPECT_TRUE(first.feedSeesDelegate);
    EXPECT_FALSE(first.feedName.empty());
    EXPECT_EQ(first.feedName, first.delegateName);
    EXPECT_EQ(first.feedName.find('['), std::string::npos) << first.feedName;
    EXPECT_EQ(first.mailCode, "23272A24-262A-2427-2924");
    EXPECT_FALSE(first.kitAlerts) << "without a window the alerts are logged";

    // Both runs share one data folder, while the next check changes only the folder.
    EXPECT_EQ(launchOnce(data).feedName, first.feedName) << "the same installation keeps its name";
    EXPECT_NE(launchOnce(testsupport::makeTempDir("other")).feedName, first.feedName)
        << "another installation on this machine has its own";
    EXPECT_EQ(dynamic_cast<app::ReporterEnvironment*>(EmailAlertEnvironment::shared().get()), nullptr)
        << "after the run the reporters' defaults answer again";
}
