// A monitoring session asked for without a window on a machine where no microphone is heard (no
// capture source, no sound server) starts nothing: nothing is recorded into the owner's folder,
// what is missing is said, and the run fails. The packaged sample plays only where it is given
// as the input, and the session it makes is marked so in its status file and its summary.

#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include "app/Launcher.h"
#include "platform/PropertyList.h"
#include "session/AdxStatusObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ChildProgram;

namespace {

// Every file under `folder` with its size, by its path relative to it.
std::map<std::string, std::uintmax_t> filesUnder(const std::string& folder) {
    std::map<std::string, std::uintmax_t> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            out[fs::relative(it->path(), folder).string()] = it->file_size(ec);
    return out;
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome runProgram(const std::vector<std::string>& args, const std::string& root, const std::string& name) {
    ChildProgram child(TESSIVON_PROGRAM, args, root, name);
    Outcome run;
    if (child.pid() <= 0)
        return run;
    run.status = child.waitForExit();
    if (run.status < 0)
        child.killOutright();
    run.out = child.out();
    run.err = child.err();
    return run;
}

} // namespace

TEST(NoMicrophoneNoSession, MonitoringWithoutAMicrophoneStartsNothingAndSaysWhatIsMissing) {
    const std::string root = testsupport::makeTempDir("no-microphone");
    const std::string data = root + "/data";
    // A data folder the program has used before: its settings, its log, its folders.
    const Outcome first = runProgram({"--headless", "--data-dir", data}, root, "first");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(fs::is_directory(data));

    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"--headless --monitor", {"--headless", "--monitor"}},
        {"--monitor alone, no display", {"--monitor"}},
        {"--monitor with the output named", {"--headless", "--monitor", "--audio-output", "none"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--data-dir", data};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto before = filesUnder(data);
        const Outcome run = runProgram(args, root, "run-" + std::to_string(n++));
        EXPECT_NE(run.status, 0) << run.out << run.err;
        EXPECT_GT(run.status, 0) << "ended by a signal: " << run.status;
        // Nothing added to the data folder; only the log grows.
        const auto after = filesUnder(data);
        std::vector<std::string> added;
        for (const auto& [path, size] : after)
            if (!before.count(path))
                added.push_back(path);
        EXPECT_TRUE(added.empty()) << "added: " << testing::PrintToString(added);
        for (const auto& [path, size] : after)
            EXPECT_TRUE(fs::path(path).extension() != ".m4a") << path;
        // What is missing, and that nothing was started or recorded: said once.
        const std::string refused = "no monitoring session was started, and nothing was recorded";
        const std::string said = run.out + run.err;
        const auto at = said.find(refused);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(refused, at == std::string::npos ? 0 : at + 1), std::string::npos) << "said twice:\n" << said;
        EXPECT_NE(run.err.find("microphone"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--audio-input \"file:" + app::Launcher::packagedSamplePath() + "\""),
                  std::string::npos)
            << run.err;
        for (const char* never : {"is played in its place", "Monitoring session", "Monitoring started"})
            EXPECT_EQ((run.out + run.err).find(never), std::string::npos) << never << "\n" << run.out << run.err;
    }
}

// The sample given as the input (the README's trial) makes a session, marked as the sample's
// where the list and the replay read it (its status file) and in its summary.
TEST(NoMicrophoneNoSession, TheSampleGivenAsTheInputMakesASessionMarkedAsTheSamples) {
    const std::string root = testsupport::makeTempDir("sample-session");
    const std::string data = root + "/data";
    const Outcome run = runProgram({"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                "file:" + app::Launcher::packagedSamplePath(), "--speed", "40"},
                               root, "sample");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(session::AdxStatusObject::kPackagedSampleWords), std::string::npos) << run.out;
    std::vector<std::string> statusFiles;
    for (const auto& [path, size] : filesUnder(data))
        if (fs::path(path).extension() == ".sob")
            statusFiles.push_back(path);
    ASSERT_EQ(statusFiles.size(), 1u) << run.out;
    const auto lines = platform::readStringArray(data + "/" + statusFiles.front());
    ASSERT_TRUE(lines);
    std::vector<session::AdxStatusObject> objects;
    for (const auto& line : *lines)
        if (auto o = session::AdxStatusObject::createObjectFromString(line))
            objects.push_back(*o);
    EXPECT_TRUE(session::AdxStatusObject::holdsPackagedSampleInput(objects)) << testing::PrintToString(*lines);
}
