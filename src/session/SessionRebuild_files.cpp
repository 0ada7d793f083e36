// One rebuild: the session's recording analysed by the program itself, given the recording as its
// input, in a work folder of its own; the files that run keeps then take the session's name and
// time line, the status file its rebuilt mark, and go into the summaries folder whole, the history
// last.

#include "session/SessionRebuild.h"
#include "session/SessionRebuild_worker.h"

#include "platform/Clock.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "session/AdxStatusObject.h"
#include "session/AudioModel.h"
#include "session/SessionText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace session {

namespace fs = std::filesystem;

void SessionRebuild::Worker::cancel() {
    cancelled_.store(true);
    std::lock_guard lock(m_);
    if (child_ > 0)
        ::kill(child_, SIGKILL);
}

bool SessionRebuild::Worker::setChild(pid_t child) {
    std::lock_guard lock(m_);
    child_ = child;
    return !cancelled_.load();
}

namespace {

// How the child analysis ended.
struct ChildEnd {
    bool started = false;
    bool stopped = false; // the worker was asked to stop, and the child was ended
    int status = -1;      // its exit status (-1: ended by a signal, or not started)
    std::string why;      // why it did not start
};

// Runs `arguments` as a child of this program with its output in `logPath`, and waits for it: in
// the child, nothing of this process's open files but its output, a kill of this process ends it
// too (nothing of it outlives the program that asked for it), and a lower priority than the
// program, so that a session being monitored meanwhile keeps the processor first.
ChildEnd runChild(SessionRebuild::Worker& worker, const std::vector<std::string>& arguments,
                  const std::string& logPath) {
    ChildEnd end;
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> kept;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // No window: the analysis draws nothing anybody sees.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        kept.push_back(entry);
    }
    std::vector<char*> envp;
    for (const std::string& e : kept)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || none < 0) {
        end.why = std::string("its work folder cannot be written (") + std::strerror(errno) + ")";
        if (log >= 0)
            ::close(log);
        if (none >= 0)
            ::close(none);
        return end;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only what may be called between a fork and an exec in a process of many threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpriority(PRIO_PROCESS, 0, 10);
        ::dup2(none, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::close_range(3, ~0U, 0);
        sigset_t all;
        sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(log);
    ::close(none);
    if (child < 0) {
        end.why = std::string("the analysis could not be started (") + std::strerror(forkError) + ")";
        return end;
    }
    end.started = true;
    if (!worker.setChild(child))
        ::kill(child, SIGKILL);
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(child, &status, 0);
        if (got == child)
            break;
        if (got < 0 && errno != EINTR) {
            status = -1;
            break;
        }
    }
    worker.setChild(0);
    end.stopped = worker.cancelled();
    end.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

// The last line the child said, for the log and the owner.
std::string lastLine(const std::string& path) {
    const auto folder = platform::openHeldFolder(fs::path(path).parent_path().string());
    const auto bytes = folder ? platform::readWholeFile(*folder, fs::path(path).filename().string()) : std::nullopt;
    if (!bytes)
        return {};
    std::string text = *bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::size_t at = text.rfind('\n');
    std::string line = at == std::string::npos ? text : text.substr(at + 1);
    if (line.rfind("tessivon: ", 0) == 0)
        line = line.substr(10);
    return line;
}

// `line` with its field number `field` (fields split by `separator`) moved on by `seconds`; as it
// was when there is no such field. Numbers are read and written with a point, whatever the locale.
std::string shifted(const std::string& line, char separator, int field, double seconds) {
    const auto fields = text::split(line, separator);
    if (static_cast<std::size_t>(field) >= fields.size() || fields[static_cast<std::size_t>(field)].empty())
        return line;
    std::string out;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0)
            out += separator;
        if (k == static_cast<std::size_t>(field))
            out += text::fixed(text::leadingDouble(fields[k]) + seconds);
        else
            out += fields[k];
    }
    return out;
}

// The number of a "|" line's field `field`; nullopt when there is no such field.
std::optional<double> fieldOf(const std::string& line, int field) {
    const auto fields = text::split(line, '|');
    if (static_cast<std::size_t>(field) >= fields.size() || fields[static_cast<std::size_t>(field)].empty())
        return std::nullopt;
    return text::leadingDouble(fields[static_cast<std::size_t>(field)]);
}

bool writeLines(const platform::FolderHandle& folder, const std::string& name, const std::vector<std::string>& lines,
                std::string& why) {
    platform::Array array;
    array.reserve(lines.size());
    for (const std::string& line : lines)
        array.emplace_back(line);
    const auto xml = platform::propertyListXml(platform::Value(std::move(array)), &why);
    return xml && platform::writeWholeFile(folder, name, *xml, 0644, /*replace=*/true, &why);
}

} // namespace

std::string SessionRebuild::rebuild(const Job& job, Worker& worker) {
    const std::string& session = job.session;
    if (job.damaged)
        return notRebuiltText(session, "its recording cannot be read from its start (the first part is damaged), and "
                                       "the analysis reads a recording from its start");
    if (!job.secondsRecorded)
        return notRebuiltText(session, "the length of its recording cannot be read");
    if (*job.secondsRecorded <= kLongestNotRebuilt)
        return notRebuiltText(session, "its recording holds " + text::fixed(*job.secondsRecorded, 0) +
                                           " seconds, and a session of 30 seconds or less is not kept, so there is "
                                           "nothing to rebuild");
    const std::string program = rebuild_detail::program();
    if (program.empty())
        return notRebuiltText(session, "the analysis cannot be run by this part of the program");
    say(beginText(session, job.secondsRecorded));

    // The work folder: the program's own, beside the summaries folder.
    const fs::path workRoot = fs::path(job.summariesFolder).parent_path() / kWorkFolderName;
    const fs::path work = workRoot / session;
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work / "data", ec);
    if (ec)
        return notRebuiltText(session, "its work folder " + work.string() + " cannot be made (" + ec.message() + ")");
    fs::permissions(workRoot, fs::perms::owner_all, ec);

    const std::string recording = (fs::path(job.recordingFolder) / (session + ".m4a")).string();
    const ChildEnd end =
        runChild(worker,
                 {program, "--headless", "--monitor", "--data-dir", (work / "data").string(), "--audio-input",
                  "file:" + recording, "--audio-output", "none", "--speed", "1000", "--feed", "off"},
                 (work / "analysis.log").string());
    if (end.stopped)
        return stoppedText(session);
    if (!end.started)
        return notRebuiltText(session, end.why);
    ADX_LOG("The analysis of %s ended with status %d: %s", recording.c_str(), end.status,
            lastLine((work / "analysis.log").string()).c_str());

    // What the run kept: one session, in its data folder's summaries folder.
    const fs::path made = work / "data" / "Private Documents" / "Session Summaries";
    std::string madeBase;
    std::vector<std::string> segments;
    for (const auto& entry : fs::directory_iterator(made, ec)) {
        if (entry.path().extension() == ".his")
            madeBase = entry.path().stem().string();
    }
    if (madeBase.empty()) {
        const std::string said = lastLine((work / "analysis.log").string());
        return notRebuiltText(
            session, end.status == 0 ? "its analysis kept no session (its recording holds too little sound)"
                                     : "its analysis failed" + (said.empty() ? std::string() : " (" + said + ")"));
    }
    for (const auto& entry : fs::directory_iterator(made, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(madeBase + "[", 0) == 0 && entry.path().extension() == ".arl")
            segments.push_back(name);
    }
    std::sort(segments.begin(), segments.end());
    const auto history = platform::readStringArray((made / (madeBase + ".his")).string());
    if (!history || history->empty())
        return notRebuiltText(session, "its analysis left a history that cannot be read");

    // The run's time line is the moment it ran; the session's is the moment it was recorded.
    double shift = 0.0;
    AdxSessionRecordingFileInfo info;
    info.baseFilenameSansExt = session;
    info.recordingPath = job.recordingFolder;
    const auto began = AudioModel::sessionStartWithoutHistory(info);
    const auto runStamp = fieldOf(history->front(), 0), runInto = fieldOf(history->front(), 1);
    if (began && runStamp && runInto)
        shift = began->secondsSince1970 - (*runStamp - *runInto);

    std::string why;
    const auto summaries = platform::openHeldFolder(job.summariesFolder, false, &why);
    if (!summaries)
        return notRebuiltText(session, "its summaries folder cannot be opened (" + why + ")");
    if (worker.cancelled())
        return stoppedText(session);
    // The analysis results first, then the status, the history last: until the history is in
    // place the session is one a cut left, and the next start rebuilds it again.
    for (const std::string& segment : segments) {
        auto lines = platform::readStringArray((made / segment).string()).value_or(std::vector<std::string>());
        for (std::string& line : lines)
            line = shifted(line, '|', 1, shift);
        if (!writeLines(*summaries, session + segment.substr(madeBase.size()), lines, why))
            return notRebuiltText(session, "its analysis results could not be written (" + why + ")");
    }
    auto status = platform::readStringArray((made / (madeBase + ".sob")).string()).value_or(std::vector<std::string>());
    for (std::string& line : status)
        line = shifted(line, ';', 0, shift);
    AdxStatusObject mark(AdxStatusObject::kRebuiltFromRecording);
    mark.setValueObjects({AdxStatusObject::Value::textValue(std::string(AdxStatusObject::kRebuiltFromRecordingText))});
    status.push_back(mark.toString());
    if (!writeLines(*summaries, session + ".sob", status, why))
        return notRebuiltText(session, "its status could not be written (" + why + ")");
    std::vector<std::string> lines = *history;
    for (std::string& line : lines)
        line = shifted(line, '|', 0, shift);
    if (worker.cancelled())
        return stoppedText(session);
    if (!writeLines(*summaries, session + ".his", lines, why))
        return notRebuiltText(session, "its history could not be written (" + why + ")");
    const auto workFolder = platform::openHeldFolder(workRoot.string());
    if (!workFolder || !platform::removeEntry(*workFolder, session, &why))
        ADX_LOG("The work folder of the rebuild of %s could not be cleared: %s", session.c_str(), why.c_str());
    fs::remove(workRoot, ec); // once no other rebuild's work is in it
    return doneText(session, lines.size());
}

} // namespace session
