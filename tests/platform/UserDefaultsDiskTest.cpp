// The settings store and its disk: a value synchronize() reports as kept is on the disk however
// busy the machine is, a disk that answers nothing is given up on within its bound (the value
// then waits in memory and is written once it answers), and a caller's set… never waits for such
// a disk. The disk is held by the store's own seam (every write of its files waits), judged by
// what the store answers and by the file afterwards, never by how fast a busy machine writes.

#include "platform/UserDefaults.h"

#include "platform/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <future>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::string storePath(const std::string& name) {
    return (fs::path(testsupport::makeTempDir(name)) / "settings.sqlite").string();
}

// One busy loop per core, in processes of their own, for the life of this object.
class EveryCoreBusy {
public:
    EveryCoreBusy() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                loops_.push_back(pid);
        }
    }
    ~EveryCoreBusy() {
        for (const pid_t pid : loops_)
            kill(pid, SIGKILL);
        for (const pid_t pid : loops_)
            waitpid(pid, nullptr, 0);
    }
    EveryCoreBusy(const EveryCoreBusy&) = delete;
    EveryCoreBusy& operator=(const EveryCoreBusy&) = delete;

private:
    std::vector<pid_t> loops_;
};

// The disk held for the life of this object (and let go however the test ends).
struct DiskHeld {
    DiskHeld() { UserDefaults::holdDiskForTesting(true); }
    ~DiskHeld() { release(); }
    void release() { UserDefaults::holdDiskForTesting(false); }
};

// Bounds short enough for a test, put back afterwards.
struct ShortBounds {
    UserDefaults::DiskBounds saved = UserDefaults::diskBounds();
    explicit ShortBounds(const UserDefaults::DiskBounds& bounds) { UserDefaults::setDiskBounds(bounds); }
    ~ShortBounds() { UserDefaults::setDiskBounds(saved); }
};

Data bigValue(int round) {
    return Data(4 * 1024 * 1024, static_cast<std::uint8_t>(round));
}

} // namespace

// Beside every core busy, a value set and synchronize()d is on the disk when the process is
// killed outright at once, every time. A writer slowed by the machine used to be taken for a
// disk that does not answer: synchronize() then returned with the write still under way.
TEST(UserDefaultsDisk, SettingKeptUnderLoad) {
    const std::string path = storePath("under-load");
    EveryCoreBusy busy;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(300); // never outlive a stuck test
            Log::setQuiet(true);
            UserDefaults d(path);
            d.setObject("big", Value(bigValue(round)));
            d.setInteger("round", round);
            if (!d.synchronize())
                _exit(3); // the disk answers all along: false is a fault
            raise(SIGKILL);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "synchronize() said the disk does not answer (exit "
                                         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
        ASSERT_EQ(WTERMSIG(status), SIGKILL);
        UserDefaults d(path);
        EXPECT_EQ(d.integerForKey("round"), round);
        EXPECT_TRUE(d.dataForKey("big") == bigValue(round)) << "the value synchronize() kept is not on the disk";
    }
}

// A disk that answers nothing: synchronize() waits for it for its bound, then answers false; the
// value is served meanwhile, and is on the disk once the disk answers.
TEST(UserDefaultsDisk, SettingKeptUnderLoadIsFalseForAFrozenDiskAndKeptOnceItAnswers) {
    const std::string path = storePath("frozen");
    constexpr auto kBound = std::chrono::milliseconds(300);
    Log::setQuiet(true);
    UserDefaults d(path);
    d.setString("before", "kept");
    ASSERT_TRUE(d.synchronize());
    {
        const ShortBounds bounds({std::chrono::milliseconds(50), kBound, std::chrono::milliseconds(1000)});
        DiskHeld held;
        const auto stalled = std::chrono::steady_clock::now();
        d.setString("while frozen", "set");
        EXPECT_EQ(d.stringForKey("while frozen"), "set");
        EXPECT_FALSE(d.synchronize()) << "a disk that takes nothing was reported as having kept the value";
        // It waited for the disk as long as its bound before it gave up.
        EXPECT_GE(std::chrono::steady_clock::now() - stalled, kBound);
        EXPECT_FALSE(d.synchronize());
        EXPECT_EQ(d.stringForKey("while frozen"), "set");
    }
    Log::setQuiet(false);
    // Once the disk answers, synchronize() waits for the writer as it goes on (bounds that only a
    // disk answering nothing for a minute would reach: a busy machine may be slow to wake it).
    const ShortBounds patient({std::chrono::seconds(60), std::chrono::seconds(60), std::chrono::seconds(60)});
    EXPECT_TRUE(d.synchronize());
    EXPECT_FALSE(d.lastWriteFailed());
    UserDefaults reader(path);
    EXPECT_EQ(reader.stringForKey("while frozen"), "set");
    EXPECT_EQ(reader.stringForKey("before"), "kept");
}

namespace {

struct SetCase {
    const char* name;
    std::function<void(UserDefaults&)> set;
    std::function<void(const UserDefaults&)> check;
};

const SetCase kSets[] = {
    {"a string", [](UserDefaults& d) { d.setString("name", "Rex"); },
     [](const UserDefaults& d) { EXPECT_EQ(d.stringForKey("name"), "Rex"); }},
    {"a large value", [](UserDefaults& d) { d.setObject("big", Value(bigValue(9))); },
     [](const UserDefaults& d) { EXPECT_TRUE(d.dataForKey("big") == bigValue(9)); }},
    {"a removal", [](UserDefaults& d) { d.removeObject("there"); },
     [](const UserDefaults& d) { EXPECT_FALSE(d.hasKey("there")); }},
    {"several", [](UserDefaults& d) { for (int i = 0; i < 5; ++i) d.setInteger("count", i); },
     [](const UserDefaults& d) { EXPECT_EQ(d.integerForKey("count"), 4); }},
};

class UserDefaultsHeldDisk : public ::testing::TestWithParam<SetCase> {};

} // namespace

// The store's writes are its writer's: a caller whose disk answers nothing gets its set… back
// (the value served from memory) rather than waiting in the disk itself.
TEST_P(UserDefaultsHeldDisk, ASetReturnsWhileItsDiskDoesNotAnswer) {
    const SetCase& c = GetParam();
    const std::string path = storePath("held");
    Log::setQuiet(true);
    UserDefaults d(path);
    d.setString("there", "before");
    ASSERT_TRUE(d.synchronize());
    DiskHeld held;
    auto returned = std::async(std::launch::async, [&] { c.set(d); });
    // Only a caller held in the disk gets here without an answer.
    const bool back = returned.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(back) << "the caller's set waits for a disk that does not answer";
    if (back)
        c.check(d); // served from memory meanwhile
    held.release();
    returned.wait();
    Log::setQuiet(false);
    EXPECT_TRUE(d.synchronize());
    UserDefaults reader(path);
    c.check(reader);
}

INSTANTIATE_TEST_SUITE_P(Sets, UserDefaultsHeldDisk, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<SetCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

namespace {

// Every write of the stores' files slowed for the life of this object.
struct DiskSlowed {
    explicit DiskSlowed(std::chrono::milliseconds each) { UserDefaults::slowDiskForTesting(each); }
    ~DiskSlowed() { UserDefaults::slowDiskForTesting(std::chrono::milliseconds(0)); }
};

// The words the store says of its waits, gathered for the life of this object.
class WaitWords {
public:
    WaitWords() {
        UserDefaults::setWaitReporter([this](const std::string& text) {
            std::lock_guard lock(m_);
            said_.push_back(text);
        });
    }
    ~WaitWords() { UserDefaults::setWaitReporter(nullptr); }
    std::vector<std::string> said() {
        std::lock_guard lock(m_);
        return said_;
    }

private:
    std::mutex m_;
    std::vector<std::string> said_;
};

} // namespace

// Sets whose disk holds their writer hand their values over and return; synchronize() alone then
// waits for the writer, and what it reports kept is in the file when it returns, as a connection
// of its own reads it. A synchronize() that trusted each set to have waited for its own write
// reported values kept that were still on their way.
TEST(UserDefaultsDisk, SynchronizeWaitsForWhatTheSetsOnlyHandedOver) {
    const std::string path = storePath("handed-over");
    Log::setQuiet(true);
    UserDefaults d(path);
    d.setString("name", "before");
    ASSERT_TRUE(d.synchronize());
    // A set gives its disk a moment; synchronize() waits for as long as the disk may need.
    const ShortBounds bounds({std::chrono::milliseconds(20), std::chrono::seconds(60), std::chrono::seconds(60)});
    DiskHeld held;
    d.setObject("big", Value(bigValue(3)));
    d.setString("name", "Rex");
    auto synchronized = std::async(std::launch::async, [&] { return d.synchronize(); });
    // While every write waits in the disk, nothing set since is on it: synchronize() has nothing to
    // report yet. (A machine too busy to run it within this time only makes the look weaker.)
    EXPECT_EQ(synchronized.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "synchronize() returned while its writer was held in the disk";
    held.release();
    ASSERT_EQ(synchronized.wait_for(std::chrono::seconds(120)), std::future_status::ready)
        << "synchronize() did not return once the disk answered";
    EXPECT_TRUE(synchronized.get());
    Log::setQuiet(false);
    UserDefaults reader(path);
    EXPECT_EQ(reader.stringForKey("name"), "Rex");
    EXPECT_TRUE(reader.dataForKey("big") == bigValue(3)) << "synchronize() reported kept a value not on the disk";
}

// A slow disk that keeps taking writes is never one that does not answer, however long the
// writing lasts: past the bound for a disk that answers nothing, synchronize() still waits, reports
// the values kept, and the owner is told nothing of a disk that does not answer. A wait judged by
// the time the writing took gave up on it.
TEST(UserDefaultsDisk, ASlowDiskThatKeepsAnsweringIsWaitedForPastTheBound) {
    const std::string path = storePath("slow-disk");
    constexpr auto kBound = std::chrono::milliseconds(500);
    constexpr auto kEachWrite = std::chrono::milliseconds(25); // a twentieth of the bound
    Log::setQuiet(true);
    UserDefaults d(path);
    ASSERT_TRUE(d.synchronize());
    // Rows larger than a page each: the writing takes dozens of the disk's slow writes.
    Dictionary rows;
    for (int i = 0; i < 24; ++i)
        rows["row " + std::to_string(i)] = Value(std::string(6000, static_cast<char>('a' + i)));
    WaitWords words;
    bool kept = false;
    std::chrono::steady_clock::duration took{};
    {
        const ShortBounds bounds({kBound, kBound, std::chrono::seconds(60)});
        DiskSlowed slow(kEachWrite);
        const auto began = std::chrono::steady_clock::now();
        kept = d.synchronize(rows);
        took = std::chrono::steady_clock::now() - began;
    }
    Log::setQuiet(false);
    EXPECT_TRUE(kept) << "a slow disk that kept answering was given up on";
    // The slowed writes alone last this long, on any machine: else the test shows nothing.
    if (kept) {
        EXPECT_GE(took, 2 * kBound) << "the slowed writing ended within the bound: the test shows nothing";
    }
    for (const std::string& text : words.said())
        EXPECT_EQ(text.find("not answer"), std::string::npos) << "said of a disk that kept answering: " << text;
    UserDefaults reader(path);
    for (const auto& [key, value] : rows)
        EXPECT_EQ(reader.stringForKey(key), *value.asString()) << key;
}
