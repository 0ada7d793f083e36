// The replay of a session cut off before its history was written (a kill or a power cut in the
// middle of it): its start is its recording's own, and it says what it lacks.

#include "session/AudioModel.h"

#include "platform/DateFormatter.h"
#include "platform/Log.h"
#include "platform/media/MediaReader.h"

#include <sys/stat.h>

namespace session {

std::optional<platform::Date> AudioModel::sessionStartWithoutHistory(const AdxSessionRecordingFileInfo& info) {
    // The recording is named after the moment its session began ("yyyyMMdd-HHmmss.SSS"); a cut
    // session never reached the rename after its duration, and a later rename by the owner may
    // keep the time in front.
    constexpr std::size_t kStamp = 19;
    const std::string base = info.baseFilenameSansExt.value_or("");
    if (base.size() >= kStamp)
        if (auto named = platform::parseDate(base.substr(0, kStamp), "yyyyMMdd'-'HHmmss.SSS", platform::kPosixLocale))
            return named;
    // A name the owner chose: the recording's last write was its last fragment, its length
    // before.
    const std::string path = info.recordingFilePath();
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    auto opened = platform::media::MediaReader::open(path);
    if (!opened || opened.reader->sampleRate() <= 0)
        return std::nullopt;
    const double length = double(opened.reader->lengthFrames()) / double(opened.reader->sampleRate());
    const double written = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
    ADX_LOG("The start of %s taken from its recording's last write less its length", base.c_str());
    return platform::Date::fromSecondsSince1970(written - length);
}

std::string AudioModel::lacksHistoryText() {
    return "No summary of this session: it was cut off before its history was written (the program was killed, "
           "or the power cut). Its sound plays, and the graph above is drawn from it as it plays.";
}

} // namespace session
