/*
 * Formats one segment's bookkeeping as tab- and newline-separated text, writing "(null)" for an
 * unset path and 0 or 1 for flags.
 */
#include "session/AdxAnalysisResultsFileContent.h"

#include "session/SessionText.h"

namespace session {

// The three atomic flags are loaded one after another, so during a change on another queue the
// text can show a combination that never existed.
std::string AdxAnalysisResultsFileContent::description() const {
    return "<AdxAnalysisResultsFileContent: filename: " + filename.value_or("(null)") +
           "\tfirstTimeInterval: " + text::fixed(firstTimeIntervalInRecording) +
           "\tlastTimeInterval: " + text::fixed(lastTimeIntervalInRecording) + "\tinterval: " + text::fixed(interval) +
           "\nnumberOfEntries: " + text::integer(numberOfEntries) +
           "\tbTimeIntervalsConfirmed: " + std::to_string(bTimeIntervalsConfirmed ? 1 : 0) +
           "\tbLoadedIntoMemory: " + std::to_string(bLoadedIntoMemory() ? 1 : 0) +
           "\tbQueuedForMemoryLoad: " + std::to_string(bQueuedForMemoryLoad() ? 1 : 0) +
           "\tbQueuedForMemoryRemoval: " + std::to_string(bQueuedForMemoryRemoval() ? 1 : 0) + ">";
}

} // namespace session
