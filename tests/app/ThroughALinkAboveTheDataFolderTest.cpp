// The path the owner gives for the data folder is the owner's choice and is followed, links and
// all, once at the start: the data folder itself a link, a folder above it a link (a second disk
// named through a link), a home reached through a link. The real program starts on each, with a
// settings store already there and with none, uses the store, and a setting made in one run is
// there in the next; the store is where the link leads, and nothing is said about it.

#include "support/ChildProgram.h"
#include "support/TestSupport.h"
#include "support/ToneRecording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::ChildProgram;

struct Layout {
    std::vector<std::string> args;        // --data-dir, when the row names one
    std::vector<std::string> environment; // HOME, when the row moves it
    fs::path realStore;                   // where the store lies, by its real path
    fs::path realLog;                     // where the log lies, by its real path
};

struct Case {
    const char* name;
    // Makes the folders under `root`: `throughLink` the layout named through the link, `real`
    // the same by its real path.
    void (*make)(const fs::path& root, Layout& throughLink, Layout& real);
};

void dataFolderItselfALink(const fs::path& root, Layout& link, Layout& real) {
    fs::create_directories(root / "real-data");
    fs::create_directory_symlink(root / "real-data", root / "data");
    link.args = {"--data-dir", (root / "data").string()};
    real.args = {"--data-dir", (root / "real-data").string()};
    link.realStore = real.realStore = root / "real-data" / "settings" / "settings.sqlite";
    link.realLog = real.realLog = root / "real-data" / "Logs" / "tessivon.log";
}

void folderAboveALink(const fs::path& root, Layout& link, Layout& real) {
    fs::create_directories(root / "second-disk");
    fs::create_directory_symlink(root / "second-disk", root / "disk");
    link.args = {"--data-dir", (root / "disk" / "tessivon").string()};
    real.args = {"--data-dir", (root / "second-disk" / "tessivon").string()};
    link.realStore = real.realStore = root / "second-disk" / "tessivon" / "settings" / "settings.sqlite";
    link.realLog = real.realLog = root / "second-disk" / "tessivon" / "Logs" / "tessivon.log";
}

void homeThroughALink(const fs::path& root, Layout& link, Layout& real) {
    fs::create_directories(root / "real-home");
    fs::create_directory_symlink(root / "real-home", root / "home");
    // The default data folder and settings folder, both below the home.
    link.environment = {"HOME=" + (root / "home").string()};
    real.environment = {"HOME=" + (root / "real-home").string()};
    link.realStore = real.realStore = root / "real-home" / ".config" / "tessivon" / "settings.sqlite";
    link.realLog = real.realLog = root / "real-home" / ".local" / "share" / "tessivon" / "Logs" / "tessivon.log";
}

struct Finished {
    int status;
    std::string out, err;
};

// Seconds of the recording each run monitors: the run opens the store, takes the settings and
// ends by itself; the session's own length is no matter here.
constexpr double kInputSeconds = 3.0;

// One short monitoring session of a recording made for the run, headless, on the layout. How
// the session itself ends (too short to keep, or an instrumented build past the memory guard)
// is no matter here: that it ran on the store is.
Finished runOn(const fs::path& root, const Layout& layout, const std::string& name, std::vector<std::string> extra) {
    const fs::path input = root / "room.m4a";
    if (!fs::exists(input)) {
        EXPECT_TRUE(testsupport::writeToneRecording(input.string(), 440.0, kInputSeconds));
    }
    std::vector<std::string> argv = {TESSIVON_PROGRAM, "--headless", "--monitor", "--audio-input",
                                     "file:" + input.string(), "--speed", "40"};
    argv.insert(argv.end(), layout.args.begin(), layout.args.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> environment = {"HOME=" + root.string(), "JACK_NO_START_SERVER=1",
                                            "ASAN_OPTIONS=detect_leaks=0",
                                            "PULSE_SERVER=unix:" + root.string() + "/no-sound-server"};
    // A row's own home stands in for the test's.
    for (const std::string& e : layout.environment)
        environment[0] = e;
    ChildProgram child(ChildProgram::Launch{
        argv,
        environment,
        {"DISPLAY", "WAYLAND_DISPLAY", "TESSIVON_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
         "XDG_CACHE_HOME", "TESSIVON_DOCUMENTS"},
        (root / (name + ".stdout")).string(),
        (root / (name + ".stderr")).string()});
    const int status = child.waitForExit();
    return {status, child.out(), child.err()};
}

} // namespace

TEST(ThroughALinkAboveTheDataFolder, TheProgramStartsOnTheStoreAndASettingMadeInOneRunIsThereInTheNext) {
    const Case cases[] = {
        {"the data folder itself a link", &dataFolderItselfALink},
        {"a folder above the data folder a link", &folderAboveALink},
        {"the home through a link (the default data folder)", &homeThroughALink},
    };
    for (const Case& c : cases) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", with a store already there" : ", with a fresh store"));
            const fs::path root = testsupport::makeTempDir("link-above-data");
            Layout link, real;
            c.make(root, link, real);
            if (existing) {
                // The owner's store, made by a run on the folder's real path.
                const Finished first = runOn(root, real, "by-real-path", {});
                ASSERT_NE(first.out.find("Monitoring session"), std::string::npos) << first.out << first.err;
                ASSERT_TRUE(fs::is_regular_file(real.realStore)) << real.realStore;
            }

            const fs::path cloud = root / "cloud";
            fs::create_directories(cloud);
            const Finished made = runOn(root, link, "feed-on", {"--feed", "on"});
            EXPECT_NE(made.out.find("Monitoring session"), std::string::npos) << made.out << made.err;
            EXPECT_EQ(made.err.find("settings"), std::string::npos) << made.err;

            // The next run finds the setting the last one made.
            const Finished next = runOn(root, link, "next", {"--cloud-dir", cloud.string()});
            EXPECT_NE(next.out.find("Monitoring session"), std::string::npos) << next.out << next.err;
            EXPECT_NE(next.out.find("the snapshot feed to the viewer is on, through " + cloud.string()),
                      std::string::npos)
                << next.out << next.err;
            EXPECT_EQ(next.err.find("settings"), std::string::npos) << next.err;

            // The store is the one where the link leads, and it was never kept in memory only.
            EXPECT_TRUE(fs::is_regular_file(real.realStore)) << real.realStore;
            const std::string log = ChildProgram::read(real.realLog.string());
            EXPECT_EQ(log.find("kept in memory only"), std::string::npos) << log;
            EXPECT_EQ(log.find("cannot be made"), std::string::npos) << log;
        }
    }
}
