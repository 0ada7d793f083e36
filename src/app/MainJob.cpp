#include "app/MainJob.h"

#include <cmath>
#include <cstdio>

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
    std::snprintf(line, sizeof line,
                  "  hills:       %ld\n  barks:       %.1f\n  reprimands:  %ld\n  praises:     %ld\n", s.hills, s.barks,
                  s.reprimands, s.praises);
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
    if (s.droppedSeconds > 0.0) {
        std::snprintf(line, sizeof line, "  dropped:     %.1f s of audio (the machine could not keep up)\n",
                      s.droppedSeconds);
        out += line;
    }
    if (!s.feed.empty())
        out += "  feed:        " + s.feed + "\n";
    if (!s.message.empty())
        out += "  note:        " + s.message + "\n";
    return out;
}

} // namespace app
