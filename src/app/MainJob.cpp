#include "app/MainJob.h"

#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "remote/AIXiCloudManager.h"
#include "session/SessionSummaryReporter.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace app {

std::string MainJob::formatSummary(const Summary& s) {
    std::string out = "Monitoring session\n";
    char line[512];
    if (s.recordingPath.empty()) {
        out += "  recording:   none kept\n";
    } else {
        std::snprintf(line, sizeof line, "  recording:   %s\n", s.recordingPath.c_str());
        out += line;
    }
    const long total = std::lround(s.durationSeconds);
    std::snprintf(line, sizeof line, "  duration:    %ld:%02ld (%.1f s)\n", total / 60, total % 60, s.durationSeconds);
    out += line;
    // Barks are counted whole, as the session's own summary counts them (a hill of several
    // peaks weighs a fraction of a bark for each).
    std::snprintf(line, sizeof line,
                  "  hills:       %ld\n  barks:       %ld\n  reprimands:  %ld\n  praises:     %ld\n", s.hills,
                  std::isfinite(s.barks) ? std::lround(s.barks) : 0L, s.reprimands, s.praises);
    out += line;
    if (s.companionFiles.empty()) {
        out += "  files:       none\n";
    } else {
        out += "  files:\n";
        for (const auto& f : s.companionFiles)
            out += "    " + f + "\n";
    }
    if (s.diskFull)
        out += "  disk:        full: monitoring ended early; what was recorded is kept\n";
    if (s.memoryExceeded)
        out += "  memory:      over the limit: monitoring ended early\n";
    if (!s.endedEarly.empty())
        out += "  sound:       lost: monitoring ended early; " +
               std::string(s.recordingPath.empty() ? "nothing was kept (too short to keep)"
                                                   : "what was recorded up to then is kept") +
               "\n";
    if (!s.playbackLost.empty())
        out += "  output:      " + s.playbackLost + "\n";
    if (!s.feed.empty())
        out += "  feed:        " + s.feed + "\n";
    if (!s.message.empty())
        out += "  note:        " + s.message + "\n";
    return out;
}

int MainJob::exitStatus(const Summary& s) {
    // What was recorded is kept, but a session cut short or with parts lost is no success.
    return s.diskFull || s.memoryExceeded || !s.endedEarly.empty() || s.filesLost || !s.playbackLost.empty() ? 1 : 0;
}

std::string MainJob::feedState(const std::optional<std::string>& cloudDir,
                               const session::SessionSummaryReporter* feed) {
    const bool on =
        platform::UserDefaults::standard().boolForKey(std::string(settings_keys::kSetting_iCloudRemoteMonitoring));
    if (!on)
        return "off (switch it on with --feed on, or the Settings tick box \"Remote monitoring\")";
    // The feed ran, but its folder went away for a time: what did not reach it is said.
    if (feed && feed->wasReportingDuringSession()) {
        if (const std::string missed = feed->whyReportsMissedDuringSession(); !missed.empty())
            return "on, but the feed did not reach its folder: " + missed;
    }
    // A folder that did not hold the identity last used there (a share not mounted yet) is
    // waited for, not claimed: said before the session, as the summary says it after.
    if (!feed) {
        if (const auto awaited = AIXiCloudManager::sharedCloudFolderAwaited())
            return "on, but waiting for its folder: " + *awaited;
    }
    // A folder that is not there feeds nothing: the feed cannot start without it.
    std::string missingFolder;
    std::error_code ec;
    // One that cannot be looked at (links in a loop) is there, and said with why.
    if (cloudDir && !std::filesystem::is_directory(*cloudDir, ec))
        missingFolder = "the cloud folder " + *cloudDir +
                        (ec && ec != std::errc::no_such_file_or_directory ? " cannot be looked at: " + ec.message()
                                                                           : std::string(" does not exist"));
    if (!missingFolder.empty())
        return "on, but not fed: " + missingFolder;
    // The feed refused to start for the session (what the owner would have been shown).
    if (feed && !feed->wasReportingDuringSession()) {
        if (const std::string why = feed->whyNotReportingDuringSession(); !why.empty())
            return "on, but not fed: " + why;
    }
    return cloudDir ? "on, through " + *cloudDir
                    : std::string("on, through the cloud folder of the settings (none unless one was chosen; "
                                  "--cloud-dir DIR names one)");
}

} // namespace app
