// The settings store's files as it finds them at opening, down to its log files: one that is
// not its to open is left exactly as it is and refused; a link is set aside as a link, whatever
// it leads to, and what it leads to is neither changed nor made. A link at a log file's name
// beside the owner's intact store goes aside alone: the store, and its values, stay.

#include "platform/UserDefaults.h"

#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::string storePath(const std::string& name) {
    return (fs::path(testsupport::makeTempDir(name)) / "settings.sqlite").string();
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool anythingAside(const std::string& path) {
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos)
            return true;
    return false;
}

struct Looked {
    bool there = false;
    bool link = false;
    unsigned mode = 0;
    uid_t owner = 0;
    std::string bytes;
    bool operator==(const Looked&) const = default;
};

Looked look(const std::string& file) {
    Looked l;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return l;
    l = {true, S_ISLNK(st.st_mode), static_cast<unsigned>(st.st_mode & 07777), st.st_uid, {}};
    if (S_ISREG(st.st_mode))
        l.bytes = readBytes(file);
    return l;
}

} // namespace

// A table of what may lie at the store's name or beside it, each next to the owner's sound store.
TEST(UserDefaults, StoreNotOursIsLeftAsItIsOrItsLinkSetAside) {
    struct Case {
        const char* name;
        // Makes the case beside the owner's sound store; false when this machine cannot.
        bool (*make)(const std::string& store, const std::string& outside);
        const char* outsideName; // under the outside folder, "" when none
        bool refused;
        const char* said; // in the refusal, or the damage's reason
    };
    const Case cases[] = {
        {"a link to nothing yet",
         [](const std::string& store, const std::string& outside) {
             fs::remove(store);
             fs::create_symlink(outside + "/made-through-the-link.sqlite", store);
             return true;
         },
         "made-through-the-link.sqlite", false, "the store is a link (to "},
        {"readable but not writable by its owner",
         [](const std::string& store, const std::string&) { return ::chmod(store.c_str(), 0400) == 0; }, "", true,
         "chmod 600 '"},
        {"its log another user's",
         [](const std::string& store, const std::string&) {
             std::ofstream(store + "-wal");
             return ::geteuid() == 0 && ::chown((store + "-wal").c_str(), 65534, 65534) == 0;
         },
         "", true, "sudo chown "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = storePath("not-ours");
        const std::string outside = testsupport::makeTempDir("outside");
        {
            UserDefaults owners(path);
            owners.setInteger("WhistleFrequency", 4100);
        }
        if (!c.make(path, outside)) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this machine cannot make one (it needs root)" << std::endl;
            continue;
        }
        const std::string target = *c.outsideName ? outside + "/" + c.outsideName : std::string();
        const Looked targetBefore = target.empty() ? Looked{} : look(target);
        std::vector<Looked> before;
        for (const char* suffix : {"", "-wal", "-shm"})
            before.push_back(look(path + suffix));

        Log::setQuiet(true);
        std::optional<std::string> refusal;
        std::optional<UserDefaults::Damage> damage;
        {
            UserDefaults d(path);
            refusal = d.refusal();
            damage = d.damage();
            d.setInteger("WhistleFrequency", 2500);
        }
        Log::setQuiet(false);

        if (c.refused) {
            EXPECT_TRUE(refusal.has_value());
            EXPECT_NE(refusal.value_or("").find(c.said), std::string::npos) << refusal.value_or("");
            EXPECT_NE(refusal.value_or("").find("is not yours to open"), std::string::npos) << refusal.value_or("");
            EXPECT_FALSE(damage.has_value());
            std::size_t i = 0;
            for (const char* suffix : {"", "-wal", "-shm"})
                EXPECT_TRUE(look(path + suffix) == before[i++]) << suffix << " was changed";
            EXPECT_FALSE(anythingAside(path));
        } else {
            EXPECT_FALSE(refusal.has_value()) << *refusal;
            EXPECT_TRUE(damage.has_value());
            if (damage) {
                EXPECT_NE(damage->reason.find(c.said), std::string::npos) << damage->reason;
            }
            // The links went aside as links, with the store they were part of.
            bool linkAside = false;
            for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
                if (e.path().filename().string().find(".corrupt-") != std::string::npos && e.is_symlink())
                    linkAside = linkAside || fs::read_symlink(e.path()) == target;
            EXPECT_TRUE(linkAside);
            EXPECT_TRUE(look(target) == targetBefore) << target;
            for (const char* suffix : {"-wal", "-shm", "-journal"})
                EXPECT_FALSE(fs::exists(target + suffix)) << suffix;
            EXPECT_EQ(UserDefaults(path).integerForKey("WhistleFrequency"), 2500) << "a fresh store is used";
        }
    }
}


// A link, or a folder, where the store's log or shared-memory file should be: not followed, set
// aside by itself; the store beside it is the owner's, intact, and keeps every value.
TEST(UserDefaults, ALinkAsTheStoresLogFileIsSetAsideAloneAndTheStoreKeptWithItsValues) {
    struct Case {
        const char* suffix;
        bool folder; // a folder at the name instead of a link
    };
    for (const Case& c : {Case{"-wal", false}, Case{"-shm", false}, Case{"-wal", true}}) {
        SCOPED_TRACE(std::string(c.suffix) + (c.folder ? " a folder" : " a link"));
        const std::string path = storePath("log-link");
        const std::string outside = testsupport::makeTempDir("outside");
        const std::string target = outside + "/journal.txt";
        std::ofstream(target) << "another program's file";
        {
            UserDefaults owners(path);
            owners.setInteger("WhistleFrequency", 4100);
            owners.setString("ReprimandPhrase", "Quiet!");
        }
        if (c.folder)
            fs::create_directory(path + c.suffix);
        else
            fs::create_symlink(target, path + c.suffix);
        const Looked targetBefore = look(target);

        Log::setQuiet(true);
        std::optional<UserDefaults::Damage> damage;
        std::optional<std::string> refusal;
        long long whistle = 0;
        std::string phrase;
        {
            UserDefaults d(path);
            damage = d.damage();
            refusal = d.refusal();
            whistle = d.integerForKey("WhistleFrequency");
            phrase = d.stringForKey("ReprimandPhrase");
            d.setInteger("WhistleFrequency", 2500);
        }
        Log::setQuiet(false);

        EXPECT_FALSE(damage.has_value()) << (damage ? damage->reason : "");
        EXPECT_FALSE(refusal.has_value()) << refusal.value_or("");
        EXPECT_EQ(whistle, 4100) << "the owner's store is kept";
        EXPECT_EQ(phrase, "Quiet!");
        EXPECT_FALSE(anythingAside(path)) << "the store itself is not set aside";
        // Only the entry at the log file's name went aside, as it was.
        std::vector<std::string> aside;
        for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().filename().string().find(".set-aside-") != std::string::npos)
                aside.push_back(e.path().filename().string());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].rfind("settings.sqlite" + std::string(c.suffix) + ".set-aside-", 0), 0u) << aside[0];
        const fs::path kept = fs::path(path).parent_path() / aside[0];
        if (c.folder) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(kept)));
        } else {
            EXPECT_EQ(fs::read_symlink(kept), target);
        }
        EXPECT_TRUE(look(target) == targetBefore) << "what the link leads to is not changed";
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(fs::exists(target + suffix)) << suffix;
        EXPECT_EQ(UserDefaults(path).integerForKey("WhistleFrequency"), 2500) << "the kept store is written";
    }
}

// A store inside the data folder is made and reached from the data folder's handle: a link above
// the data folder is the owner's path and no matter, a link inside on the way to the store's
// folder is refused in words with nothing made behind it, and once the store is open its folder
// exchanged for another never moves it: every later write, log file and checkpoint stays in the
// folder that was opened.
TEST(UserDefaults, AStoreInTheDataFolderIsReachedFromItsHandleAndAnExchangeInsideNeverMovesIt) {
    const fs::path root = testsupport::makeTempDir("store-held");
    fs::create_directories(root / "real-data");
    fs::create_directory_symlink(root / "real-data", root / "data");
    auto opened = DataFolder::open((root / "data").string());
    ASSERT_TRUE(opened.has_value());
    const auto data = std::make_shared<const DataFolder>(std::move(*opened));
    {
        UserDefaults store(data, "settings/settings.sqlite");
        EXPECT_FALSE(store.refusal().has_value()) << store.refusal().value_or("");
        EXPECT_EQ(store.path(), (root / "data" / "settings" / "settings.sqlite").string());
        store.setString("before", "kept");
        ASSERT_TRUE(store.synchronize());

        // The store's folder exchanged for another under the same name while the store is open.
        fs::rename(root / "real-data" / "settings", root / "real-data" / "settings.moved");
        fs::create_directories(root / "real-data" / "settings");
        store.setString("after", "kept too");
        EXPECT_TRUE(store.synchronize());
        EXPECT_FALSE(store.lastWriteFailed());
    }
    EXPECT_TRUE(fs::is_empty(root / "real-data" / "settings")) << "nothing was written where the name now leads";
    UserDefaults moved((root / "real-data" / "settings.moved" / "settings.sqlite").string());
    EXPECT_EQ(moved.stringForKey("before"), "kept");
    EXPECT_EQ(moved.stringForKey("after"), "kept too");

    // A link inside the data folder where the store's folder should be is refused, not followed.
    const fs::path outside = testsupport::makeTempDir("store-held-outside");
    fs::remove_all(root / "real-data" / "settings");
    fs::create_directory_symlink(outside, root / "real-data" / "settings");
    Log::setQuiet(true);
    UserDefaults linked(data, "settings/settings.sqlite");
    Log::setQuiet(false);
    ASSERT_TRUE(linked.refusal().has_value());
    EXPECT_NE(linked.refusal()->find("is a link, which is not followed"), std::string::npos) << *linked.refusal();
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing was made behind the link";

    // Without the data folder's handle the store is not reached by a path instead.
    Log::setQuiet(true);
    UserDefaults unheld(nullptr, "settings/settings.sqlite");
    Log::setQuiet(false);
    EXPECT_TRUE(unheld.refusal().has_value());
}
