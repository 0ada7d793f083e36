// The log's rotation through the durable layer: a rotation that cannot be made (the oldest file
// cannot go, a rename is refused) loses no file of the log and is said in it; one whose new names
// cannot be made durable is said too. The rotation used to rename over whatever was in the way,
// so that a file that could not move was replaced by the one behind it, and said nothing.

#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "platform/LogFile.h"
#include "support/DurableSteps.h"
#include "support/FileContents.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using testsupport::textOf;
using platform::DurableStep;
using platform::LogFile;
using testsupport::DurableSteps;

namespace {

// Everything the log's files hold, the oldest first.
std::string allOf(const std::string& path) {
    return textOf(path + ".2") + textOf(path + ".1") + textOf(path);
}

std::size_t count(const std::string& text, const std::string& words) {
    std::size_t n = 0;
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
        ++n;
    return n;
}

struct Closed {
    ~Closed() { LogFile::close(); }
};

} // namespace

TEST(LogRotation, ARotationThatCannotBeMadeLosesNothingAndIsSaid) {
    constexpr std::uint64_t kLimit = 1000;
    enum class Said { Nothing, NotRotated, NotDurable };
    struct Case {
        const char* what;
        bool oldestIsAFolder; // the name the oldest file goes to is a folder that cannot go
        std::function<void(DurableSteps&, const std::string& folder, const std::string& path)> fault;
        Said said;
    };
    const auto none = [](DurableSteps&, const std::string&, const std::string&) {};
    const Case cases[] = {
        {"nothing in the way", false, none, Said::Nothing},
        {"the oldest cannot go", true, none, Said::NotRotated},
        {"the file's own rename is refused", false,
         [](DurableSteps& steps, const std::string&, const std::string& path) {
             steps.fail({DurableStep::Rename, testsupport::pathIs(path + ".1"), {}, -1, {}});
         },
         Said::NotRotated},
        {"the new names cannot be made durable", false,
         [](DurableSteps& steps, const std::string& folder, const std::string&) {
             steps.fail({DurableStep::SyncFolder, testsupport::pathIs(folder), {}, 1, {}});
         },
         Said::NotDurable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Closed closed;
        const std::string folder = fs::canonical(testsupport::makeTempDir("log-rotation")).string();
        const std::string path = folder + "/tessivon.log";
        std::ofstream(path + ".1") << "the older lines\n";
        std::ofstream(path + ".2") << "the oldest lines\n";
        if (c.oldestIsAFolder) {
            // With two kept, the oldest goes first: what cannot go stops the rotation there.
            fs::remove(path + ".2");
            fs::create_directories(path + ".2/inside");
        }
        DurableSteps steps;
        c.fault(steps, folder, path);
        ASSERT_EQ(LogFile::open(path, kLimit, 2), std::nullopt);
        // Three limits' worth of numbered lines: the rotation comes while the log runs.
        for (int i = 0; i < 30; ++i)
            LogFile::append("line " + std::to_string(i) + " " + std::string(80, 'x'));
        ASSERT_TRUE(LogFile::flush(std::chrono::minutes(1)));
        ASSERT_TRUE(LogFile::flush(std::chrono::minutes(1))); // and what the rotation said of itself
        const std::string all = allOf(path);

        // Nothing of the log is lost that a rotation would keep: a rotation not made keeps every
        // line in the file that goes on, and the files behind it.
        if (c.said == Said::NotRotated) {
            for (int i = 0; i < 30; ++i)
                EXPECT_NE(textOf(path).find("line " + std::to_string(i) + " "), std::string::npos) << i;
        } else {
            EXPECT_EQ(all.find("the oldest lines"), std::string::npos) << "the oldest file did not go";
            for (int i = 20; i < 30; ++i)
                EXPECT_NE(all.find("line " + std::to_string(i) + " "), std::string::npos) << i;
        }
        if (c.oldestIsAFolder) {
            EXPECT_NE(textOf(path + ".1").find("the older lines"), std::string::npos) << "a file of the log was lost";
            EXPECT_TRUE(fs::exists(path + ".2/inside")) << "what was in the way was removed";
        }

        // Said in the log itself, and not at every line.
        const std::size_t notRotated = count(all, "The log could not be rotated");
        const std::size_t notDurable = count(all, "The log was rotated, but not durably");
        EXPECT_EQ(notRotated > 0, c.said == Said::NotRotated) << all;
        EXPECT_EQ(notDurable > 0, c.said == Said::NotDurable) << all;
        EXPECT_LT(notRotated, 10u) << "a rotation that cannot be made is tried at every line";
        LogFile::close();
    }
}
