// The plan records of a start against a data folder that changes while they are settled: a
// session folder, Documents or the records' own folder traded again and again with a link to an
// outside folder of the same files. Whatever the moment of each trade, nothing outside changes
// and no session file inside is lost.

#include "platform/Log.h"
#include "session/SessionFilePlan.h"
#include "support/TreeSnapshot.h"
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
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using session::SessionFilePlan;

namespace {

constexpr int kRenames = 600;
constexpr int kExports = 500;
constexpr int kUnfinished = 400; // records never completed ("*.tmp")

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}



// A record as the program writes it, its files named relative to the records' folder.
std::string record(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& moves) {
    std::string text = "tessivon file plan 2\n" + kind + "\n" + std::to_string(moves.size()) + "\n";
    for (const auto& [from, to] : moves)
        text += from + "\n" + to + "\n";
    return text;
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

    // Every folder's files, or only those of `only` (an outside folder a link leads to).
    void make(const fs::path& only = {}) const {
        for (const fs::path& folder : {recordings, summaries, plans, documents})
            if (only.empty() || folder == only)
                fs::create_directories(folder);
        const auto write = [&](const fs::path& path, const std::string& text) {
            if (only.empty() || path.parent_path() == only)
                writeFile(path, text);
        };
        for (int i = 0; i < kRenames; ++i) {
            const std::string from = sessionName(i), to = "Rex " + std::to_string(i);
            write(recordings / (to + ".m4a"), "recording " + from);
            write(recordings / (from + ".jpg"), "picture " + from);
            write(summaries / (from + ".his"), "history " + from);
            write(plans / ("plan-" + std::to_string(i) + ".plan"),
                  record("rename", {{"../../recordings/" + from + ".m4a", "../../recordings/" + to + ".m4a"},
                                    {"../../recordings/" + from + ".jpg", "../../recordings/" + to + ".jpg"},
                                    {"../" + from + ".his", "../" + to + ".his"}}));
        }
        for (int i = 0; i < kExports; ++i) {
            const std::string copy = sessionName(100000 + i) + " - dCopy";
            write(documents / ("." + copy + ".m4a.partial"), "half a copy");
            write(documents / ("." + copy + ".jpg.partial"), "half a picture");
            write(documents / (copy + ".jpg"), "a copied picture");
            write(
                plans / ("plan-" + std::to_string(kRenames + i) + ".plan"),
                record("export", {{"../../Documents/." + copy + ".m4a.partial", "../../Documents/" + copy + ".m4a"},
                                  {"../../Documents/." + copy + ".jpg.partial", "../../Documents/" + copy + ".jpg"}}));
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
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            const fs::path root = testsupport::makeTempDir("plan-swap");
            const Tree tree(root);
            tree.make();
            // Outside: the same files, and the same records, where the link leads.
            const Tree outside(root / "outside");
            const fs::path target = outside.*(c.folder);
            outside.make(target);
            const auto outsideBefore = testsupport::treeSnapshot(root / "outside", true);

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

            EXPECT_TRUE(testsupport::treeSnapshot(root / "outside", true) == outsideBefore) << "something outside changed";
            // Inside, each renamed session is whole under one name or the other.
            std::vector<std::string> broken;
            for (int i = 0; i < kRenames; ++i) {
                const std::string from = sessionName(i), to = "Rex " + std::to_string(i);
                const auto underOneName = [&](const fs::path& folder, const std::string& extension) {
                    return fs::exists(folder / (from + extension)) != fs::exists(folder / (to + extension));
                };
                if (!fs::exists(tree.recordings / (to + ".m4a")) || !underOneName(tree.recordings, ".jpg") ||
                    !underOneName(tree.summaries, ".his"))
                    broken.push_back(from);
            }
            EXPECT_TRUE(broken.empty()) << broken.size() << " sessions broken, the first " << broken.front();
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    }
}
