/*
 * Keeps the most recent log lines in memory and writes them, with the notes of the current run,
 * into a text file for the owner. keepLogTail installs a log sink that fills one locked buffer;
 * text reads that buffer through logTail, so lines logged before the sink was installed are
 * absent. submit drives the rest: write opens the folder, composes the text and looks for a free
 * file name, and its outcome, a path or a reason, becomes an alert.
 */
#include "frame/ProblemReport.h"

#include "frame/AlertService.h"
#include "frame/SearchPaths.h"
#include "frame/SettingsKeys.h"
#include "platform/FolderFiles.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <chrono>
#include <ctime>
#include <deque>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace frame {
namespace {

// The mutex guards both other fields, because lines arrive on whichever thread logs.
struct Tail {
    std::mutex m;
    std::deque<std::string> lines;
    std::size_t limit = ProblemReport::kTailLines;
};

// Ownership is shared: the sink holds its own reference, so the buffer outlives this static if
// something still logs while the program exits.
std::shared_ptr<Tail>& tail() {
    static auto t = std::make_shared<Tail>();
    return t;
}

// The current local time in the given strftime format. The format must expand to fewer than 64
// characters, because strftime leaves the buffer's content undefined when the text does not fit.
std::string stamp(const char* format) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char out[64];
    std::strftime(out, sizeof out, format, &local);
    return out;
}

} // namespace

void ProblemReport::keepLogTail(std::size_t lines) {
    auto t = tail();
    {
        std::lock_guard lock(t->m);
        // A later call with a smaller number trims the buffer when the next line arrives; 0 keeps
        // nothing.
        t->limit = lines;
    }
    platform::Log::setSink([t](const std::string& line) {
        std::lock_guard lock(t->m);
        t->lines.push_back(line);
        while (t->lines.size() > t->limit)
            t->lines.pop_front();
    });
}

std::vector<std::string> ProblemReport::logTail() {
    auto t = tail();
    std::lock_guard lock(t->m);
    // A copy made under the lock, so the caller can walk the lines while other threads go on
    // logging.
    return {t->lines.begin(), t->lines.end()};
}

std::string ProblemReport::folder() {
    return (fs::path(frame::SearchPaths::current().library) / "Problem Reports").string();
}

std::string ProblemReport::text(const std::optional<std::string>& about) {
    using namespace ::settings_keys;
    std::string out = "Tessivon problem report\n";
    out += std::string("Version: ") + TESSIVON_VERSION + "\n";
    out += "Written: " + stamp("%Y-%m-%d %H:%M:%S %z") + "\n";
    out += "About: " + (about && !about->empty() ? *about : std::string("no session was under way")) + "\n\n";
    // The launch check has read and cleared what the previous run left: these are this run's own
    // notes, which the next start reads should this run be cut off.
    out += "What this run has noted so far:\n";
    auto& store = platform::UserDefaults::standard();
    for (auto k : {kActivityInProgressFlag, kActivityInProgressLastTimestamp, kActivityInProgressLastState,
                   kActivityInProgressTransientState, kActivityInProgressMemoryWarning, kActivityInProgressMemoryUsage,
                   kActivityInProgressBackgroundState, kActivityInProgressAppWillTerminate,
                   kActivityInProgressTerminationReason, kActivityInProgressFatalError}) {
        // An entry that is not set is left out of the report rather than shown as empty.
        const auto value = store.objectForKey(std::string(k));
        if (value)
            out += "  " + std::string(k) + ": " + value->toString() + "\n";
    }
    out += "\nThe last lines logged:\n";
    for (const auto& line : logTail()) {
        out += line;
        if (line.empty() || line.back() != '\n')
            out += "\n";
    }
    return out;
}

std::variant<ProblemReport::Written, ProblemReport::Failed> ProblemReport::write(const std::string& dir,
                                                                                 const std::optional<std::string>& about) {
    // The report holds the owner's addresses, settings and log: it goes only into the folder held
    // inside the data folder, never through a link put in its place, and never over a file.
    std::string why;
    const auto folder = platform::openHeldFolder(dir, true, &why);
    if (!folder)
        return Failed{"the folder " + dir + " cannot be used: " + why};
    platform::beforeAct("problem report");
    const std::string body = text(about);
    // The stamp counts whole seconds, so a second report within the same second finds its name
    // taken and gets " (2)"; the search ends at " (20)".
    const std::string stem = "Problem Report " + stamp("%Y%m%d-%H%M%S");
    for (int n = 1; n <= 20; ++n) {
        const std::string name = stem + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".txt";
        if (platform::writeWholeFile(*folder, name, body, 0600, false, &why)) {
            const std::string path = folder->pathOf(name);
            ADX_LOG("Problem report written: %s", path.c_str());
            return Written{path};
        }
        // Only a taken name is worth another try. errno must still be what writeWholeFile left, so
        // no other call may come between the two.
        if (errno != EEXIST)
            break;
    }
    return Failed{"the report cannot be written in " + dir + ": " + why};
}

void ProblemReport::submit(const std::optional<std::string>& about) {
    const auto outcome = write(folder(), about);
    AlertRequest alert;
    alert.title = platform::localizedString("PROBLEM_REPORT_TITLE");
    if (const auto* written = std::get_if<Written>(&outcome))
        alert.message = platform::localizedString("PROBLEM_REPORT_WRITTEN_MESSAGE") + "\n\n" + written->path;
    else
        alert.message = platform::localizedString("PROBLEM_REPORT_FAILED_MESSAGE") + "\n\n" +
                        std::get<Failed>(outcome).reason;
    alert.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
    AlertService::shared().show(std::move(alert));
}

} // namespace frame
