#pragma once
// One recorded session as it lies in storage: where its recording and companion files are,
// its base name, which companion files exist and whether the owner may rename or delete it.
// The inventory makes one per session each time it scans; the recordings list shows and acts
// on them; replay opens a session from one.
//
// The recording is recordingPath / baseFilenameSansExt + recordingExtension: recordingPath
// names the folder that holds it (the inventory fills it so). The extension is ".m4a", or
// ".caf" for a session of the old layout, moved as it was by the one-time migration: such a
// session is listed and replays, and it may be deleted, but it is neither renamed nor
// exported (those keep and copy ".m4a" recordings only). The ".his", ".sob" and ".arl" files lie
// in summaryPath (none for cloud copies), the ".jpg" beside the recording.

#include "platform/Clock.h"

#include <optional>
#include <string>
#include <vector>

namespace session {

struct AdxSessionRecordingFileInfo {
    bool bRenameable = false;
    bool bDeleteable = false;          // packaged sample recordings may not be deleted
    bool hasSnapshot = false;          // a ".jpg" lies beside the recording
    bool hasGpxTrack = false;          // a ".gpx" track was exported
    bool hasStatusObjectArray = false; // a ".sob" exists
    // A recording without its history file (its finalisation never completed, or the history
    // could not be written): listed so that nothing recorded is lost, but it has no history
    // to replay against.
    bool isUnfinalised = false;
    // The recording cannot be read from its start (its first part is damaged); it is kept as
    // it is, since what follows the damage is still there.
    bool isDamaged = false;
    // Where the damage lies, in seconds of sound before it (0 or nullopt: at its start).
    std::optional<double> damagedAfter;
    // Seconds of the session that its recording does not hold, though its history tells of them
    // (the program stopped, or the power cut, before they reached the disk); nullopt when the
    // recording holds its whole session, or when that cannot be told.
    std::optional<double> secondsMissing;
    // The session was recorded from the packaged sample recording, not from a microphone (its
    // status objects say so): it is marked so on its row and in its replay.
    bool fromPackagedSample = false;
    // The session's history, status and analysis were rebuilt from its recording after a cut
    // (its status objects say so): the corrections played while it was recorded are not known.
    bool rebuiltFromRecording = false;
    // Seconds of sound the recording of a session without history holds (isUnfinalised), where
    // the scan could read them: what a cut left of the session.
    std::optional<double> secondsRecorded;
    std::optional<std::string> summaryPath;
    std::optional<std::string> recordingPath;
    std::optional<std::string> baseFilenameSansExt;
    std::optional<platform::Date> creationDate;     // filled by the recordings list
    std::optional<platform::Date> modificationDate; // filled by the recordings list
    // The session's ".arl" segment names ("%@[%03d].arl"), in segment order; none when absent.
    std::optional<std::vector<std::string>> analysisResultsFileSet;
    std::string recordingExtension = kRecordingExtension;

    static constexpr const char* kRecordingExtension = ".m4a";
    static constexpr const char* kOldLayoutRecordingExtension = ".caf";

    // A session of the old layout, whose recording keeps its ".caf" name.
    bool isOldLayout() const { return recordingExtension == kOldLayoutRecordingExtension; }

    // recordingPath / baseFilenameSansExt + recordingExtension, or "" while either is missing.
    std::string recordingFilePath() const;

    std::string description() const;
};

} // namespace session
