// A settings store found damaged at a start has lost the owner's settings: a run without a window
// says so on the terminal, naming where the damaged store was kept. A first start (no store at
// all) says nothing.

#include "LaunchSupport.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

} // namespace
