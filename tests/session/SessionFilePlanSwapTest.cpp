// The plan records of a start against a data folder that changes while they are settled: a
// session folder, Documents or the records' own folder traded again and again with a link to an
// outside folder of the same files. Whatever the moment of each trade, nothing outside changes
// and no session file inside is lost.

#include "platform/Log.h"
#include "session/SessionFilePlan.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using session::SessionFilePlan;

namespace {

constexpr int kRenames = 600;
constexpr int kExports = 500;
constexpr int kUnfinished = 400; // records never completed ("*.tmp")

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry under `root` (links not followed) with what it holds or names.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status status = it->symlink_status();
        const std::string name = it->path().lexically_relative(root).string();
        if (fs::is_symlink(status))
            entries[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status))
            entries[name] = read(it->path());
        else
            entries[name] = "(folder)";
    }
    return entries;
}

std::string sessionName(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "20240101-%06d.000 (0-02)", i);
    return name;
}

// A data folder whose start finds many plans a kill cut short: renames whose recording has its
// new name and whose picture and history do not yet; exports to Documents whose recording was
// never placed; records never completed. `mirror` gets the same files, as an outside folder a
// link could lead to would hold them.
struct Tree {
    fs::path data, recordings, summaries, plans, documents;

    explicit Tree(const fs::path& root)
        : data(root / "data"), recordings(data / "recordings"), summaries(data / "summaries"),
          plans(summaries / ".plans"), documents(data / "Documents") {}

    void make(bool withRecords) const {
        for (const fs::path& folder : {recordings, summaries, plans, documents})
            fs::create_directories(folder);
        for (int i = 0; i < kRenames; ++i) {
            const std::string from = sessionName(i), to = "Rex " + std::to_string(i);
            write(recordings / (to + ".m4a"), "recording " + from);
            write(recordings / (from + ".jpg"), "picture " + from);
            write(summaries / (from + ".his"), "history " + from);
            if (withRecords)
                write(plans / ("plan-" + std::to_string(i) + ".plan"), "tessivon file plan 2\nrename\n3\n"
                                                                       "../../recordings/" +
                                                                           from + ".m4a\n../../recordings/" + to +
                                                                           ".m4a\n"
                                                                           "../../recordings/" +
                                                                           from + ".jpg\n../../recordings/" + to +
                                                                           ".jpg\n"
                                                                           "../" +
                                                                           from + ".his\n../" + to + ".his\n");
        }
        for (int i = 0; i < kExports; ++i) {
            const std::string copy = sessionName(100000 + i) + " - dCopy";
            write(documents / ("." + copy + ".m4a.partial"), "half a copy");
            write(documents / ("." + copy + ".jpg.partial"), "half a picture");
            write(documents / (copy + ".jpg"), "a copied picture");
            if (withRecords)
                write(plans / ("plan-" + std::to_string(kRenames + i) + ".plan"),
                      "tessivon file plan 2\nexport\n2\n"
                      "../../Documents/." +
                          copy + ".m4a.partial\n../../Documents/" + copy +
                          ".m4a\n"
                          "../../Documents/." +
                          copy + ".jpg.partial\n../../Documents/" + copy + ".jpg\n");
        }
        for (int i = 0; i < kUnfinished; ++i)
            write(plans / ("plan-" + std::to_string(kRenames + kExports + i) + ".plan.tmp"), "never completed");
    }

    SessionFilePlan::Scope scope() const {
        return {data.string(), {recordings.string(), recordings.string(), documents.string(), summaries.string()}};
    }
};

// Trades `folder` with a link to `outside` until stopped, then puts the real folder back.
class Swapper {
public:
    Swapper(const fs::path& folder, const fs::path& outside) : folder_(folder), link_(folder.string() + ".swap") {
        fs::create_directory_symlink(outside, link_);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0)
                    swapped_ = !swapped_;
                trades_.fetch_add(1);
                std::this_thread::yield();
            }
            if (swapped_)
                ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
        });
        // The trading has begun before the start does.
        while (trades_.load() < 10)
            std::this_thread::yield();
    }
    ~Swapper() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

private:
    fs::path folder_, link_;
    std::atomic<bool> stop_{false};
    std::atomic<long> trades_{0};
    bool swapped_ = false;
    std::thread thread_;
};

struct SwapCase {
    const char* what;
    fs::path Tree::*folder;
};

} // namespace

TEST(SessionFilePlans, AFolderSwappedForALinkWhileAStartSettlesChangesNothingOutside) {
    const SwapCase cases[] = {
        {"a session folder", &Tree::recordings},
        {"Documents", &Tree::documents},
        {"the records' folder", &Tree::plans},
    };
    for (const SwapCase& c : cases) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            const fs::path root = testsupport::makeTempDir("plan-swap");
            const Tree tree(root);
            tree.make(true);
            // Outside: the same files, and the same records, where the link leads.
            const Tree outside(root / "outside");
            outside.make(true);
            const fs::path target = outside.*(c.folder);
            const auto outsideBefore = snapshot(root / "outside");

            SessionFilePlan::Outcome outcome;
            {
                // Thousands of steps, each logged: kept from the terminal.
                platform::Log::setSink([](const std::string&) {});
                Swapper swapper(tree.*(c.folder), target);
                outcome = SessionFilePlan::settleAll(tree.plans.string(), tree.scope());
                swapper.stop();
                platform::Log::setSink(nullptr);
            }
            ASSERT_FALSE(fs::is_symlink(tree.*(c.folder)));

            EXPECT_TRUE(snapshot(root / "outside") == outsideBefore) << "something outside changed";
            // Inside, each renamed session is whole under one name or the other.
            for (int i = 0; i < kRenames; ++i) {
                const std::string from = sessionName(i), to = "Rex " + std::to_string(i);
                ASSERT_TRUE(fs::exists(tree.recordings / (to + ".m4a"))) << to;
                ASSERT_NE(fs::exists(tree.recordings / (from + ".jpg")), fs::exists(tree.recordings / (to + ".jpg")))
                    << from;
                ASSERT_NE(fs::exists(tree.summaries / (from + ".his")), fs::exists(tree.summaries / (to + ".his")))
                    << from;
            }
        }
    }
}
