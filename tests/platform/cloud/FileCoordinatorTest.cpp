/*
 * Exercises file operations and cloud item queries on ordinary local files. Each test works in a
 * temporary folder of its own, prepares most files with plain streams, then calls the static
 * functions under test and checks the return value, the error code and what is left on disk.
 * Failures are expected as a false or empty result with the reason in the error_code, not as
 * exceptions. The item queries treat a file in the folder as fully downloaded and uploaded, so
 * only a missing file or an unsupported request fails.
 */
#include "platform/cloud/FileCoordinator.h"
#include "platform/cloud/UbiquitousItem.h"

#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace platform::cloud;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and replaces old contents. The stream is a temporary, so the text
// is flushed and the file closed before the function returns.
void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a text
// mismatch and not as an error of its own.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool runningAsRoot() {
    return geteuid() == 0;
}

} // namespace

TEST(FileCoordinator, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
    auto dir = testsupport::makeTempDir("coord");
    // Neither AppPrivate nor MonitorTrace exists yet; the first write has to make them.
    std::string target = dir + "/AppPrivate/MonitorTrace/a.jpg";
    std::error_code ec;
    ASSERT_TRUE(FileCoordinator::writeAtomically(target, Data{1, 2, 3}, ec)) << ec.message();
    // Shorter than the first write on purpose: if the old file were overwritten in place without
    // being cut, the 3 would still follow 4, 5.
    ASSERT_TRUE(FileCoordinator::writeAtomically(target, Data{4, 5}, ec)) << ec.message();
    auto back = FileCoordinator::readContents(target, ec);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Data{4, 5}));
    // directory_iterator lists names with a leading dot too, so a hidden temporary file would be
    // caught.
    for (const auto& e : fs::directory_iterator(fs::path(target).parent_path()))
        EXPECT_EQ(e.path().filename(), "a.jpg") << "stray file " << e.path();
}

// The cloud folder holds the owner's pictures and settings: what is written there is the
// owner's alone, whatever the process's umask.
TEST(FileCoordinator, AtomicWriteMakesOwnerOnlyFiles) {
    auto dir = testsupport::makeTempDir("coord-mode");
    // Under umask 022 a file created in the usual way gets 0666 less 022, that is 0644. The 0600
    // expected below can therefore come only from the writer itself.
    const mode_t before = ::umask(022);
    std::error_code ec;
    const std::string target = dir + "/AppPrivate/MonitorTrace/b.jpg";
    // The result is kept in a variable so that the umask is restored before the ASSERT, which
    // would leave the function on failure.
    const bool written = FileCoordinator::writeAtomically(target, Data{1, 2, 3}, ec);
    ::umask(before);
    ASSERT_TRUE(written) << ec.message();
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A bounded read takes a file up to the bound and refuses a larger one without reading it.
TEST(FileCoordinator, BoundedReadRefusesALargerFile) {
    auto dir = testsupport::makeTempDir("coord-bound");
    const std::string small = dir + "/small.jpg", huge = dir + "/huge.jpg";
    writeText(small, "0123456789");
    writeText(huge, "");
    fs::resize_file(huge, 1ull << 32); // sparse: four gigabytes that take no disk
    struct Case {
        const std::string* path;
        std::optional<std::size_t> bound;
        bool read;
    };
    // The small file has ten bytes, so a bound of 10 reads it and 9 refuses it: the bound is
    // inclusive. No bound means no limit. For the huge file the bound is 8 MiB against 4 GiB.
    const Case cases[] = {
        {&small, std::nullopt, true}, {&small, 10, true}, {&small, 9, false}, {&huge, 8u << 20, false},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        const auto bytes = FileCoordinator::readContents(*c.path, ec, c.bound);
        EXPECT_EQ(bytes.has_value(), c.read) << *c.path << " " << c.bound.value_or(0);
        if (!c.read) {
            EXPECT_EQ(ec, std::errc::file_too_large);
        }
    }
}

TEST(FileCoordinator, FailedWriteIntoReadOnlyFolderKeepsTheOldFile) {
    // Root is not held back by permission bits, so the write would succeed and the test would
    // prove nothing.
    if (runningAsRoot())
        GTEST_SKIP() << "root writes into read-only folders";
    auto dir = testsupport::makeTempDir("coord-ro");
    std::string target = dir + "/kept.jpg";
    writeText(target, "old");
    ::chmod(dir.c_str(), 0555);
    std::error_code ec;
    // kept.jpg itself is still writable, so writing straight into it would work. The refusal comes
    // from the folder, where a replacement file cannot be created, and that is what keeps the old
    // contents whole.
    EXPECT_FALSE(FileCoordinator::writeAtomically(target, Data{9, 9, 9}, ec));
    EXPECT_EQ(ec.value(), EACCES);
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(readText(target), "old");
}

TEST(FileCoordinator, MovesAndCopiesNeverReplaceAnExistingTarget) {
    auto dir = testsupport::makeTempDir("coord-move");
    struct Case {
        const char* what;
        bool copy;
        bool targetExists;
        bool ok;
        int error;
    };
    const Case cases[] = {
        {"move to a free name", false, false, true, 0},
        {"move onto a taken name", false, true, false, EEXIST},
        {"copy to a free name", true, false, true, 0},
        {"copy onto a taken name", true, true, false, EEXIST},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string from = dir + "/src" + std::to_string(n) + ".m4a";
        // The counter goes up only here, so source and target share a number (src0 with dst0) and
        // no case meets files left by an earlier one.
        std::string to = dir + "/sub/dst" + std::to_string(n++) + ".m4a";
        writeText(from, "recording");
        if (c.targetExists)
            writeText(to, "other recording");
        else
            fs::create_directories(fs::path(to).parent_path());
        std::error_code ec;
        bool ok = c.copy ? FileCoordinator::copyItem(from, to, ec) : FileCoordinator::moveItem(from, to, ec);
        EXPECT_EQ(ok, c.ok);
        // ec is new for each case, so the 0 expected on success is not hidden by the error of the
        // case before.
        EXPECT_EQ(ec.value(), c.error);
        EXPECT_EQ(readText(to), c.targetExists ? "other recording" : "recording");
        // The source survives everything but a successful move.
        EXPECT_EQ(fs::exists(from), !(c.ok && !c.copy));
    }
    std::error_code ec;
    // Removing a file that is not there is reported as ENOENT, not taken as already done.
    EXPECT_FALSE(FileCoordinator::removeItem(dir + "/missing.jpg", ec));
    EXPECT_EQ(ec.value(), ENOENT);
}

TEST(UbiquitousItem, ExistingFilesAreCurrentAndMissingOnesCannotBeRead) {
    auto dir = testsupport::makeTempDir("item");
    // The space and the # are there for the URL check further down, where they must become %20 and
    // %23 while the slashes stay.
    std::string file = dir + "/a b#c.jpg";
    writeText(file, "x");
    std::error_code ec;
    EXPECT_EQ(UbiquitousItem::downloadingStatus(file, ec), DownloadingStatus::Current);
    EXPECT_EQ(UbiquitousItem::isUploaded(file, ec), true);
    EXPECT_EQ(UbiquitousItem::isDownloading(file, ec), false);
    auto created = UbiquitousItem::creationDate(file, ec);
    ASSERT_TRUE(created);
    EXPECT_NEAR(created->timeIntervalSince1970(), static_cast<double>(::time(nullptr)), 60.0);

    EXPECT_FALSE(UbiquitousItem::downloadingStatus(dir + "/gone.jpg", ec));
    EXPECT_EQ(ec.value(), ENOENT);
    EXPECT_FALSE(UbiquitousItem::creationDate(dir + "/gone.jpg", ec));

    // Eviction keeps the only copy.
    EXPECT_TRUE(UbiquitousItem::evict(file, ec));
    EXPECT_TRUE(fs::exists(file));

    // Starts with a date in it, so that finding it empty afterwards shows the call cleared it: the
    // link has no expiry.
    std::optional<Date> validTo = Date{};
    auto url = UbiquitousItem::publishingURL(file, false, &validTo, ec);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "file://" + dir + "/a%20b%23c.jpg");
    EXPECT_FALSE(validTo);
    // With true as the second argument the request is refused as unsupported; a file URL is given
    // only for false.
    EXPECT_FALSE(UbiquitousItem::publishingURL(file, true, &validTo, ec));
    EXPECT_EQ(ec.value(), EOPNOTSUPP);
}
