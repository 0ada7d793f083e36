// The inventory tells a session recorded from the packaged sample by what its status file holds,
// so that its row and its replay can mark it; any other session, and a status file it cannot
// read, are the owner's own.

#include "session/AdxFileSystemModel.h"

#include "SessionTestSupport.h"
#include "platform/PropertyList.h"
#include "session/AdxStatusObject.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace session;
using session_test::FolderHub;
using session_test::touch;

namespace {

std::string lineOf(std::int32_t type, std::vector<AdxStatusObject::Value> values) {
    AdxStatusObject o(type);
    o.setValueObjects(std::move(values));
    return o.toString();
}

} // namespace

TEST(PackagedSampleMark, TheInventoryReadsItFromTheSessionsStatusFile) {
    FolderHub hub;
    const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
    const std::string range = lineOf(AdxStatusObject::kAnalysisFrequencyRange,
                                     {AdxStatusObject::Value::int32(300), AdxStatusObject::Value::int32(3000)});
    struct Case {
        const char* base;
        std::optional<std::vector<std::string>> status; // the ".sob" lines; nullopt: none
        const char* raw;                                // or a file that is no list at all
        bool sample;
    } cases[] = {
        {"20240101-120000.000 (0-05)",
         std::vector<std::string>{range, lineOf(AdxStatusObject::kSessionInput,
                                                {AdxStatusObject::Value::textValue("packaged sample")})},
         nullptr, true},
        {"20240102-120000.000 (0-05)", std::vector<std::string>{range}, nullptr, false},
        {"20240103-120000.000 (0-05)", std::nullopt, nullptr, false},
        {"20240104-120000.000 (0-05)",
         std::vector<std::string>{lineOf(AdxStatusObject::kSessionInput,
                                         {AdxStatusObject::Value::textValue("a recording of the owner's")})},
         nullptr, false},
        {"20240105-120000.000 (0-05)", std::nullopt, "not a property list", false},
    };
    for (const auto& c : cases) {
        touch(recordings, std::string(c.base) + ".m4a");
        touch(summaries, std::string(c.base) + ".his");
        if (c.status) {
            ASSERT_TRUE(platform::writeStringArray(summaries + "/" + c.base + ".sob", *c.status));
        }
        if (c.raw) {
            touch(summaries, std::string(c.base) + ".sob", c.raw);
        }
    }
    AdxFileSystemModel model;
    model.analyzeStorageForRecordings();
    const auto details = model.recordingFilenamesAndPaths();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const auto it = details.find(c.base);
        ASSERT_NE(it, details.end());
        EXPECT_EQ(it->second.fromPackagedSample, c.sample);
    }
}
