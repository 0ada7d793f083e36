/*
 * Checks how files in a container folder are found, both by a one-off scan and by a live query.
 * The scan returns its list directly, filtered by scope and extension. The live query first
 * gathers, reports FinishGathering, and then reports Update as files come and go. Its events
 * arrive on the main queue, so the tests must keep the run loop turning while they wait; a plain
 * sleep would hold back the very events they wait for.
 */
#include "platform/cloud/MetadataQuery.h"

#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace platform;
using namespace platform::cloud;
using platform::dispatch::RunLoop;
namespace fs = std::filesystem;

namespace {

void touch(const std::string& path, const std::string& text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Strips the temporary root so that results can be compared with fixed lists. The order is kept,
// so these comparisons check the sorting too.
std::vector<std::string> names(const std::vector<MetadataItem>& items, const std::string& root) {
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(fs::path(i.path).lexically_relative(root).string());
    return out;
}

using Scope = MetadataQuery::Scope;
// Written in lower case and without dots, yet PIC.JPG must match: the comparison ignores case.
// Passing nullopt instead turns the filter off.
const std::optional<std::vector<std::string>> kExtensions = std::vector<std::string>{"png", "jpg", "m4a", "gpx"};

} // namespace

TEST(MetadataQuery, ScanFollowsScopesExtensionsAndSkipsHiddenEntries) {
    auto root = testsupport::makeTempDir("mdq-scan");
    touch(root + "/Documents/rec - iCopy.m4a");
    touch(root + "/Documents/notes.txt");
    touch(root + "/Documents/Sub/PIC.JPG");
    touch(root + "/AppPrivate/MonitorTrace/dev[1](0001)I.jpg");
    touch(root + "/AppPrivate/.a.jpg.tsv-tmp-1-1");
    touch(root + "/.KeyValueStore.plist");
    // old.jpg has a wanted extension and no leading dot of its own; it must stay out because the
    // folder above it is hidden.
    touch(root + "/.stversions/old.jpg");

    struct Case {
        const char* what;
        std::vector<Scope> scopes;
        std::optional<std::vector<std::string>> extensions;
        std::vector<std::string> expected;
    };
    // The expected order goes by character code, capitals before small letters: Documents/Sub
    // comes before Documents/notes.txt, and that before Documents/rec.
    const Case cases[] = {
        {"both scopes",
         {Scope::Documents, Scope::Data},
         kExtensions,
         {"AppPrivate/MonitorTrace/dev[1](0001)I.jpg", "Documents/Sub/PIC.JPG", "Documents/rec - iCopy.m4a"}},
        {"documents only", {Scope::Documents}, kExtensions, {"Documents/Sub/PIC.JPG", "Documents/rec - iCopy.m4a"}},
        {"data only", {Scope::Data}, kExtensions, {"AppPrivate/MonitorTrace/dev[1](0001)I.jpg"}},
        {"no predicate",
         {Scope::Documents},
         std::nullopt,
         {"Documents/Sub/PIC.JPG", "Documents/notes.txt", "Documents/rec - iCopy.m4a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(MetadataQuery::scan(root, c.scopes, c.extensions), root), c.expected);
    }
    // A missing root gives an empty list, not an error.
    EXPECT_TRUE(MetadataQuery::scan(root + "/missing", {Scope::Documents, Scope::Data}, kExtensions).empty());
}

TEST(MetadataQuery, GathersThenFollowsChangesOnTheMainQueue) {
    auto root = testsupport::makeTempDir("mdq-live");
    touch(root + "/Documents/a.m4a");
    MetadataQuery query(root, {Scope::Documents, Scope::Data}, kExtensions);
    query.setPollInterval(0);
    std::vector<MetadataQuery::Event> events;
    query.setHandler([&](MetadataQuery::Event e) {
        EXPECT_TRUE(dispatch::isMainThread());
        events.push_back(e);
    });
    ASSERT_TRUE(query.startQuery());
    ASSERT_TRUE(RunLoop::runUntil([&] { return !events.empty(); }, 30.0));
    EXPECT_EQ(events.front(), MetadataQuery::Event::FinishGathering);
    EXPECT_FALSE(query.isGathering());
    EXPECT_EQ(names(query.results(), root), std::vector<std::string>{"Documents/a.m4a"});

    // A file in a folder made after the start, a removal and a rename.
    touch(root + "/AppPrivate/MonitorTrace/new.jpg");
    // Waits on the results, not on a number of events, so the test does not depend on how the
    // changes are grouped into updates.
    ASSERT_TRUE(RunLoop::runUntil([&] { return query.results().size() == 2; }, 30.0));
    fs::remove(root + "/Documents/a.m4a");
    fs::rename(root + "/AppPrivate/MonitorTrace/new.jpg", root + "/AppPrivate/MonitorTrace/renamed.jpg");
    // The removal and the rename may be seen one after the other. Waiting for one result would not
    // do, since that could be new.jpg under its old name, so the exact list is awaited.
    ASSERT_TRUE(RunLoop::runUntil(
        [&] { return names(query.results(), root) == std::vector<std::string>{"AppPrivate/MonitorTrace/renamed.jpg"}; },
        5.0));
    EXPECT_EQ(events.back(), MetadataQuery::Event::Update);

    // While updates are disabled the results hold still; enabling delivers the latest list.
    query.disableUpdates();
    touch(root + "/Documents/b.gpx");
    // Turns the run loop for a while so that an update wrongly let through would have time to
    // show; the one result must still be renamed.jpg.
    RunLoop::runFor(0.3);
    EXPECT_EQ(query.results().size(), 1u);
    query.enableUpdates();
    // Nothing on disk changes after enabling, so b.gpx has to come from the change made while
    // updates were off.
    ASSERT_TRUE(RunLoop::runUntil([&] { return query.results().size() == 2; }, 30.0));

    // Stopped, it reports nothing more.
    query.stopQuery();
    // Counted after the stop; the run loop then turns again, so that a late event would be
    // delivered and raise the number.
    size_t seen = events.size();
    touch(root + "/Documents/c.gpx");
    RunLoop::runFor(0.2);
    EXPECT_EQ(events.size(), seen);
}

TEST(MetadataQuery, ContainerThatAppearsLaterIsListedWhenItArrives) {
    auto parent = testsupport::makeTempDir("mdq-late");
    std::string root = parent + "/share";
    MetadataQuery query(root, {Scope::Documents, Scope::Data}, kExtensions);
    query.setPollInterval(0);
    bool gathered = false;
    // Or-ing keeps the flag set once gathering has finished; a plain assignment would clear it
    // again at the next Update.
    query.setHandler([&](MetadataQuery::Event e) { gathered |= e == MetadataQuery::Event::FinishGathering; });
    query.startQuery();
    // Gathering must finish even though the root does not exist, with an empty list, and the query
    // must stay alive to pick the folder up later.
    ASSERT_TRUE(RunLoop::runUntil([&] { return gathered; }, 30.0));
    EXPECT_TRUE(query.results().empty());
    touch(root + "/Documents/late.m4a");
    // The missing root is watched again every quarter second of real time.
    EXPECT_TRUE(RunLoop::runUntil([&] { return query.results().size() == 1; }, 30.0));
}
