/*
 * Checks the readings of Device on inputs the tests lay out themselves: made-up power-supply and
 * proc folders, temporary data folders, and values put in through Device::setOverrides. A Device
 * built on folder paths reads those, so exact answers can be written down; the real machine's
 * readings vary and are checked just for presence, shape or a plausible range. The overrides, the
 * shared data folder, the log's quiet setting and the manual clock belong to the whole process, so
 * a test that changes one puts it back before it ends.
 */
#include "platform/Device.h"

#include "platform/DataFolder.h"

#include "platform/Clock.h"
#include "platform/DataFolder.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "support/DueWork.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

using Supply = std::map<std::string, std::string>; // file -> content

// Lays the supplies out as the kernel does under /sys/class/power_supply: a folder per supply and
// a file per attribute, its value ended by a newline that the reader has to cope with. An empty
// map still gives an existing, empty root, which is a different case from a root that is absent.
std::string powerSupplies(const std::map<std::string, Supply>& supplies) {
    std::string root = testsupport::makeTempDir("power_supply");
    for (const auto& [name, files] : supplies) {
        // An ofstream makes no folders, so the supply's folder has to be there before its files
        // are written.
        fs::create_directories(fs::path(root) / name);
        for (const auto& [f, content] : files)
            std::ofstream(fs::path(root) / name / f) << content << "\n";
    }
    return root;
}

} // namespace

TEST(Device, BatteryFromPowerSupplies) {
    // Level 1 with state Unknown is the answer when no battery of the machine's own can be read,
    // so a desktop never looks like a low battery. Capacity is a percentage (15 gives 0.15);
    // without it the level is energy_now / energy_full, here 25000 / 50000 = 0.5. "Not charging"
    // on a battery counts as Full, even at half its charge.
    struct Case {
        const char* name;
        std::map<std::string, Supply> supplies;
        float level;
        Device::BatteryState state;
    } cases[] = {
        {"mains but no battery", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, 1.0f, Device::BatteryState::Unknown},
        {"nothing at all", {}, 1.0f, Device::BatteryState::Unknown},
        {"discharging",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "15"}, {"status", "Discharging"}}},
          {"AC", {{"type", "Mains"}, {"online", "0"}}}},
         0.15f,
         Device::BatteryState::Unplugged},
        {"charging",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "60"}, {"status", "Charging"}}}},
         0.6f,
         Device::BatteryState::Charging},
        {"full",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "100"}, {"status", "Full"}}}},
         1.0f,
         Device::BatteryState::Full},
        {"energy counters instead of capacity",
         {{"BAT1",
           {{"type", "Battery"}, {"energy_now", "25000"}, {"energy_full", "50000"}, {"status", "Not charging"}}}},
         0.5f,
         Device::BatteryState::Full},
        {"a mouse battery is not ours",
         {{"hidpp_battery_0",
           {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}, {"status", "Discharging"}}}},
         1.0f,
         Device::BatteryState::Unknown},
        {"unreadable capacity",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "n/a"}, {"status", "Unknown"}}}},
         1.0f,
         Device::BatteryState::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(powerSupplies(c.supplies));
        EXPECT_FLOAT_EQ(d.batteryLevel(), c.level);
        EXPECT_EQ(d.batteryState(), c.state);
    }
    // A root that does not exist answers like an empty one, not with an error.
    Device missing(testsupport::makeTempDir("none") + "/absent");
    EXPECT_FLOAT_EQ(missing.batteryLevel(), 1.0f);
    EXPECT_EQ(missing.batteryState(), Device::BatteryState::Unknown);
}

TEST(Device, ProcessAndMachineFacts) {
    std::string proc = testsupport::makeTempDir("proc");
    fs::create_directories(proc + "/self");
    // The second field of statm is the resident set in pages: 300 pages, or 1228800 bytes where a
    // page is 4096. There is no status file yet, so this count is what the first reading rests on.
    std::ofstream(proc + "/self/statm") << "5000 300 100 1 0 200 0\n";
    std::ofstream(proc + "/cpuinfo") << "processor\t: 0\nvendor_id\t: Test\nmodel name\t: Test CPU @ 2.00GHz\n\n";
    Device fake("/nonexistent", proc);
    EXPECT_EQ(fake.residentMemoryBytes(), 300u * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(fake.processorModel(), "Test CPU @ 2.00GHz");
    // Without a "model name" line the "Hardware" line is taken. The same Device gives the new
    // answer, so the model must not be kept from the earlier call.
    std::ofstream(proc + "/cpuinfo", std::ios::trunc) << "processor\t: 0\nHardware\t: Board X\n";
    EXPECT_EQ(fake.processorModel(), "Board X");
    // A proc folder that is not there gives no value, which a caller can tell from a reading of 0.
    EXPECT_FALSE(Device("/nonexistent", proc + "/gone").residentMemoryBytes().has_value());
    // Where the kernel splits the resident set, the program's own pages count, not the
    // libraries' file pages (a GL driver's alone would pass the memory limits).
    std::ofstream(proc + "/self/status") << "Name:\tx\nVmRSS:\t164304 kB\nRssAnon:\t50928 kB\nRssFile:\t113376 kB\n"
                                            "RssShmem:\t16 kB\n";
    // RssAnon plus RssShmem is 50944 kB, or 52166656 bytes; the 113376 kB of RssFile are left out.
    // The statm file is still in place, so this also shows that the split in status wins over its
    // 300 pages.
    EXPECT_EQ(fake.residentMemoryBytes(), (50928u + 16u) * 1024u);

    Device& real = Device::current();
    ASSERT_TRUE(real.residentMemoryBytes().has_value());
    EXPECT_GT(*real.residentMemoryBytes(), 0u);
    EXPECT_GE(Device::processorCount(), 1u);
    EXPECT_FALSE(Device::machine().empty());
    EXPECT_FALSE(real.hardwareModel().empty());
    EXPECT_FALSE(Device::hostName().empty());
    // With a start position of 0, rfind can match at the very beginning alone, so this is a test
    // for the prefix.
    EXPECT_EQ(Device::systemVersion().rfind("Linux ", 0), 0u);
}

TEST(Device, StorageOfAFileSystem) {
    std::string dir = testsupport::makeTempDir("storage");
    auto total = Device::totalBytes(dir), free = Device::freeBytes(dir);
    // Both values are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(total && free);
    EXPECT_GT(*total, 0u);
    EXPECT_LE(*free, *total);
    Log::setQuiet(true);
    // A missing folder outside a held data folder has no reading; the next test covers a missing
    // one inside it.
    EXPECT_FALSE(Device::freeBytes(dir + "/no/such/folder").has_value());
    Log::setQuiet(false);
}

// The free space of a folder inside the data folder is that of the disk the held data folder is
// on: a recordings folder not made yet is asked through the data folder, where it will be made,
// and the data folder's path, once it leads to another disk, is never asked.
TEST(Device, FreeSpaceInsideTheDataFolderIsReadThroughItsHandleNeverItsPath) {
    const fs::path other = "/dev/shm";
    const std::string root = testsupport::makeTempDir("free-space");
    const std::string data = root + "/data";
    fs::create_directories(data);
    auto opened = DataFolder::open(data);
    ASSERT_TRUE(opened.has_value());
    const auto held = std::make_shared<const DataFolder>(std::move(*opened));
    // The baseline is read from the open descriptor, which stays on this folder even after its
    // path is renamed or replaced.
    const auto disk = Device::freeBytesOf(held->descriptor());
    ASSERT_TRUE(disk.has_value());
    struct ::stat here {}, there {};
    std::optional<std::uint64_t> elsewhere;
    // If the second disk cannot be opened, elsewhere stays empty and the part of the test that
    // swaps the path is left out.
    if (const int fd = ::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        elsewhere = Device::freeBytesOf(fd);
        ::close(fd);
    }
    DataFolder::setShared(held);
    // Clears the shared folder on every way out, including the early return and a failed ASSERT,
    // so later tests do not read through it.
    struct Restore {
        ~Restore() { DataFolder::setShared(nullptr); }
    } restore;
    const std::string recordings = data + "/Private Documents/Session Recordings";
    // Other programs write to the disk meanwhile: near is within a quarter of a gigabyte.
    const auto near = [](std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) < (256ull << 20); };

    const auto notMadeYet = Device::freeBytes(recordings);
    ASSERT_TRUE(notMadeYet.has_value()) << "a folder not made yet is asked where it will be made";
    EXPECT_TRUE(near(*notMadeYet, *disk)) << *notMadeYet << " " << *disk;

    // Dividing both by four widens near to one gigabyte: disks 0.8 GiB apart differ by 0.2 GiB
    // after the division and are passed over. Free spaces that close could not show reliably which
    // disk was read, as the check at the end allows a quarter of a gigabyte.
    if (!elsewhere || ::stat(root.c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev || near(*elsewhere / 4, *disk / 4)) {
        std::cout << "[ SKIPPED  ] the data folder's path led to another disk: no second disk with another "
                     "free space here"
                  << std::endl;
        return;
    }
    // The data folder's path now leads to another disk, with a recordings folder of its own.
    const fs::path away = testsupport::makeTempDir("free-space-away");
    // Moving the folder away frees its path for the link below, while the held descriptor goes
    // with the folder.
    fs::rename(data, away / "data");
    // The process id keeps two runs at the same time from sharing, and removing, one folder.
    const fs::path onOther = other / ("tessivon-free-space-" + std::to_string(::getpid()));
    fs::create_directories(onOther / "Private Documents" / "Session Recordings");
    fs::create_directory_symlink(onOther, data);
    const auto afterSwap = Device::freeBytes(recordings);
    // Removed before the ASSERT, so a failure leaves nothing behind on the other disk.
    fs::remove_all(onOther);
    ASSERT_TRUE(afterSwap.has_value());
    EXPECT_TRUE(near(*afterSwap, *disk)) << *afterSwap << " is not the held folder's " << *disk;
}

TEST(Device, InstallationIdentifierIsMadeOnceAndKept) {
    const std::string dir = testsupport::makeTempDir("data");
    const auto data = DataFolder::open(dir);
    ASSERT_TRUE(data);
    std::vector<std::string> ids(4);
    std::vector<std::thread> threads;
    // Four threads ask for an identifier before one exists, so they race to make it, and all must
    // come back with the same one. Each writes its own element of ids, which needs no lock, and
    // the joins come before the first read.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { ids[i] = Device::vendorIdentifier(&*data); });
    for (auto& t : threads)
        t.join();
    // A random (version 4) UUID: "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX", Y one of 8, 9, A, B.
    ASSERT_EQ(ids[0].size(), 36u) << ids[0];
    for (std::size_t i = 0; i < ids[0].size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(dash ? ids[0][i] == '-'
                         : std::isxdigit(static_cast<unsigned char>(ids[0][i])) && !std::islower(ids[0][i]))
            << ids[0];
    }
    // Index 14 is the first character of the third group, the version; index 19 starts the fourth
    // group, the variant.
    EXPECT_EQ(ids[0][14], '4');
    EXPECT_NE(std::string("89AB").find(ids[0][19]), std::string::npos);
    for (const auto& id : ids)
        EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(Device::vendorIdentifier(&*data), ids[0]);
    const auto other = DataFolder::open(testsupport::makeTempDir("other"));
    ASSERT_TRUE(other);
    // The identifier belongs to the data folder, not to the machine: a second folder gets its own.
    EXPECT_NE(Device::vendorIdentifier(&*other), ids[0]);
    // The owner alone reads it, and nothing but the identifier is left in the folder.
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/installation-id").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Counts the folder's entries. A temporary file left by a thread that lost the race would make
    // it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // A damaged file is replaced by a fresh identifier, which is then kept.
    std::ofstream(dir + "/installation-id", std::ios::trunc) << "not-a-uuid\n";
    Log::setQuiet(true);
    std::string fresh = Device::vendorIdentifier(&*data);
    Log::setQuiet(false);
    EXPECT_NE(fresh, ids[0]);
    EXPECT_EQ(fresh.size(), 36u);
    // Asking again shows that the replacement was written to the file and not just returned.
    EXPECT_EQ(Device::vendorIdentifier(&*data), fresh);

    // With no data folder held there is none, and nothing is written anywhere.
    Log::setQuiet(true);
    EXPECT_EQ(Device::vendorIdentifier(nullptr), "");
    Log::setQuiet(false);
}

TEST(Device, Md5DigestsAsLowerCaseHex) {
    // RFC 1321 test suite.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Device::md5Hex(std::string(text)), digest);
    }
    // The overload for raw bytes must give the digest that the string "abc" gave above.
    EXPECT_EQ(Device::md5Hex(Data{'a', 'b', 'c'}), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Device, OverriddenReadingsStandInForTheMachine) {
    std::string root = powerSupplies({{"BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}}}});
    Device d(root);
    Device::Overrides o;
    o.batteryLevel = 0.15f;
    o.freeBytes = 123u;
    Device::setOverrides(o);
    EXPECT_FLOAT_EQ(d.batteryLevel(), 0.15f);
    EXPECT_EQ(d.batteryState(), Device::BatteryState::Charging) << "a field left empty still reads the machine";
    // The override answers before the path matters: this folder does not exist, and once the
    // overrides are gone it has no reading.
    EXPECT_EQ(Device::freeBytes("/nonexistent"), std::optional<std::uint64_t>(123u));
    Device::setOverrides(std::nullopt);
    EXPECT_FLOAT_EQ(d.batteryLevel(), 0.8f);
    EXPECT_FALSE(Device::freeBytes("/nonexistent").has_value());
}

TEST(Device, BatteryMonitoringPostsChangesOnTheMainQueue) {
    // With the clock under manual control, a poll interval passes at once when poll advances it.
    platform::Clock::setManual(true);
    std::vector<std::string> posted;
    auto& center = NotificationCenter::defaultCenter();
    ObserverToken level = center.addObserver(Device::kBatteryLevelDidChangeNotification,
                                             [&](const Notification& n) { posted.push_back(n.name); });
    ObserverToken state = center.addObserver(Device::kBatteryStateDidChangeNotification,
                                             [&](const Notification& n) { posted.push_back(n.name); });
    auto set = [](float l, Device::BatteryState s) {
        Device::Overrides o;
        o.batteryLevel = l;
        o.batteryState = s;
        Device::setOverrides(o);
    };
    auto poll = [] {
        platform::Clock::advance(Device::kBatteryPollInterval);
        testsupport::runDue();
    };
    set(0.5f, Device::BatteryState::Unplugged);
    // Its folder does not exist, so the readings come from the overrides alone. They are set
    // before monitoring starts, which makes 0.5 and Unplugged the values that the first step finds
    // unchanged.
    Device d("/nonexistent");
    d.setBatteryMonitoringEnabled(true);
    struct Step {
        float level;
        Device::BatteryState state;
        std::vector<std::string> expected;
    } steps[] = {
        {0.5f, Device::BatteryState::Unplugged, {}},
        {0.4f, Device::BatteryState::Unplugged, {Device::kBatteryLevelDidChangeNotification}},
        {0.4f, Device::BatteryState::Charging, {Device::kBatteryStateDidChangeNotification}},
        {0.6f, Device::BatteryState::Full,
         {Device::kBatteryStateDidChangeNotification, Device::kBatteryLevelDidChangeNotification}},
    };
    // Each step is measured against the one before, so their order matters. In the last, both
    // values change, and the vectors compare in order: the state's notification must come before
    // the level's.
    for (const auto& step : steps) {
        posted.clear();
        set(step.level, step.state);
        poll();
        EXPECT_EQ(posted, step.expected) << step.level;
    }
    d.setBatteryMonitoringEnabled(false);
    posted.clear();
    set(0.1f, Device::BatteryState::Unplugged);
    poll();
    // Neither a poll that falls due nor a direct check may post now, although the level and state
    // have changed. The short run of the loop after it lets anything already queued arrive before
    // the list is looked at.
    d.checkBatteryForChanges();
    dispatch::RunLoop::runFor(0.05);
    EXPECT_TRUE(posted.empty()) << "nothing is posted once monitoring is off";
    Device::setOverrides(std::nullopt);
    platform::Clock::reset();
}
