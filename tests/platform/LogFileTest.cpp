// The log's file: the lines written, owner-only whatever the file was before, rotated when full
// (the oldest beyond the kept number goes), and the terminal silenced only while asked.

#include "platform/Log.h"
#include "platform/LogFile.h"
#include "support/FileContents.h"
#include "support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::textOf;
using platform::Log;
using platform::LogFile;

namespace {

unsigned mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Closes the file however the test ends: later tests log to the terminal only.
struct Closed {
    ~Closed() { LogFile::close(); }
};

} // namespace

TEST(LogFile, LinesGoToAnOwnerOnlyFileInAFolderMadeForIt) {
    Closed closed;
    const std::string dir = testsupport::makeTempDir("log") + "/Logs";
    const std::string path = dir + "/tessivon.log";
    // An older file that others could read is made owner-only.
    fs::create_directories(dir);
    std::ofstream(path) << "older line\n";
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(LogFile::open(path), std::nullopt);
    EXPECT_EQ(LogFile::path(), path);
    ADX_LOG("the mail server %s answered", "smtp.example.org");
    EXPECT_TRUE(LogFile::flush(std::chrono::minutes(1)));
    const std::string text = textOf(path);
    EXPECT_EQ(text.rfind("older line\n", 0), 0u) << "appended, not replaced";
    EXPECT_NE(text.find("line "), std::string::npos);
    EXPECT_NE(text.find(" $ the mail server smtp.example.org answered\n"), std::string::npos) << text;
    EXPECT_EQ(mode(path), 0600u);

    LogFile::close();
    ADX_LOG("after closing");
    EXPECT_EQ(textOf(path).find("after closing"), std::string::npos);
    EXPECT_EQ(LogFile::path(), "");

    // A folder made for the log is the owner's alone too.
    const std::string fresh = testsupport::makeTempDir("log") + "/new/Logs/tessivon.log";
    ASSERT_EQ(LogFile::open(fresh), std::nullopt);
    EXPECT_EQ(mode(fs::path(fresh).parent_path().string()), 0700u);
    EXPECT_EQ(mode(fresh), 0600u);
}

TEST(LogFile, AFullFileIsRotatedAndOnlyTheKeptOnesStay) {
    Closed closed;
    const std::string path = testsupport::makeTempDir("log") + "/tessivon.log";
    ASSERT_EQ(LogFile::open(path, 1000, 2), std::nullopt);
    const std::string line(99, 'x'); // 100 bytes with its end
    for (int i = 0; i < 45; ++i)
        LogFile::append(line);
    EXPECT_TRUE(LogFile::flush(std::chrono::minutes(1)));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path + ".1"));
    EXPECT_TRUE(fs::exists(path + ".2"));
    EXPECT_FALSE(fs::exists(path + ".3")) << "only two old files are kept";
    for (const std::string& p : {path, path + ".1", path + ".2"}) {
        EXPECT_LE(fs::file_size(p), 1000u) << p;
        EXPECT_EQ(mode(p), 0600u) << p;
    }
    // 45 lines of 10 a file: the newest holds the last 5.
    EXPECT_EQ(fs::file_size(path), 500u);

    // Opening a file already past its limit starts a new one.
    LogFile::close();
    std::ofstream(path, std::ios::app) << std::string(600, 'y');
    ASSERT_EQ(LogFile::open(path, 1000, 2), std::nullopt);
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(LogFile, AFileThatCannotBeMadeSaysWhy) {
    Closed closed;
    const std::string parent = testsupport::makeTempDir("log");
    std::ofstream(parent + "/a-file") << "x";
    const auto why = LogFile::open(parent + "/a-file/Logs/tessivon.log");
    ASSERT_TRUE(why.has_value());
    EXPECT_FALSE(why->empty());
    EXPECT_EQ(LogFile::path(), "");
    LogFile::append("goes nowhere"); // and does not fail
}

// A link planted where the log's file goes is refused, not followed: its target is neither
// written, nor made, nor has its mode changed, and the lines stay off every file.
TEST(LogFile, ASymbolicLinkInThePlaceOfTheFileIsNotFollowed) {
    for (const bool targetExists : {true, false}) {
        Closed closed;
        const std::string dir = testsupport::makeTempDir("log");
        const std::string target = dir + "/elsewhere.txt";
        if (targetExists) {
            std::ofstream(target) << "someone else's file\n";
            ::chmod(target.c_str(), 0644);
        }
        const std::string path = dir + "/tessivon.log";
        fs::create_symlink(target, path);
        const auto why = LogFile::open(path);
        ASSERT_TRUE(why.has_value()) << targetExists;
        EXPECT_NE(why->find("symbolic link"), std::string::npos) << *why;
        EXPECT_EQ(LogFile::path(), "");
        ADX_LOG("a line for no file");
        EXPECT_EQ(fs::exists(target), targetExists);
        if (targetExists) {
            EXPECT_EQ(textOf(target), "someone else's file\n");
            EXPECT_EQ(mode(target), 0644u);
        }
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
    }
}

// A log file whose disk stops answering (frozen, spun down) held up every thread that logged,
// the window's and the engine's among them, for as long as the disk did not answer. The lines
// wait in memory instead, the threads go on, and the lines reach the file in order once the
// disk answers; what did not fit in the bounded wait is counted there.
TEST(LogFile, ADiskThatDoesNotAnswerHoldsUpNoThreadThatLogs) {
    Closed closed;
    const std::string path = testsupport::makeTempDir("log") + "/tessivon.log";
    ASSERT_EQ(LogFile::open(path), std::nullopt);
    LogFile::append("before the stall");
    EXPECT_TRUE(LogFile::flush(std::chrono::minutes(1)));
    // Held inside the write, where a caller that wrote the file itself would be held: the writer
    // is in its write before the burst, so that what waits is bounded by the log alone, whenever
    // a busy machine lets the writer run.
    LogFile::holdForTesting(true);
    LogFile::append("the line held in its write");
    ASSERT_TRUE(LogFile::waitForAHeldWriteForTesting(std::chrono::minutes(1)));
    // Two megabytes of lines: more than the log keeps waiting for its disk. Logged by a thread
    // of its own, so that a caller held by the disk fails the test instead of hanging it.
    const std::string filler(199, 'x');
    auto logged = std::async(std::launch::async, [&filler] {
        for (int i = 0; i < 10000; ++i)
            LogFile::append("line " + std::to_string(i) + " " + filler);
    });
    // Released before the thread is waited for, however the test ends.
    struct Release {
        ~Release() { LogFile::holdForTesting(false); }
    } release;
    ASSERT_EQ(logged.wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "a caller waited for a disk that does not answer";
    EXPECT_GT(LogFile::linesWaiting(), 0u);
    EXPECT_FALSE(LogFile::flush(std::chrono::milliseconds(10))) << "the disk has not answered";
    EXPECT_EQ(textOf(path), "before the stall\n") << "nothing reaches a disk that does not answer";
    LogFile::holdForTesting(false);
    LogFile::close(); // writes what waits
    const std::string text = textOf(path);
    EXPECT_EQ(text.rfind("before the stall\nthe line held in its write\nline 0 ", 0), 0u);
    const auto dropped = text.find(" lines of the log were not kept: its disk did not take them in time\n");
    ASSERT_NE(dropped, std::string::npos) << "the lines that did not fit are counted";
    EXPECT_LT(text.find("line 4000 "), dropped) << "the lines kept come first, in order";
    EXPECT_EQ(text.find("line 9999 "), std::string::npos);
}

// The program's end closed the log by joining its writer: with the log's disk not answering
// (the writer inside its write) the program never ended. The close waits a bounded time, says
// how many lines it could not write, and leaves the writer to its write; the next open starts
// afresh, and the writer left behind finishes its own file once the disk answers.
TEST(LogFile, ACloseDoesNotWaitForADiskThatDoesNotAnswer) {
    Closed closed;
    const std::string folder = testsupport::makeTempDir("log");
    ASSERT_EQ(LogFile::open(folder + "/held.log"), std::nullopt);
    LogFile::append("before the stall");
    EXPECT_TRUE(LogFile::flush(std::chrono::minutes(1)));
    LogFile::holdForTesting(true);
    LogFile::append("held by the disk");
    LogFile::append("also held");
    // A flush makes the writer take the lines into its write, where the disk holds it.
    EXPECT_FALSE(LogFile::flush(std::chrono::milliseconds(50)));
    auto closing = std::async(std::launch::async, [] { return LogFile::close(std::chrono::milliseconds(100)); });
    // Released before the close is waited for, however the test ends.
    struct Release {
        ~Release() { LogFile::holdForTesting(false); }
    } release;
    // Far past the close's own bound: a close still waiting then waits for the disk.
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the close waited for the disk";
    const auto lost = closing.get();
    ASSERT_TRUE(lost.has_value());
    // The two lines are inside the write the disk holds: not lost, unless that write is.
    EXPECT_NE(lost->find("the log's last 2 lines were being written to " + folder + "/held.log"), std::string::npos)
        << *lost;
    EXPECT_EQ(lost->find("could not be written"), std::string::npos) << *lost;
    EXPECT_TRUE(LogFile::writerLeftBehind());
    EXPECT_TRUE(LogFile::writeHeldUp());

    // A new file has a writer of its own; it too waits for the disk held.
    ASSERT_EQ(LogFile::open(folder + "/next.log"), std::nullopt);
    LogFile::append("the next file");
    LogFile::holdForTesting(false);
    EXPECT_TRUE(LogFile::flush(std::chrono::minutes(1)));
    EXPECT_EQ(textOf(folder + "/next.log"), "the next file\n");
}

// A close that could not wait said the log's last lines could not be written; its writer, back
// from its write once the disk answered, wrote them all the same. The lines it says are lost
// never reach the file; those inside the write the disk held are said as such, and land.
TEST(LogFile, LinesACloseSaysLostAreNeverWrittenLater) {
    Closed closed;
    const std::string folder = testsupport::makeTempDir("log");
    ASSERT_EQ(LogFile::open(folder + "/held.log"), std::nullopt);
    LogFile::holdForTesting(true);
    struct Release {
        ~Release() { LogFile::holdForTesting(false); }
    } release;
    LogFile::append("inside the held write");
    EXPECT_FALSE(LogFile::flush(std::chrono::milliseconds(50)));
    ASSERT_TRUE(LogFile::waitForAHeldWriteForTesting(std::chrono::seconds(30)));
    LogFile::append("behind the held write 1");
    LogFile::append("behind the held write 2");
    const auto lost = LogFile::close(std::chrono::milliseconds(100));
    ASSERT_TRUE(lost.has_value());
    EXPECT_NE(lost->find("the log's last 2 lines could not be written to " + folder + "/held.log"), std::string::npos)
        << *lost;
    EXPECT_NE(lost->find("the 1 line before them was being written"), std::string::npos) << *lost;

    // The disk answers: the writer comes back from its write, and ends.
    LogFile::holdForTesting(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LogFile::writerLeftBehind() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(LogFile::writerLeftBehind()) << "the writer did not end once its disk answered";
    const std::string text = textOf(folder + "/held.log");
    EXPECT_NE(text.find("inside the held write\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("behind the held write"), std::string::npos) << text;
}

// A log on a disk that refused its writes (full) stayed empty, and nothing said so. The first
// refused write is said once, in words, to the reporter the program gives (its terminal) and to
// whoever asks afterwards (the session's end line).
TEST(LogFile, AWriteTheDiskRefusesIsSaidOnce) {
    Closed closed;
    const std::string path = testsupport::makeTempDir("log") + "/full.log";
    ASSERT_EQ(LogFile::open(path), std::nullopt);
    std::mutex m;
    std::vector<std::string> said;
    LogFile::setFailureReporter([&](const std::string& words) {
        std::lock_guard lock(m);
        said.push_back(words);
    });
    struct Reporter {
        ~Reporter() { LogFile::setFailureReporter(nullptr); }
    } reporter;
    EXPECT_EQ(LogFile::failure(), std::nullopt);
    {
        // A file that may not grow past 64 bytes refuses the rest, as a full disk does.
        struct sigaction ignore {}, old {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old);
        rlimit was{};
        getrlimit(RLIMIT_FSIZE, &was);
        rlimit small = was;
        small.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int i = 0; i < 3; ++i) {
            LogFile::append(std::string(100, static_cast<char>('a' + i)));
            LogFile::flush(std::chrono::minutes(1));
        }
        setrlimit(RLIMIT_FSIZE, &was);
        sigaction(SIGXFSZ, &old, nullptr);
    }
    const auto failure = LogFile::failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("the log could not be written to " + path), std::string::npos) << *failure;
    std::lock_guard lock(m);
    ASSERT_EQ(said.size(), 1u) << "said once";
    EXPECT_EQ(said.front(), *failure);
}
