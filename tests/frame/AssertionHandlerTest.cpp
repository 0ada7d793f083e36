/*
 * Drives the assertion macros through real failures and checks where each one ends up: in the log,
 * in a notification, or in the settings store. A failure goes to the handler installed on its own
 * thread, so almost every test runs its failing code on a fresh thread. The fixture gives the
 * handler a temporary store and collects the posted reasons. A test then compares those reasons
 * with the store's text after the thread has been joined.
 */
#include "frame/AdxAssertionHandler.h"
#include "frame/AdxCallOutcome.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <mutex>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace frame;

namespace {

// Tests preset this key to "earlier", so a failure that records nothing can be told from one that
// overwrites the text.
const std::string kTransient(settings_keys::kActivityInProgressTransientState);

// Two assertion sites on different lines.
void failAtFirstSite(const char* why) {
    // The line of this statement is part of what identifies the site, so the two helpers must not
    // be merged into one. The reason goes through "%s" so that a percent sign in it is not read as
    // a format.
    ADX_FAIL("%s", why);
}
void failAtSecondSite(const char* why) {
    ADX_FAIL("%s", why);
}

// Runs `body` on a new thread: every thread starts without a handler, and a handler made there
// starts with no memory of an earlier failure.
void onFreshThread(const std::function<void()>& body) {
    // Joining makes all the effects of the body visible before the caller looks at the posted
    // reasons or the store.
    std::thread(body).join();
}

class AssertionHandlerTest : public testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_unique<platform::UserDefaults>(testsupport::makeTempDir("assert") + "/s.sqlite");
        AdxAssertionHandler::setStore(store_.get());
        // The callback may run on the failing thread rather than the test's, hence the lock. An
        // object that is not a string leaves a marker instead of being dropped, so the comparison
        // fails visibly.
        token_ = platform::ObserverToken(platform::NotificationCenter::defaultCenter().addObserver(
            std::string(notifications::kAudioNotificationFatalInteruption), [this](const platform::Notification& n) {
                std::lock_guard lock(m_);
                auto* reason = n.objectAs<std::string>();
                posted_.push_back(reason ? *reason : "<not a string>");
            }));
    }
    void TearDown() override {
        // The callback uses m_ and posted_, which are destroyed before token_ because members go
        // in reverse order. Releasing the token here keeps the callback from touching dead
        // members.
        token_.reset();
        // The handler was given a raw pointer, so it must let go before store_ is destroyed.
        AdxAssertionHandler::setStore(nullptr);
    }
    std::vector<std::string> posted() {
        std::lock_guard lock(m_);
        return posted_;
    }

    std::unique_ptr<platform::UserDefaults> store_;
    platform::ObserverToken token_;
    std::mutex m_;
    std::vector<std::string> posted_;
};

} // namespace

TEST(AdxCallOutcomeTest, FreshOutcomeIsAFailureWithNothingInIt) {
    AdxCallOutcome outcome;
    EXPECT_FALSE(outcome.isOK);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_FALSE(outcome.object.has_value());
    EXPECT_FALSE(outcome.message.has_value());
    // Empty optionals print as "(null)", and the flag prints as the word False or True.
    EXPECT_EQ(outcome.description(), "<AdxCallOutcome code:-1 object:(null) status:False message:(null)");

    outcome.isOK = true;
    outcome.code = 0;
    outcome.object = std::string("file.m4a");
    outcome.message = "done";
    EXPECT_EQ(outcome.description(), "<AdxCallOutcome code:0 object:file.m4a status:True message:done");
}

// The handler remembers only the last site. "two" repeats the site of "one" and is dropped,
// "three" replaces the remembered site, and so "four" is reported although its site failed before.
TEST_F(AssertionHandlerTest, RepeatOfTheSameSiteIsLoggedButRecordedAndPostedOnce) {
    store_->setString(kTransient, "earlier");
    onFreshThread([] {
        AdxAssertionHandler::install();
        failAtFirstSite("one");
        failAtFirstSite("two"); // same file and line: logged only
        EXPECT_NE(platform::Log::lastLine().find("Reason = two"), std::string::npos);
        failAtSecondSite("three");
        failAtFirstSite("four"); // a different line came in between: counts again
    });
    EXPECT_EQ(posted(), (std::vector<std::string>{"one", "three", "four"}));
    std::string recorded = store_->stringForKey(kTransient);
    // Searching backwards from position 0 is a starts-with test. The prefix stops before the line
    // number so that edits above the helpers do not break it, but renaming the helper or the file
    // does.
    EXPECT_EQ(recorded.rfind("[AdxAssertionHandler] Assertion failure: FUNCTION = (failAtFirstSite) in file = "
                             "(AssertionHandlerTest.cpp) lineNumber = ",
                             0),
              0u)
        << recorded;
    EXPECT_NE(recorded.find("Reason = four"), std::string::npos);
}

TEST_F(AssertionHandlerTest, ThreadWithoutHandlerOnlyLogs) {
    store_->setString(kTransient, "earlier");
    onFreshThread([] {
        // No handler is created on demand: without install() the thread has none, and the failure
        // stops at the log.
        EXPECT_EQ(AdxAssertionHandler::current(), nullptr);
        failAtFirstSite("unhandled");
        EXPECT_NE(platform::Log::lastLine().find("unhandled"), std::string::npos);
    });
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(store_->stringForKey(kTransient), "earlier");
}

// Both threads fail at the same site, yet both reasons are posted, so the memory of the last
// failure belongs to the handler and not to the process.
TEST_F(AssertionHandlerTest, NewHandlerForgetsTheLastFailure) {
    onFreshThread([] {
        AdxAssertionHandler::install();
        failAtSecondSite("first thread");
    });
    onFreshThread([] {
        AdxAssertionHandler::install();
        failAtSecondSite("second thread");
    });
    EXPECT_EQ(posted(), (std::vector<std::string>{"first thread", "second thread"}));
}

TEST_F(AssertionHandlerTest, MainThreadCheckAndMethodForm) {
    ADX_ASSERT_MAIN_THREAD(); // the test main is the main thread
    EXPECT_TRUE(posted().empty());
    onFreshThread([] {
        AdxAssertionHandler::install();
        // On this thread the check fails. The two macros stand on different lines, so the second
        // is not taken for a repeat of the first.
        ADX_ASSERT_MAIN_THREAD();
        ADX_ASSERT_OBJ(1 + 1 == 3, "<AudioModel>", "Logic Error %d", 7);
    });
    EXPECT_EQ(posted(), (std::vector<std::string>{std::string(kRequireMainThreadToExecute), "Logic Error 7"}));
    EXPECT_NE(store_->stringForKey(kTransient).find("for object = (<AudioModel>)"), std::string::npos);
}

TEST_F(AssertionHandlerTest, ObserverThatFailsInTurnDoesNotStartAnotherReport) {
    // This observer fails at a different site from the outer failure, so the repeat rule alone
    // would let it through. Only a guard against reporting during a report keeps the list at one
    // entry.
    platform::ObserverToken nested(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(notifications::kAudioNotificationFatalInteruption),
        [](const platform::Notification&) { failAtSecondSite("inside the observer"); }));
    onFreshThread([] {
        AdxAssertionHandler::install();
        failAtFirstSite("outer");
    });
    EXPECT_EQ(posted(), (std::vector<std::string>{"outer"}));
}

TEST_F(AssertionHandlerTest, UnderADebuggerTheFailureIsPostedButNotRecorded) {
    const std::string path = testsupport::makeTempDir("traced") + "/s.sqlite";
    // Tracing is done to a child process so that the test program itself is never traced. The
    // child leaves through _exit, which skips the exit handlers and buffered output it shares with
    // its parent, and reports its result as the exit code.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child asks its parent to trace it, which is what a debugger does.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        if (!Common::amIBeingDebugged())
            _exit(10);
        // An SQLite connection must not be carried across a fork, so the child opens its own store
        // on a path of its own.
        platform::UserDefaults store(path);
        store.setString(kTransient, "earlier");
        store.synchronize();
        AdxAssertionHandler::setStore(&store);
        // A plain int is enough: it is changed during the failure and read only after the join.
        int posts = 0;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(notifications::kAudioNotificationFatalInteruption),
            [&posts](const platform::Notification&) { ++posts; });
        std::thread([] {
            AdxAssertionHandler::install();
            failAtFirstSite("traced");
        }).join();
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        AdxAssertionHandler::setStore(nullptr);
        if (posts != 1)
            _exit(11);
        if (store.stringForKey(kTransient) != "earlier")
            _exit(12);
        _exit(0);
    }
    int status = 0;
    // A traced child stops at each signal and waits for its tracer. The loop restarts it and hands
    // the signal on as the last argument; without the restart the child would hang, and without
    // the number the signal would be lost.
    for (;;) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFSTOPPED(status))
            break;
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
    }
    // A child killed by a signal has no exit code to read, so that case fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "tracing is not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: debugger not seen, 11: not posted once, 12: recorded anyway";
}
