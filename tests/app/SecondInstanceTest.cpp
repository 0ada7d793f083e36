// One data folder, one program: the real program started again on a data folder that a running
// one holds says which process holds it and ends before it touches the folder; once the holder
// has been killed outright, the next start on the folder works. Whatever is put at the lock
// file's name, the second start still ends; a start that cannot be sure it is alone says why
// and ends; and a file the program did not make is never changed.

#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include "app/DataFolderLock.h"
#include "app/Launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using testsupport::ChildProgram;

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(SecondInstance, ASecondHeadlessStartSaysWhoHoldsTheFolderAndEndsAndAKilledHolderBlocksNothing) {
    const std::string root = testsupport::makeTempDir("second-instance");
    const std::string data = root + "/data";
    const std::string sample = "file:" + app::Launcher::packagedSamplePath();
    const fs::path log = fs::path(data) / "Logs" / "tessivon.log";
    // The first plays the sample slowly: it runs long after the second has come and gone.
    ChildProgram first(TESSIVON_PROGRAM,
                       {"--data-dir", data, "--headless", "--monitor", "--audio-input", sample, "--speed", "0.05"},
                       root, "first");
    ASSERT_TRUE(first.waitUntil([&] {
        return ChildProgram::read(log).find("Monitoring started") != std::string::npos;
    })) << first.err();
    const std::string logBefore = ChildProgram::read(log);

    ChildProgram second(TESSIVON_PROGRAM,
                        {"--data-dir", data, "--headless", "--monitor", "--audio-input", sample, "--speed", "40"}, root,
                        "second");
    EXPECT_EQ(second.waitForExit(), 1) << second.err();
    EXPECT_NE(second.err().find("the data folder " + data + " is in use by process " + std::to_string(first.pid())),
              std::string::npos)
        << second.err();
    EXPECT_TRUE(first.running()) << "the first goes on";
    // The second started nothing there: not even its log.
    const std::string logAfter = ChildProgram::read(log);
    EXPECT_EQ(occurrences(logAfter, "$ Tessivon "), occurrences(logBefore, "$ Tessivon ")) << logAfter;
    EXPECT_EQ(logAfter.compare(0, logBefore.size(), logBefore), 0) << "the first's log is as it was";
    // Who holds the folder is the owner's business alone.
    struct stat st {};
    ASSERT_EQ(stat((fs::path(data) / app::DataFolderLock::kFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A holder killed outright leaves nothing that blocks the next start.
    first.killOutright();
    ChildProgram third(TESSIVON_PROGRAM,
                       {"--data-dir", data, "--headless", "--monitor", "--audio-input", sample, "--speed", "40"}, root,
                       "third");
    EXPECT_EQ(third.waitForExit(), 0) << third.err();
    EXPECT_NE(third.out().find("Monitoring session"), std::string::npos) << third.out() << third.err();
    EXPECT_EQ(third.err().find("in use"), std::string::npos) << third.err();
}

TEST(SecondInstance, LockFileReplacedWhileHeldStillKeepsASecondStartOutAndWhatItDidNotMakeIsLeftAsItWas) {
    const std::string root = testsupport::makeTempDir("second-instance-replaced");
    const std::string data = root + "/data";
    const std::string sample = "file:" + app::Launcher::packagedSamplePath();
    const fs::path log = fs::path(data) / "Logs" / "tessivon.log";
    const fs::path lock = fs::path(data) / app::DataFolderLock::kFileName;
    const fs::path notes = fs::path(root) / "notes.txt";
    const std::string notesText = "the owner's own notes\n";
    std::ofstream(notes) << notesText;
    const auto args = [&](const char* speed) {
        return std::vector<std::string>{"--data-dir",    data,   "--headless", "--monitor",
                                        "--audio-input", sample, "--speed",    speed};
    };
    ChildProgram first(TESSIVON_PROGRAM, args("0.05"), root, "first");
    ASSERT_TRUE(first.waitUntil([&] {
        return ChildProgram::read(log).find("Monitoring started") != std::string::npos;
    })) << first.err();

    struct Replacement {
        const char* what;
        std::function<void()> put;
    };
    const Replacement replacements[] = {
        {"deleted", [&] { fs::remove(lock); }},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
        {"a link to an outside file", [&] { fs::create_symlink(notes, lock); }},
        {"a hard link to an outside file", [&] { fs::create_hard_link(notes, lock); }},
        {"mode 000",
         [&] {
             std::ofstream(lock) << "pid 1\nhost elsewhere\nprogram /gone/tessivon\n";
             fs::permissions(lock, fs::perms::none);
         }},
    };
    int n = 0;
    for (const Replacement& r : replacements) {
        SCOPED_TRACE(r.what);
        fs::remove(lock);
        r.put();
        ChildProgram second(TESSIVON_PROGRAM, args("40"), root, "second-" + std::to_string(n++));
        EXPECT_EQ(second.waitForExit(), 1) << second.err();
        EXPECT_NE(second.err().find("the data folder " + data + " is in use by"), std::string::npos) << second.err();
        EXPECT_TRUE(first.running()) << "the first goes on";
        EXPECT_EQ(ChildProgram::read(notes.string()), notesText);
    }

    // With nobody on the folder, a folder where the lock file goes: the start says why and ends.
    first.killOutright();
    fs::remove(lock);
    fs::create_directory(lock);
    ChildProgram third(TESSIVON_PROGRAM, args("40"), root, "third");
    EXPECT_EQ(third.waitForExit(), 1) << third.err();
    EXPECT_NE(third.err().find("is taken by a folder the program did not make"), std::string::npos) << third.err();
    EXPECT_NE(third.err().find("does not start"), std::string::npos) << third.err();
    EXPECT_TRUE(fs::is_directory(lock));

    // A file of the owner's there instead: the next start runs, and leaves it as it was.
    fs::remove(lock);
    fs::create_hard_link(notes, lock);
    ChildProgram fourth(TESSIVON_PROGRAM, args("40"), root, "fourth");
    EXPECT_EQ(fourth.waitForExit(), 0) << fourth.err();
    EXPECT_NE(fourth.out().find("Monitoring session"), std::string::npos) << fourth.out() << fourth.err();
    EXPECT_EQ(ChildProgram::read(notes.string()), notesText);
    EXPECT_EQ(fs::hard_link_count(notes), 1u) << "the program's own lock file took the name";
}

} // namespace
