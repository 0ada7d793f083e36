// Every file the program writes whole is on the disk once the writer says it is written: the
// content synced, renamed into place, and the folder synced. Judged by a copy of a loop disk's
// image taken as it stands right after each write (what a power cut at that moment leaves),
// checked as the start after the cut would: each file is there, whole.

#include "platform/FolderFiles.h"
#include "platform/FolderHandle.h"
#include "platform/PropertyList.h"
#include "platform/cloud/Container.h"
#include "platform/cloud/FileCoordinator.h"
#include "platform/ui/ImageEncoding.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/RecordingFileOperations.h"
#include "session/AdxLocationMonitoringManager.h"
#include "session/SessionFolders.h"

#include "support/LoopDisk.h"
#include "support/SharedDataFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so the check
// below asks whether the file exists before it reads. Binary mode keeps the bytes exact for the
// comparison.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Lays down the source files that some rows copy or move. It asks for no sync, so it must not
// stand in for a writer under test. The stream is a temporary, closed at the end of its statement,
// so the content has left the program's buffer before the row goes on.
void write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Makes the folder first, so a row can name one that is not yet on the disk, and hands the open
// handle over to the caller.
platform::FolderHandle folderAt(const std::string& path) {
    fs::create_directories(path);
    auto folder = platform::FolderHandle::openFollowingLinks(path);
    EXPECT_TRUE(folder) << path;
    return std::move(*folder);
}

// A content large enough to span many blocks.
std::string content(const std::string& seed) {
    // The same seed gives the same text, so a row can build its expected content and its written
    // content separately. Each line carries its own offset: "notes" gives "notes 0", "notes 8",
    // "notes 16", so a lost or shifted block shows up in the comparison.
    std::string text;
    // The size is tested before a line is added, so the text ends on a whole line, at or a little
    // past 200000 bytes.
    while (text.size() < 200000)
        text += seed + " " + std::to_string(text.size()) + "\n";
    return text;
}

} // namespace

TEST(WholeFilesPowerCut, EachFileIsOnTheDiskOnceItsWriterSaysItIsWritten) {
    testsupport::LoopDisk disk("whole-files");
    if (!disk.skipWhy().empty())
        GTEST_SKIP() << disk.skipWhy();
    const std::string on = disk.mountPoint();
    // Another disk, for the moves that cross two.
    const std::string elsewhere = testsupport::makeTempDir("other-disk");

    struct Row {
        const char* name;
        // Joined to the path of the copy when checked, not to the mount point, where the page
        // cache would show data that never reached the disk.
        std::string file; // relative to the disk: what must be there
        // Empty means that the row knows no exact bytes, and the file need only hold something.
        std::string content;
        // Called in the loop below, not while the rows are built, so what it captures by reference
        // must outlive that loop.
        std::function<bool()> write; // true when the writer says it is written
    };
    std::vector<Row> rows;
    rows.push_back({"a status array (.sob) of a session", "summaries/a.sob", "",
                    [&] {
                        fs::create_directories(on + "/summaries");
                        return platform::writeStringArray(on + "/summaries/a.sob", {"one", "two"});
                    }});
    rows.push_back({"a session's picture (.jpg) through its folder", "recordings/a.jpg", content("picture"), [&] {
                        return session::SessionFolders::writeFile(folderAt(on + "/recordings"), "a.jpg",
                                                                  content("picture"));
                    }});
    rows.push_back({"a file written whole through a held folder", "reports/report.txt", content("report"), [&] {
                        return platform::writeWholeFile(folderAt(on + "/reports"), "report.txt", content("report"),
                                                        0600, true);
                    }});
    rows.push_back({"the cloud's key-value store and documents", "cloud/doc.bin", content("document"), [&] {
                        std::error_code ec;
                        const std::string bytes = content("document");
                        return platform::cloud::FileCoordinator::writeAtomically(
                            on + "/cloud/doc.bin", platform::Data(bytes.begin(), bytes.end()), ec,
                            platform::cloud::FileCoordinator::Folders::Make);
                    }});
    // The expected text comes from the manager's own generator, with the same name and the same
    // empty track, so the row judges what reached the disk and not the format.
    rows.push_back({"a location track (.gpx) for an export", "summaries/walk.gpx",
                    session::AdxLocationMonitoringManager::gpxTrackText("walk", {}), [&] {
                        session::AdxLocationMonitoringManager manager;
                        return manager.createGPXTrackFile("walk", on + "/summaries/walk.gpx", {});
                    }});
    rows.push_back({"the cloud folder's identity", std::string("shared/") + platform::cloud::Container::kIdentityFileName,
                    "", [&] {
                        fs::create_directories(on + "/shared");
                        platform::cloud::Container container(on + "/shared");
                        const auto token = container.ubiquityIdentityToken();
                        // A token that starts with "folder:" counts as a failure here, as does no
                        // token at all.
                        return token && token->rfind("folder:", 0) != 0;
                    }});
    rows.push_back({"a recording copied (Copy to)", "Documents/copy.m4a", content("recording"), [&] {
                        write(on + "/recordings/kept.m4a", content("recording"));
                        fs::create_directories(on + "/Documents");
                        screens::recordings::RecordingFileOperations operations;
                        return operations.copyFile(on + "/recordings/kept.m4a", on + "/Documents/copy.m4a").ok;
                    }});
    // The source lies on another file system, where a plain rename cannot work, so the content
    // itself has to cross. The file checked is the one inside the moved folder.
    rows.push_back({"a folder moved onto the cloud's disk", "cloud/package/inside.bin", content("package"), [&] {
                        write(elsewhere + "/package/inside.bin", content("package"));
                        std::error_code ec;
                        fs::create_directories(on + "/cloud");
                        return platform::cloud::FileCoordinator::moveItem(elsewhere + "/package",
                                                                          on + "/cloud/package", ec);
                    }});
    // The colours vary with the position: pixel (300, 100) gets red 44, green 100 and blue 48.
    QImage capture(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < capture.height(); ++y)
        for (int x = 0; x < capture.width(); ++x)
            capture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    // The saved file must match this encoding byte for byte.
    const auto png = platform::ui::ImageEncoding::pngData(capture);
    rows.push_back({"the owner's saved screen capture", "Documents/capture.png", std::string(png.begin(), png.end()),
                    [&] {
                        // Documents lies in the data folder the program holds.
                        testsupport::SharedDataFolder held(on);
                        return screens::MonitorAndPlaybackVC::saveCaptureImage(capture, on + "/Documents",
                                                                               "capture.png");
                    }});
    rows.push_back({"a file set aside onto another disk", "Set Aside/recordings/notes.txt", content("notes"), [&] {
                        write(elsewhere + "/recordings/notes.txt", content("notes"));
                        const auto from = folderAt(elsewhere + "/recordings");
                        const auto into = folderAt(on + "/Set Aside/recordings");
                        return platform::moveFile(from, "notes.txt", into, "notes.txt");
                    }});

    // The copy must directly follow its own row's write: a later row's sync could push earlier
    // data out and hide a missing one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.write()) {
            ADD_FAILURE() << "the writer failed";
            continue;
        }
        std::string why;
        const std::string copy = disk.copyAsItStands(&why);
        // Without a copy nothing can be judged, so this ends the test, while a failed writer or a
        // missing file only ends its row.
        ASSERT_FALSE(copy.empty()) << why;
        const std::string file = copy + "/" + row.file;
        if (!fs::exists(file)) {
            ADD_FAILURE() << row.file << " is not on the disk";
            continue;
        }
        const std::string held = read(file);
        if (row.content.empty())
            EXPECT_FALSE(held.empty()) << row.file << " is empty on the disk";
        else
            EXPECT_EQ(held, row.content) << row.file << " is not whole on the disk";
    }
}
