// A settings store found damaged at a start has lost the owner's settings: a run without a window
// says so on the terminal, naming where the damaged store was kept. A first start (no store at
// all) says nothing. A store that is not the program's to open is said as what it is, left as it
// is, and the program does not run; a link is never followed.

#include "LaunchSupport.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The owner's store with a setting of theirs in it.
void ownersStore(const fs::path& store) {
    fs::create_directories(store.parent_path());
    platform::UserDefaults owners(store.string());
    owners.setInteger("WhistleFrequency", 4100);
    owners.synchronize();
}

std::vector<fs::path> keptAside(const fs::path& store) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(store.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("settings.sqlite.corrupt-", 0) == 0 && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos)
            out.push_back(e.path());
    }
    return out;
}

TEST(LostSettings, ADamagedStoreIsSaidOnTheTerminalWithWhereItIsKept) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& store);
        bool damaged;
    };
    const Case cases[] = {
        {"no store at all: a first start", [](const fs::path&) {}, false},
        {"the owner's store, sound", ownersStore, false},
        {"the owner's store, emptied",
         [](const fs::path& store) {
             ownersStore(store);
             fs::resize_file(store, 0);
         },
         true},
        {"the owner's store, overwritten",
         [](const fs::path& store) {
             ownersStore(store);
             std::ofstream(store, std::ios::binary | std::ios::trunc) << std::string(5000, 'x');
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = testsupport::makeTempDir("lost-settings");
        const fs::path store = fs::path(data) / "settings" / "settings.sqlite";
        c.make(store);

        const auto run = launch_test::launch(nullptr, {"--headless", "--data-dir", data});
        EXPECT_EQ(run.status, 0) << run.err;
        const auto aside = keptAside(store);
        if (!c.damaged) {
            EXPECT_EQ(run.err.find("settings are lost"), std::string::npos) << run.err;
            EXPECT_TRUE(aside.empty());
            continue;
        }
        ASSERT_EQ(aside.size(), 1u) << run.err;
        EXPECT_NE(run.err.find("tessivon: your settings are lost"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("kept at " + aside[0].string()), std::string::npos) << run.err;
    }
}

namespace {

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct FileState {
    bool there = false;
    bool link = false;
    unsigned mode = 0;
    uid_t owner = 0;
    std::string bytes;
};

FileState stateOf(const fs::path& file) {
    FileState s;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return s;
    s.there = true;
    s.link = S_ISLNK(st.st_mode);
    s.mode = st.st_mode & 07777;
    s.owner = st.st_uid;
    if (S_ISREG(st.st_mode))
        s.bytes = bytesOf(file);
    return s;
}

bool operator==(const FileState& a, const FileState& b) {
    return a.there == b.there && a.link == b.link && a.mode == b.mode && a.owner == b.owner && a.bytes == b.bytes;
}

// The pid of a process that has ended.
pid_t goneProcess() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// What a case made, for its checks.
struct Made {
    bool possible = true;       // false: this machine cannot make it (the case is skipped)
    std::string outside;        // a file outside the settings folder that must not change ("" when none)
    FileState outsideBefore;
    std::vector<std::string> gone, kept; // files that must be removed, and must stay as they are
    std::vector<FileState> keptBefore;
    std::string logBefore;      // the store's log file, for the emptied store
    bool hadShm = false;
};

// The owner's store whose latest settings are still in its log: what a kill leaves.
void ownersStoreWithItsLog(const fs::path& store) {
    ownersStore(store);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; INSERT OR REPLACE INTO settings (key, type, value) VALUES "
                           "('orlwick.setting.EmailConfig_Host', 6, 'smtp.example.org')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_GT(fs::file_size(store.string() + "-wal"), 0u);
}

} // namespace

// Each row is a store that is not a sound store of the program's own: the emptied one beside its
// log, one it may not open (mode 000, another user's), a link to a text file or to another
// program's empty database, and the half-made stores of a start that was killed.
TEST(LostSettings, StoreNotOursIsSaidAndNeitherFollowedNorOverwritten) {
    enum class Expect { Lost, Refused, Runs };
    struct Case {
        const char* name;
        Made (*make)(const fs::path& store, const fs::path& outsideFolder);
        Expect expect;
        std::vector<std::string> said; // fragments of the terminal line, "{store}" the store's path
    };
    const Case cases[] = {
        {"emptied beside its log",
         [](const fs::path& store, const fs::path&) {
             Made m;
             ownersStoreWithItsLog(store);
             m.logBefore = bytesOf(store.string() + "-wal");
             m.hadShm = fs::exists(store.string() + "-shm");
             fs::resize_file(store, 0);
             return m;
         },
         Expect::Lost,
         {"tessivon: your settings are lost (the store is empty)"}},
        {"mode 000",
         [](const fs::path& store, const fs::path&) {
             Made m;
             ownersStore(store);
             ::chmod(store.c_str(), 0);
             m.kept = {store.string()};
             return m;
         },
         Expect::Refused,
         {"tessivon: the settings store {store} is not yours to open", "has mode 000", "chmod 600 '{store}'"}},
        {"another user's",
         [](const fs::path& store, const fs::path&) {
             Made m;
             ownersStore(store);
             // Only root can give a file away; a store left by a run as root is what this is.
             m.possible = ::geteuid() == 0 && ::chown(store.c_str(), 65534, 65534) == 0;
             m.kept = {store.string()};
             return m;
         },
         Expect::Refused,
         {"tessivon: the settings store {store} is not yours to open", "{store} belongs to ",
          "sudo chown ", ": '{store}'"}},
        {"a link to a text file",
         [](const fs::path& store, const fs::path& outside) {
             Made m;
             m.outside = (outside / "notes.txt").string();
             std::ofstream(m.outside) << "the owner's notes, not settings\n";
             ::chmod(m.outside.c_str(), 0644);
             fs::create_symlink(m.outside, store);
             return m;
         },
         Expect::Lost,
         {"tessivon: your settings are lost (the store is a link (to ", "which is not followed"}},
        {"a link to another program's empty database",
         [](const fs::path& store, const fs::path& outside) {
             Made m;
             m.outside = (outside / "other.db").string();
             sqlite3* db = nullptr;
             sqlite3_open(m.outside.c_str(), &db);
             sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             ::chmod(m.outside.c_str(), 0644);
             fs::create_symlink(m.outside, store);
             return m;
         },
         Expect::Lost,
         {"tessivon: your settings are lost (the store is a link (to ", "which is not followed"}},
        {"half-made stores of a start that was killed",
         [](const fs::path& store, const fs::path&) {
             Made m;
             ownersStore(store);
             const std::string dead = store.string() + ".new-" + std::to_string(goneProcess());
             // A process that is there may be making its store right now.
             const std::string live = store.string() + ".new-" + std::to_string(::getppid());
             for (const std::string& f : {dead, dead + "-wal", dead + "-shm", live}) {
                 std::ofstream(f) << "half";
             }
             m.gone = {dead, dead + "-wal", dead + "-shm"};
             m.kept = {live};
             return m;
         },
         Expect::Runs,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = testsupport::makeTempDir("store-not-ours");
        const fs::path outside = testsupport::makeTempDir("outside");
        const fs::path store = fs::path(data) / "settings" / "settings.sqlite";
        fs::create_directories(store.parent_path());
        Made made = c.make(store, outside);
        if (!made.possible) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this machine cannot make one (it needs root)" << std::endl;
            continue;
        }
        if (!made.outside.empty())
            made.outsideBefore = stateOf(made.outside);
        for (const auto& k : made.kept)
            made.keptBefore.push_back(stateOf(k));

        const auto run = launch_test::launch(nullptr, {"--headless", "--data-dir", data});
        const std::string log = bytesOf(fs::path(data) / "Logs" / "tessivon.log");
        for (std::string said : c.said) {
            for (std::size_t at; (at = said.find("{store}")) != std::string::npos;)
                said.replace(at, 7, store.string());
            EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
        }
        const auto aside = keptAside(store);
        switch (c.expect) {
        case Expect::Refused:
            // Not run on defaults that would later take the store's place.
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err.find("settings are lost"), std::string::npos) << run.err;
            EXPECT_TRUE(aside.empty());
            for (const char* suffix : {"-wal", "-shm"})
                EXPECT_FALSE(fs::exists(fs::symlink_status(store.string() + suffix))) << suffix;
            EXPECT_NE(log.find("is not yours to open"), std::string::npos) << log;
            break;
        case Expect::Lost: {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(log.find("the settings it held are lost"), std::string::npos) << log;
            // A sound store of the program's own under the name now.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store)));
            EXPECT_EQ(aside.size(), 1u) << run.err;
            if (aside.size() != 1)
                break;
            EXPECT_NE(run.err.find("kept at " + aside[0].string()), std::string::npos) << run.err;
            if (!made.outside.empty()) {
                // The link itself is what was set aside.
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(aside[0])));
                EXPECT_EQ(fs::read_symlink(aside[0]).string(), made.outside);
            }
            if (!made.logBefore.empty()) {
                // The log, with the settings it still held, went with its store.
                EXPECT_EQ(fs::file_size(aside[0]), 0u);
                EXPECT_TRUE(bytesOf(aside[0].string() + "-wal") == made.logBefore);
                EXPECT_EQ(fs::exists(aside[0].string() + "-shm"), made.hadShm);
            }
            break;
        }
        case Expect::Runs:
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err.find("settings are lost"), std::string::npos) << run.err;
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(platform::UserDefaults(store.string()).integerForKey("WhistleFrequency"), 4100);
            break;
        }
        if (!made.outside.empty()) {
            // Its mode, its content, and no log files made beside it.
            EXPECT_TRUE(stateOf(made.outside) == made.outsideBefore) << made.outside;
            for (const char* suffix : {"-wal", "-shm", "-journal"})
                EXPECT_FALSE(fs::exists(made.outside + suffix)) << suffix;
        }
        for (std::size_t i = 0; i < made.kept.size(); ++i)
            EXPECT_TRUE(stateOf(made.kept[i]) == made.keptBefore[i]) << made.kept[i] << " was changed";
        for (const auto& g : made.gone)
            EXPECT_FALSE(fs::exists(fs::symlink_status(g))) << g << " is still there";
    }
}

} // namespace
