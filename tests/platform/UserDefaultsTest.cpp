/*
 * Runs the settings store against real SQLite files: values of every kind, reopening, damaged
 * files, refused writes, a killed process and several threads. A typical test builds a path with
 * storePath(), uses a UserDefaults in an inner block so that it is destroyed there, then opens the
 * same path again to see what reached the disk. Where the store's own view is not enough, raw
 * sqlite3 calls read or alter the file behind it. The log's quiet flag and sink, the standard path
 * and the environment belong to the whole process, so a test that changes them in the parent sets
 * them again before it ends.
 */
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsLog.h"

#include "platform/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// One value of every kind the store keeps, including the awkward ones.
Dictionary everyKind() {
    // The NUL string passes its length, 3, because a std::string built from the bare literal would
    // stop after "a". Empty values appear only inside containers here: set at the top level, an
    // empty value removes its key, as RemovalAndReplacementPersist checks, so it could not be read
    // back.
    return {
        {"bool.yes", Value(true)},
        {"bool.no", Value(false)},
        {"int", Value(300)},
        {"int.min", Value(std::numeric_limits<long long>::min())},
        {"int.max", Value(std::numeric_limits<long long>::max())},
        {"float", Value(0.57f)},
        {"double", Value(0.1)},
        {"double.tiny", Value(-1e-300)},
        {"string", Value("orlwick \xC3\xA9t\xC3\xA9 \"quoted\"")},
        {"string.empty", Value("")},
        {"string.nul", Value(std::string("a\0b", 3))},
        {"data", Value(Data{0, 1, 2, 255})},
        {"data.empty", Value(Data{})},
        {"date", Value(Date{1700000000.123456})},
        {"array.strings", Value(Array{Value("one"), Value("two")})},
        {"array.empty", Value(Array{})},
        {"dict", Value(Dictionary{{"n", Value(1.5)},
                                  {"nested", Value(Array{Value(Dictionary{{"deep", Value(Date{-3.5})}}), Value(Data{9}),
                                                         Value(false)})}})},
        {"dict.empty", Value(Dictionary{})},
        {"array.with.empty.values", Value(Array{Value(), Value(Dictionary{{"none", Value()}}), Value()})},
    };
}

// Walks the expected values, not the stored ones, so keys beyond everyKind() go unnoticed; the
// kill test relies on that for its extra key.
void expectEveryKind(const UserDefaults& d) {
    for (const auto& [key, value] : everyKind()) {
        SCOPED_TRACE(key);
        auto got = d.objectForKey(key);
        // Guards the dereferences below. ASSERT leaves only this helper, at the first missing key;
        // the calling test carries on.
        ASSERT_TRUE(got.has_value());
        // Compared apart from the value, since Value equality takes an integer 3 and a real 3.0 as
        // equal and would let a changed number type pass.
        EXPECT_EQ(got->type(), value.type());
        EXPECT_EQ(*got, value);
    }
}

// `pattern` with every '9' standing for any digit.
bool matches(const std::string& text, const std::string& pattern) {
    // Equal lengths make pattern[i] valid for each i below. "a-99" matches "a-07" but not "a-7".
    if (text.size() != pattern.size())
        return false;
    // The cast matters: isdigit() is undefined for a negative char, which a byte above 127 can be.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    return true;
}

// Only builds the path; the store makes the file. Each call needs a directory of its own, because
// asideFiles() looks through the whole parent folder and the damage test asks for the same name
// once per case.
std::string storePath(const std::string& name = "store") {
    return (fs::path(testsupport::makeTempDir(name)) / "settings.sqlite").string();
}

// Binary, so that the bytes compare exactly. A file that cannot be opened reads as an empty
// string, not as an error.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds damaged stores by the ".corrupt-" in their names. The "-wal" and "-shm" companions SQLite
// may keep beside a database are left out, so one store moved aside counts once.
std::vector<fs::path> asideFiles(const std::string& path) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
        std::string name = e.path().filename().string();
        if (name.find(".corrupt-") != std::string::npos && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos)
            out.push_back(e.path());
    }
    return out;
}

} // namespace

// Checks the values twice: through the object that set them, which could answer from memory, and
// through a second one that has only the file to go by.
TEST(UserDefaults, EveryKindOfValueReadsBackWithItsTypeAfterReopening) {
    std::string path = storePath();
    {
        UserDefaults d(path);
        for (const auto& [k, v] : everyKind())
            d.setObject(k, v);
        EXPECT_TRUE(d.synchronize());
        EXPECT_FALSE(d.lastWriteFailed());
        expectEveryKind(d);
    }
    UserDefaults again(path);
    expectEveryKind(again);
    EXPECT_FLOAT_EQ(again.floatForKey("float"), 0.57f);
    EXPECT_EQ(again.arrayForKey("array.strings").size(), 2u);
    // The typed getter does not convert: the stored 300 gives "" here, although Value::toString()
    // on an integer gives its digits.
    EXPECT_EQ(again.stringForKey("int"), ""); // not a string
    EXPECT_EQ(again.integerForKey("string"), 0);
    EXPECT_FALSE(again.dateForKey("int").has_value());
}

// Makes no call to synchronize(), so the setters and the end of the object have to bring every
// change to the file by themselves.
TEST(UserDefaults, RemovalAndReplacementPersist) {
    std::string path = storePath();
    {
        UserDefaults d(path);
        d.setInteger("a", 1);
        // Replaces a value by one of another type under the same key; the list of keys below must
        // show "a" once, with the text.
        d.setString("a", "now a text");
        d.setBool("b", true);
        d.removeObject("b");
        d.setObject("c", Value(5));
        d.setObject("c", Value()); // an empty value removes
        d.removeObject("never.there");
    }
    UserDefaults d(path);
    EXPECT_EQ(d.allKeys(), std::vector<std::string>{"a"});
    EXPECT_EQ(d.stringForKey("a"), "now a text");
    EXPECT_FALSE(d.hasKey("b"));
    EXPECT_FALSE(d.objectForKey("c").has_value());
}

// Registered defaults are a layer behind the stored values: getters fall back to it, while
// hasKey() and allKeys() look at stored values alone.
TEST(UserDefaults, RegisteredDefaultsAnswerAbsentKeysWithoutBeingStored) {
    std::string path = storePath();
    {
        UserDefaults d(path);
        d.registerDefaults({{"WhistleFrequency", Value(3000)}, {"flag", Value(true)}, {"volume", Value(0.5f)}});
        d.setInteger("WhistleFrequency", 0); // a stored 0 is a value, not an absence

        EXPECT_EQ(d.integerForKey("WhistleFrequency"), 0);
        EXPECT_TRUE(d.boolForKey("flag"));
        EXPECT_FALSE(d.hasKey("flag"));
        EXPECT_TRUE(d.objectForKey("flag").has_value());
        EXPECT_FLOAT_EQ(d.floatForKey("volume"), 0.5f);
        // Three, not four: "WhistleFrequency" is both stored and registered and counts once,
        // beside "flag" and "volume".
        EXPECT_EQ(d.dictionaryRepresentation().size(), 3u);

        d.removeObject("WhistleFrequency");
        EXPECT_EQ(d.integerForKey("WhistleFrequency"), 3000); // the default shows again
        EXPECT_FALSE(d.boolForKey("absent"));
        EXPECT_EQ(d.doubleForKey("absent"), 0.0);
        EXPECT_FALSE(d.optionalStringForKey("absent").has_value());
    }
    UserDefaults d(path);
    // This object registers nothing, so any default written by the first one would show up here.
    // The one stored key was removed above.
    EXPECT_TRUE(d.allKeys().empty());
    EXPECT_FALSE(d.boolForKey("flag"));
}

// A set followed by synchronize() is on the disk: a process killed outright right after loses
// none of it.
TEST(UserDefaults, SynchronizedValuesSurviveKillDashNine) {
    std::string path = storePath("kill");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30); // never outlive a stuck test
        UserDefaults d(path);
        for (const auto& [k, v] : everyKind())
            d.setObject(k, v);
        d.setString("kActivityInProgressLastState", "Monitoring Start");
        // The last chance for the values to reach the disk: SIGKILL cannot be caught, so neither
        // the destructor of d nor any exit handler runs after it.
        d.synchronize();
        raise(SIGKILL);
        // Reached only if raise() fails; the parent then sees a normal exit and the WIFSIGNALED
        // check fails.
        _exit(3);
    }
    int status = 0;
    // Waiting first means the child is gone before the parent opens the same store. Checking for
    // SIGKILL below tells the intended end from the SIGALRM of a child that hung.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    UserDefaults d(path);
    expectEveryKind(d);
    EXPECT_EQ(d.stringForKey("kActivityInProgressLastState"), "Monitoring Start");
}

namespace {

// One way to spoil a store, with the name shown when its case fails. `make` is a plain function
// pointer, so the lambdas given for it cannot capture; each gets a path and leaves an unusable
// file there.
struct Damage {
    const char* name;
    void (*make)(const std::string& path);
};

// Writes twelve values of 3000 bytes, 36000 bytes in all, so the file spans many pages and the
// cuts and overwrites below hit real content. The store object is gone on return, before the
// caller damages the file.
void goodStore(const std::string& path) {
    UserDefaults d(path);
    for (int i = 0; i < 12; ++i)
        d.setString("key." + std::to_string(i), std::string(3000, static_cast<char>('a' + i)));
}

void resizeTo(const std::string& path, std::uintmax_t size) {
    fs::resize_file(path, size);
}

} // namespace

TEST(UserDefaults, AnUnusableStoreIsMovedAsideAndAFreshOneUsed) {
    const Damage cases[] = {
        {"garbage bytes",
         [](const std::string& p) {
             // The same bytes on each run, starting 13, 252. An SQLite file starts with the text
             // "SQLite format 3", so the very first byte already rules this one out.
             std::ofstream out(p, std::ios::binary);
             for (int i = 0; i < 8192; ++i)
                 out.put(static_cast<char>((i * 7919 + 13) & 0xff));
         }},
        {"truncated to half",
         [](const std::string& p) {
             // The start of the file, header included, stays as it was written; the loss shows
             // only further in.
             goodStore(p);
             resizeTo(p, fs::file_size(p) / 2);
         }},
        {"truncated inside the header",
         [](const std::string& p) {
             // SQLite's header takes 100 bytes, so 50 leaves not even that whole.
             goodStore(p);
             resizeTo(p, 50);
         }},
        {"a page overwritten",
         [](const std::string& p) {
             goodStore(p);
             // Opened for reading as well as writing: an ofstream by itself would empty the file
             // first, and this case would turn into another one.
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             // Offset 12298, so the 3000 bytes end at 15297, inside the fourth 4096-byte stretch.
             // The file keeps its size and its header.
             f.seekp(4096 * 3 + 10);
             std::string junk(3000, '\x5a');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
        {"another program's database",
         [](const std::string& p) {
             // A sound database that even has a table called "settings", only with other columns.
             // Neither an integrity check nor a look at the table's name would turn it away; the
             // columns have to be looked at.
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE settings (name TEXT, colour TEXT)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        // A store once written always holds its table: emptied, the owner's settings are gone.
        {"emptied to nothing",
         [](const std::string& p) {
             // SQLite itself accepts a file of no bytes as a new, empty database, so the store has
             // to notice this case on its own.
             goodStore(p);
             resizeTo(p, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = storePath("damaged");
        c.make(path);
        // Taken before the store touches the file, to be compared with the file moved aside.
        std::string before = readBytes(path);

        Log::setQuiet(true);
        std::optional<UserDefaults::Damage> damage;
        {
            UserDefaults d(path);
            Log::setQuiet(false);
            // The line was logged by the constructor while the log was quiet, so quiet lines still
            // reach lastLine(). Nothing may be logged between the move and this check, or the last
            // line would be a different one.
            EXPECT_NE(Log::lastLine().find("moved to"), std::string::npos) << Log::lastLine();
            EXPECT_TRUE(d.allKeys().empty());
            // The replacement has to take writes at once, in the same object that found the
            // damage.
            d.setString("after", "works");
            EXPECT_FALSE(d.lastWriteFailed());
            // Copied out because d ends with this block, while the files are examined after it.
            damage = d.damage();
        }
        Log::setQuiet(false);

        auto aside = asideFiles(path);
        ASSERT_EQ(aside.size(), 1u);
        // The owner is told, with where the damaged store is.
        ASSERT_TRUE(damage.has_value());
        // Compared as text, so keptAt must be spelled with the same folder as the path given to
        // the store; asideFiles() builds its paths from that folder.
        EXPECT_EQ(damage->keptAt, aside[0].string());
        EXPECT_FALSE(damage->reason.empty());
        EXPECT_FALSE(UserDefaults(path).damage().has_value()) << "the fresh store is sound";
        // "<name>.corrupt-<yyyyMMdd-HHmmss>", holding exactly the bytes that were there.
        EXPECT_TRUE(matches(aside[0].filename().string(), "settings.sqlite.corrupt-99999999-999999")) << aside[0];
        EXPECT_TRUE(readBytes(aside[0].string()) == before) << "the damaged file was changed";
        EXPECT_EQ(UserDefaults(path).stringForKey("after"), "works");
    }
}

// No store at all is a first start, not damage; nor is a store made afresh and opened again.
TEST(UserDefaults, AFirstStoreIsNoDamageAndIsNeverLeftEmpty) {
    const std::string path = storePath("first");
    {
        UserDefaults d(path);
        EXPECT_FALSE(d.damage().has_value());
        // Made whole before it took its name: even unwritten, the file holds its table.
        EXPECT_GT(fs::file_size(path), 0u);
    }
    // The file has a table but no rows at this point. That must pass as sound, unlike the file cut
    // to zero bytes in the test above.
    EXPECT_FALSE(UserDefaults(path).damage().has_value());
    EXPECT_TRUE(asideFiles(path).empty());
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos)
            << e.path() << ": no half-made store is left beside it";
}

// Makes bad rows through sqlite3, since the store itself writes only whole encodings: "good"
// supplies real bytes to cut short, and "bad" is a row to overwrite.
TEST(UserDefaults, AnUnreadableRowLosesNothingElse) {
    // One row whose encoding is damaged is skipped; the rest of the store is served.
    std::string path = storePath("row");
    {
        UserDefaults d(path);
        d.setObject("good", Value(Array{Value("kept")}));
        d.setObject("bad", Value(Array{Value("lost")}));
    }
    // Every cut of a nested value's encoding, and a count that promises more than is there.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = 'good'", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    auto blob = static_cast<const char*>(sqlite3_column_blob(st, 0));
    // Copied while the statement is alive; the pointer from sqlite3_column_blob() is no longer
    // valid after sqlite3_finalize().
    std::string encoded(blob, static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    sqlite3_finalize(st);
    // Opens a transaction that also takes in the inserts below and ends at the COMMIT.
    sqlite3_exec(db, "BEGIN; UPDATE settings SET value = x'08ffffffff' WHERE key = 'bad'", nullptr, nullptr, nullptr);
    // Stops one short of the full length, since the whole encoding would be readable. An encoding
    // of 20 bytes would give "cut.0", with no bytes at all, up to "cut.19".
    for (std::size_t cut = 0; cut < encoded.size(); ++cut) {
        sqlite3_prepare_v2(db, "INSERT INTO settings (key, type, value) VALUES (?1, 7, ?2)", -1, &st, nullptr);
        std::string key = "cut." + std::to_string(cut);
        // SQLITE_TRANSIENT has SQLite take its own copy of the bytes during the call.
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, encoded.data(), static_cast<int>(cut), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    Log::setQuiet(true);
    UserDefaults d(path);
    Log::setQuiet(false);
    EXPECT_EQ(d.arrayForKey("good"), Array{Value("kept")});
    // Skipped rows are not listed either: neither "bad" nor any "cut.N" shows up as a key.
    EXPECT_EQ(d.allKeys(), std::vector<std::string>{"good"});
    // Bad rows are a smaller matter than a bad file, so the store must stay in place and not be
    // moved aside.
    EXPECT_TRUE(asideFiles(path).empty());
}

// Runs `body` in a child process (where a file-size limit and _exit() stay) and expects it to
// return no failure bits.
template <typename Body>
void expectChildPasses(Body body) {
    // A failed expectation inside the child would not reach the parent's test results, so the body
    // reports through its exit status, one bit per check: 10 means that checks 2 and 8 failed. An
    // exit status carries eight bits, so the bits must stay below 256.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        Log::setQuiet(true);
        // The body returns first, which destroys its store and other locals. _exit() then skips
        // the exit handlers and buffered output the child inherited from the test program.
        _exit(body());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Also fails when the alarm ends a stuck child, as that is death by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << "child died";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The disk refuses what would grow a file past 256 KiB (the file-size limit, as a full disk
// would) until lifted.
struct FileSizeLimit {
    // The limits found at the start, which lift() puts back. There is no destructor to do so:
    // without lift() the small limit lasts as long as the process, one reason to use this only in
    // a child.
    rlimit old{};
    FileSizeLimit() {
        // By default SIGXFSZ kills a process that writes past its limit. Ignored, it lets the
        // write fail with an error, which is what the store is meant to handle.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit tight = old;
        // Only the soft limit goes down. The hard one stays, because a process without privileges
        // could not raise it again and lift() would fail.
        tight.rlim_cur = 256 * 1024;
        setrlimit(RLIMIT_FSIZE, &tight);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &old); }
};

// A write that the disk refuses is logged and reported, the value is still served, nothing
// throws, and synchronize() writes it once the disk takes it again.
TEST(UserDefaults, AFailedWriteKeepsTheValueInMemoryAndIsRetried) {
    std::string path = storePath("full");
    expectChildPasses([&] {
        int failures = 0;
        UserDefaults d(path);
        // Written before the limit is set, so one value is on disk whatever happens later.
        d.setString("small", "fits");
        FileSizeLimit full;
        // 2 MiB against a limit of 256 KiB: eight times too much, wherever in the store's files
        // the value would go.
        Data big(2 * 1024 * 1024, 7);
        d.setObject("big", Value(big));
        if (!d.lastWriteFailed())
            failures |= 1;
        if (d.dataForKey("big") != big)
            failures |= 2;
        if (d.synchronize())
            failures |= 4; // still refused
        full.lift();
        if (!d.synchronize() || d.lastWriteFailed())
            failures |= 8;
        return failures;
    });
    // The parent never had the limit, and it opens the store only after the child has ended, so it
    // sees just what the child left on disk.
    UserDefaults d(path);
    EXPECT_EQ(d.dataForKey("big").size(), 2u * 1024u * 1024u);
    EXPECT_EQ(d.stringForKey("small"), "fits");
}

// Keys set with synchronize() go to the disk together; where the disk refuses one of them (the
// last written, after the others were taken), the others are kept all the same, and only the
// refused one waits in memory for the next synchronize().
TEST(UserDefaults, KeysSetTogetherAreKeptWhereTheDiskRefusesOneOfThem) {
    std::string path = storePath("together");
    // Reads the key names through a separate read-only connection, so it sees what is committed
    // and not what d holds in memory. If the file cannot be opened or the query prepared, the set
    // is empty.
    auto onDisk = [&path] {
        std::set<std::string> keys;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT key FROM settings", -1, &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW)
                keys.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
        }
        // Called after a failed open too, as SQLite may hand out a connection even then, and it
        // has to be released.
        sqlite3_close(db);
        return keys;
    };
    expectChildPasses([&] {
        int failures = 0;
        UserDefaults d(path);
        if (!d.synchronize({{"first", Value("one")}, {"second", Value(2.5)}, {"gone", Value("soon")}}))
            failures |= 1;
        if (onDisk() != std::set<std::string>{"first", "gone", "second"})
            failures |= 2;
        FileSizeLimit full;
        Data big(2 * 1024 * 1024, 7);
        // The call reports failure, yet d must answer with all three changes, the removal of
        // "gone" by an empty value included.
        if (d.synchronize({{"large", Value(big)}, {"first", Value("uno")}, {"gone", Value()}}) ||
            !d.lastWriteFailed() || d.dataForKey("large") != big || d.stringForKey("first") != "uno" ||
            d.objectForKey("gone"))
            failures |= 4;
        // onDisk() gives key names only, so that "first" now holds "uno" is checked in the
        // reopened store at the end.
        if (onDisk() != std::set<std::string>{"first", "second"})
            failures |= 8; // what the disk takes is kept, the refused value alone waits
        full.lift();
        if (!d.synchronize() || d.lastWriteFailed())
            failures |= 16;
        return failures;
    });
    UserDefaults d(path);
    EXPECT_EQ(d.dataForKey("large").size(), 2u * 1024u * 1024u);
    EXPECT_EQ(d.stringForKey("first"), "uno");
    EXPECT_EQ(d.doubleForKey("second"), 2.5);
    EXPECT_EQ(d.allKeys(), (std::vector<std::string>{"first", "large", "second"}));
}

TEST(UserDefaults, AStoreThatCannotBeMadeServesValuesFromMemory) {
    Log::setQuiet(true);
    // /proc is the Linux kernel's own file system and lets no one create folders in it, not even
    // root, so making the store fails whoever runs the test.
    UserDefaults d("/proc/self/no-such-folder/settings.sqlite");
    d.setString("kActivityInProgressLastState", "Monitoring Start");
    EXPECT_TRUE(d.lastWriteFailed());
    // With nowhere to write, another try fails as well, while the value stays readable below.
    EXPECT_FALSE(d.synchronize());
    Log::setQuiet(false);
    EXPECT_EQ(d.stringForKey("kActivityInProgressLastState"), "Monitoring Start");
    EXPECT_EQ(d.allKeys(), std::vector<std::string>{"kActivityInProgressLastState"});
}

TEST(UserDefaults, StandardStoreFollowsTheConfiguredPath) {
    const char* home = std::getenv("TESSIVON_HOME");
    // The path checks below are built on this variable, so the test stops at once if it is not
    // set.
    ASSERT_NE(home, nullptr);
    std::string saved = UserDefaults::standardPath();
    UserDefaults::setStandardPath("");
    EXPECT_EQ(UserDefaults::standardPath(), std::string(home) + "/settings/settings.sqlite");

    std::string xdg = testsupport::makeTempDir("xdg");
    // Copied before unsetenv(): the pointer from getenv() leads into the environment and need not
    // stay valid once that changes.
    std::string savedHome = home;
    unsetenv("TESSIVON_HOME");
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    // The folder differs by source: "tessivon" below XDG_CONFIG_HOME, but "settings" below
    // TESSIVON_HOME.
    EXPECT_EQ(UserDefaults::standardPath(), xdg + "/tessivon/settings.sqlite");
    setenv("TESSIVON_HOME", savedHome.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");

    // Folders are made as needed; a store handed out before stays usable.
    std::string first = testsupport::makeTempDir("std") + "/a/b/settings.sqlite";
    UserDefaults::setStandardPath(first);
    // Kept as a reference while the standard path moves on, so the store behind it must outlive
    // the change.
    UserDefaults& a = UserDefaults::standard();
    a.setString("where", "first");
    EXPECT_TRUE(fs::exists(first));
    std::string second = testsupport::makeTempDir("std") + "/settings.sqlite";
    UserDefaults::setStandardPath(second);
    UserDefaults& b = UserDefaults::standard();
    EXPECT_NE(&a, &b);
    EXPECT_EQ(b.path(), second);
    EXPECT_EQ(a.stringForKey("where"), "first");
    EXPECT_FALSE(b.hasKey("where"));
    UserDefaults::setStandardPath(first);
    // Going back to an earlier path gives the very same object, not a second one open on the same
    // file.
    EXPECT_EQ(&UserDefaults::standard(), &a);

    UserDefaults::setStandardPath(saved);
}

// Each thread writes keys of its own, so it can expect its value back at once whatever the others
// do. d is shared by reference, and the joins come before the block that destroys it ends.
TEST(UserDefaults, ConcurrentWritersAndReadersLoseNothing) {
    std::string path = storePath("threads");
    {
        UserDefaults d(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 20; ++i) {
                    std::string key = "t" + std::to_string(t) + "." + std::to_string(i);
                    d.setInteger(key, t * 100 + i);
                    EXPECT_EQ(d.integerForKey(key), t * 100 + i);
                    // The result is not used; the call lists the keys while other threads are
                    // adding some.
                    d.allKeys();
                }
            });
        for (auto& th : threads)
            th.join();
    }
    UserDefaults d(path);
    // Four threads of 20 keys each make 80; "t3.19" holds 3 * 100 + 19 = 319.
    EXPECT_EQ(d.allKeys().size(), 80u);
    EXPECT_EQ(d.integerForKey("t3.19"), 319);
}

namespace {

// Adds `rows` integer rows "unknown.N" = N to the store at `path`, in one transaction.
void addUnknownRows(const std::string& path, int rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Without one transaction around them, SQLite would commit each insert by itself, far too slow
    // for the 200000 rows asked for below.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO settings (key, type, value) VALUES (?1, 2, ?2)", -1, &st, nullptr);
    for (int i = 0; i < rows; ++i) {
        const std::string key = "unknown." + std::to_string(i);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, i);
        sqlite3_step(st);
        // A statement that has run must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

// A store swollen with rows the program never reads: its own settings read as before, any
// other row still when asked for (and goes when removed), and the log sums the rows up in one
// line instead of naming them one by one.
TEST(UserDefaults, AStoreOfVeryManyUnknownRowsIsReadWithoutListingThem) {
    const std::string path = storePath("swollen");
    {
        UserDefaults d(path);
        d.setInteger("WhistleFrequency", 2500);
        d.setString("orlwick.setting.EmailConfig_Host", "smtp.example.org");
    }
    addUnknownRows(path, 200000);

    // Held by shared pointers that the sink copies, so lines and mutex live as long as either the
    // test or the sink needs them. The mutex allows for lines that come from another thread.
    auto lines = std::make_shared<std::vector<std::string>>();
    auto m = std::make_shared<std::mutex>();
    Log::setSink([lines, m](const std::string& line) {
        std::lock_guard lock(*m);
        lines->push_back(line);
    });
    // The sink still gets every line the test looks for; quiet does not cut it off.
    Log::setQuiet(true);
    {
        UserDefaults d(path);
        EXPECT_EQ(d.integerForKey("WhistleFrequency"), 2500);
        EXPECT_EQ(d.stringForKey("orlwick.setting.EmailConfig_Host"), "smtp.example.org");
        // The rows run from 0 to 199999, so this is the last of them, and "unknown.200000" further
        // down is one that was never there.
        EXPECT_EQ(d.integerForKey("unknown.199999"), 199999);
        EXPECT_TRUE(d.hasKey("unknown.150000"));
        d.removeObject("unknown.150000");
        EXPECT_FALSE(d.hasKey("unknown.150000"));
        EXPECT_FALSE(d.objectForKey("unknown.200000"));

        std::size_t notListed = 0;
        // With more keys than the limit of 1000 the list comes back empty, not cut to the first
        // 1000, and all keys count as not listed: 200000 rows and 2 settings, less the one
        // removed, make 200001.
        EXPECT_TRUE(userDefaultsForLog(d, 1000, notListed).empty());
        EXPECT_EQ(notListed, 200001u);
    }
    // Opened while the sink is still set, so its log lines are collected and checked below too.
    EXPECT_FALSE(UserDefaults(path).hasKey("unknown.150000"));
    Log::setQuiet(false);
    Log::setSink(nullptr);

    std::lock_guard lock(*m);
    bool summed = false;
    for (const std::string& line : *lines) {
        EXPECT_EQ(line.find("unknown."), std::string::npos) << line;
        // One line with the total is enough: 200002 is the count at the first open after the rows
        // were added, before the removal.
        summed = summed || line.find("holds 200002 keys") != std::string::npos;
    }
    EXPECT_TRUE(summed);
}
