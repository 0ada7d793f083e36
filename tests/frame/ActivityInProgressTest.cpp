/*
 * Exercises the crash-recovery bookkeeping against real SQLite settings files in temporary
 * folders. A simulated run leaves its breadcrumbs in a store, then the launch check is run on that
 * store as a later start would run it, and both the returned verdict and the keys left behind are
 * compared. One test clears breadcrumbs directly, one walks through the combinations of build and
 * engine state, and the last uses a child process that is really killed. The check both reads and
 * erases the breadcrumbs, so a test has to look at the old values before calling it.
 */
#include "frame/ActivityInProgress.h"

#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace frame;
namespace keys = settings_keys;

namespace {

std::string k(std::string_view key) {
    return std::string(key);
}

// What a monitoring start leaves behind, as its writers store it.
void writeMonitoringBreadcrumbs(platform::UserDefaults& store) {
    // Times are stored as display text, while the media time and the interval below are doubles
    // and the two engine states integers.
    store.setString(k(keys::kActivityInProgressFlag), "3/5/14, 1:07 AM");
    store.setString(k(keys::kActivityInProgressLastTimestamp), "3/5/14, 1:09 AM");
    store.setDouble(k(keys::kActivityInProgressCACurrentMediaTime), 1234.5);
    store.setDouble(k(keys::kActivityInProgressLastTimeInterval), 415770428.0);
    store.setString(k(keys::kActivityInProgressLastState), "Monitoring Start");
    store.setString(k(keys::kActivityInProgressTransientState), "Writing analysis results");
    // Primary state 2 is what the launch check takes for monitoring; LaunchCheck overwrites it
    // with 1 to stand for an idle run.
    store.setInteger(k(keys::kActivityInProgressRozePrimaryState), 2);
    store.setInteger(k(keys::kActivityInProgressRozeSecondaryState), 1);
    // In the kill test the process gets no further chance to write, so everything the next start
    // should see has to be in the file by here.
    store.synchronize();
}

// The first text is the short version, the second the build. The store keeps the version with
// dashes ("1-4-0") but the report shows dots ("V1.4.0"), so the tests expect both spellings.
const ActivityInProgress::BuildIdentity kOld{"1.4.0", "140"};
const ActivityInProgress::BuildIdentity kNew{"1.5.0", "150"};

// The path has to be declared before the store, because members are initialised in declaration
// order and the store opens that path.
class ActivityInProgressTest : public testing::Test {
protected:
    std::string path_ = testsupport::makeTempDir("crash") + "/s.sqlite";
    platform::UserDefaults store_{path_};
};

} // namespace

TEST_F(ActivityInProgressTest, ClearingRemovesOneRunsBreadcrumbsOnly) {
    const std::string_view cleared[] = {keys::kActivityInProgressFlag,
                                        keys::kActivityInProgressLastTimestamp,
                                        keys::kActivityInProgressLastState,
                                        keys::kActivityInProgressTransientState,
                                        keys::kActivityInProgressMemoryWarning,
                                        keys::kActivityInProgressMemoryUsage,
                                        keys::kActivityInProgressBackgroundState,
                                        keys::kActivityInProgressAppWillTerminate,
                                        keys::kActivityInProgressTerminationReason,
                                        keys::kActivityInProgressFatalError,
                                        keys::kActivityInProgressRozePrimaryState,
                                        keys::kActivityInProgressRozeSecondaryState,
                                        keys::kActivityInProgressLockState,
                                        keys::kActivityInProgressBeingDebugged};
    // Version and build have to outlive the clearing because the launch check compares them with
    // the running program. The last key is an ordinary setting and shows that clearing does not
    // spill over into the user's settings.
    const std::string_view kept[] = {keys::kActivityInProgressVersion, keys::kActivityInProgressBuild,
                                     keys::kActivityInProgressCACurrentMediaTime,
                                     keys::kActivityInProgressLastTimeInterval, keys::kWhistleFrequency};
    // Only the presence of a key is tested, so even keys that normally hold numbers get the same
    // text.
    for (auto key : cleared)
        store_.setString(k(key), "x");
    for (auto key : kept)
        store_.setString(k(key), "x");

    ActivityInProgress::clearActivityInProgressSettings(store_);

    for (auto key : cleared)
        EXPECT_FALSE(store_.hasKey(k(key))) << key;
    for (auto key : kept)
        EXPECT_TRUE(store_.hasKey(k(key))) << key;
}

// Monitoring counts as aborted by an update only when both conditions hold: the stored state is 2
// and the running program differs from the stored one. The second and the fourth case each drop
// one condition and expect no abort and empty details.
TEST_F(ActivityInProgressTest, LaunchCheck) {
    struct Case {
        const char* name;
        bool previousRun; // a run of build kOld left its keys
        int primaryState;
        ActivityInProgress::BuildIdentity running;
        bool aborted;
        const char* details;
    };
    const Case cases[] = {
        {"first start ever", false, 0, kNew, false, ""},
        {"same build, died while monitoring", true, 2, kOld, false, ""},
        {"updated while monitoring", true, 2, kNew, true, "V1.4.0 to V1.5.0"},
        {"updated while idle", true, 1, kNew, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, since the check writes its own keys and would otherwise give
        // the next case a previous run.
        platform::UserDefaults store(testsupport::makeTempDir("check") + "/s.sqlite");
        if (c.previousRun) {
            // The version goes in the dashed form in which the check itself stores it; the build
            // is stored unchanged.
            store.setString(k(keys::kActivityInProgressVersion), "1-4-0");
            store.setString(k(keys::kActivityInProgressBuild), kOld.build);
            writeMonitoringBreadcrumbs(store);
            // Has to follow the breadcrumbs, which set the state to 2; in the idle case this turns
            // it into 1.
            store.setInteger(k(keys::kActivityInProgressRozePrimaryState), c.primaryState);
        }
        auto result = ActivityInProgress::checkForUnloggedTermination(store, c.running);
        EXPECT_EQ(result.wasMonitoringAbortedByAppUpdate, c.aborted);
        EXPECT_EQ(result.appVersionUpdateDetails, c.details);

        // Afterwards only this run's four facts and the surviving wall clock remain.
        std::vector<std::string> expected = {
            k(keys::kActivityInProgressBeingDebugged), k(keys::kActivityInProgressBuild),
            k(keys::kActivityInProgressCACurrentMediaTime), k(keys::kActivityInProgressVersion)};
        // The check does not write this interval itself but leaves an existing one alone, so a
        // first start ends with four keys and the others with five.
        if (c.previousRun)
            expected.push_back(k(keys::kActivityInProgressLastTimeInterval));
        // The comparison is element by element, so the expected keys are put in the sorted order
        // in which allKeys returns them.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(store.allKeys(), expected);
        EXPECT_EQ(store.stringForKey(k(keys::kActivityInProgressVersion)),
                  c.running.shortVersion == "1.5.0" ? "1-5-0" : "1-4-0");
        EXPECT_EQ(store.stringForKey(k(keys::kActivityInProgressBuild)), c.running.build);
        EXPECT_EQ(store.objectForKey(k(keys::kActivityInProgressBeingDebugged))->type(), platform::Value::Type::Bool);
        EXPECT_EQ(store.objectForKey(k(keys::kActivityInProgressCACurrentMediaTime))->type(),
                  platform::Value::Type::Real);
    }
}

TEST_F(ActivityInProgressTest, BreadcrumbsSurviveAKillAndAreReadAtTheNextStart) {
    // The previous run: build kOld, monitoring, killed without warning after its writes.
    int ready[2];
    // The pipe tells the parent when the child has finished writing; killing it earlier would make
    // the test depend on timing.
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        // The child opens a file of its own after the fork, because an SQLite connection must not
        // be carried from a parent into its child.
        platform::UserDefaults store(path_ + ".run");
        // Comes before the breadcrumbs because the check erases them. It also records version and
        // build of kOld, which the next start compares with its own.
        ActivityInProgress::checkForUnloggedTermination(store, kOld);
        writeMonitoringBreadcrumbs(store);
        char c = 'w';
        // _exit leaves without running the exit handlers inherited from the test program.
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        // pause returns after a handled signal, so the loop keeps the child alive until SIGKILL.
        for (;;)
            pause();
    }
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // instead of blocking for good.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Tells death by the signal from a child that left through _exit(1).
    ASSERT_TRUE(WIFSIGNALED(status));

    // The next start, of an updated program.
    platform::UserDefaults store(path_ + ".run");
    // Read before the check runs, since the check removes the state keys.
    EXPECT_EQ(store.stringForKey(k(keys::kActivityInProgressLastState)), "Monitoring Start");
    EXPECT_EQ(store.integerForKey(k(keys::kActivityInProgressRozePrimaryState)), 2);
    EXPECT_DOUBLE_EQ(store.doubleForKey(k(keys::kActivityInProgressLastTimeInterval)), 415770428.0);

    auto result = ActivityInProgress::checkForUnloggedTermination(store, kNew);
    EXPECT_TRUE(result.wasMonitoringAbortedByAppUpdate);
    EXPECT_EQ(result.appVersionUpdateDetails, "V1.4.0 to V1.5.0");
    EXPECT_FALSE(store.hasKey(k(keys::kActivityInProgressLastState)));
    EXPECT_FALSE(store.hasKey(k(keys::kActivityInProgressRozePrimaryState)));
    // The new build is now on record, so another start of kNew would no longer look like an
    // update.
    EXPECT_EQ(store.stringForKey(k(keys::kActivityInProgressBuild)), "150");
}
