/*
 * Turns one stored session's record into text: the full path of its recording, and a multi-line
 * dump of its main fields.
 */
#include "session/AdxSessionRecordingFileInfo.h"

#include <filesystem>

namespace session {

std::string AdxSessionRecordingFileInfo::recordingFilePath() const {
    // Callers must test the result for "", which stands for either part being absent.
    if (!recordingPath || !baseFilenameSansExt)
        return {};
    // The extension joins the base name before the folder is put in front: "rec", "a" and ".m4a"
    // give rec/a.m4a, where a second "/" would make the extension a component of its own.
    return (std::filesystem::path(*recordingPath) / (*baseFilenameSansExt + recordingExtension)).string();
}

std::string AdxSessionRecordingFileInfo::description() const {
    std::string out = "summaryPath: " + summaryPath.value_or("(null)") +
                      "\nrecordingPath: " + recordingPath.value_or("(null)") +
                      "\nbRenameable: " + std::to_string(bRenameable ? 1 : 0) +
                      "\nbDeletable: " + std::to_string(bDeleteable ? 1 : 0) +
                      "\nhasSnapshot: " + std::to_string(hasSnapshot ? 1 : 0) + "\nrecordingExtension: " + recordingExtension + "\nbaseFilenameSansExt: '" +
                      baseFilenameSansExt.value_or("(null)") + "'";
    if (!analysisResultsFileSet || analysisResultsFileSet->empty()) {
        out += "\n\tNo Analysis Results Files";
    } else {
        out += "\nAnalysis Results Files:";
        for (const std::string& name : *analysisResultsFileSet)
            out += "\n\t" + name;
    }
    return out;
}

} // namespace session
