// The settings store across a power cut: a value synchronize() reports as kept is on the disk,
// judged by a copy of a loop disk's image taken as it stands while the store is still open (what
// a power cut at that moment leaves), checked, and opened as the next start would.

#include "platform/UserDefaults.h"

#include "support/LoopDisk.h"
#include "support/SettingsStoreReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Bounds no busy machine reaches, put back afterwards: a synchronize() waits for its disk.
struct PatientBounds {
    UserDefaults::DiskBounds saved = UserDefaults::diskBounds();
    PatientBounds() {
        UserDefaults::DiskBounds patient = saved;
        patient.setWaits = patient.synchronizeWaits = std::chrono::seconds(60);
        UserDefaults::setDiskBounds(patient);
    }
    ~PatientBounds() { UserDefaults::setDiskBounds(saved); }
};

} // namespace

// A value set and synchronize()d (or handed to synchronize(keys)) is in the image copied at once,
// however the store's log stands: another program reading the store held back the copying of the
// log into the file, and synchronize() said "kept" of a value a power cut took back.
TEST(UserDefaultsPowerCut, WhatSynchronizeKeptIsOnTheDiskAsItStands) {
    struct Row {
        const char* name;
        bool throughKeys;    // synchronize({key: value}) rather than set, then synchronize()
        bool anotherReading; // another program reads the store meanwhile
    };
    const Row rows[] = {
        {"set, then synchronize()", false, false},
        {"synchronize(keys)", true, false},
        {"set, then synchronize(), while another program reads the store", false, true},
        {"synchronize(keys), while another program reads the store", true, true},
    };
    const PatientBounds patient;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LoopDisk disk("store-disk");
        if (!disk.skipWhy().empty())
            GTEST_SKIP() << disk.skipWhy();
        const std::string folder = disk.mountPoint() + "/settings";
        fs::create_directories(folder);
        const std::string path = folder + "/settings.sqlite";
        std::string copied, why;
        {
            UserDefaults store(path);
            store.setString("kept before", "an earlier choice");
            ASSERT_TRUE(store.synchronize());
            std::optional<testsupport::SettingsStoreReader> another;
            if (row.anotherReading) {
                another.emplace(path);
                ASSERT_TRUE(another->reading());
            }
            if (row.throughKeys) {
                ASSERT_TRUE(store.synchronize(Dictionary{{"mail server", Value(std::string("smtp.example.org"))}}));
            } else {
                store.setString("mail server", "smtp.example.org");
                ASSERT_TRUE(store.synchronize());
            }
            copied = disk.copyAsItStands(&why);
        }
        ASSERT_FALSE(copied.empty()) << why;
        // The next start: the store's files as the power cut left them, opened by the store.
        const std::string restarted = testsupport::makeTempDir("after-the-cut");
        fs::copy(copied + "/settings", restarted, fs::copy_options::recursive);
        UserDefaults after(restarted + "/settings.sqlite");
        EXPECT_EQ(after.stringForKey("kept before"), "an earlier choice");
        EXPECT_EQ(after.stringForKey("mail server"), "smtp.example.org") << "kept, said synchronize(), and lost";
        EXPECT_FALSE(after.damage().has_value());
    }
}
