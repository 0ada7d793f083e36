// One folder pass of the inventory's scan, step by step. The order matters:
// - the folders are listed first, whole or not at all: an unknown holds every move of the pass;
// - at the start, whole summary files a cut left under a temporary name take their names;
// - what an earlier scan set aside goes back next, each proved to be its session's, so that the
//   session is then listed whole, whatever order the starts came in;
// - copies in the wrong folder are set aside before the companions are gathered;
// - the recordings are registered, each judged by what it holds, never removed;
// - what no session takes is set aside last, once every session of the pass is known.

#include "session/AdxFileSystemModel.h"

#include "session/AdxFileSystemModel_scan.h"

namespace session {

void AdxFileSystemModel::addRecordingDetailsTo(ScanState& scan, const FolderPass& pass) {
    PassWork work;
    work.cloudPass = pass.source != FolderPass::Source::Local;
    listPass(scan, pass, work);
    finishLeftWholeFiles(scan, pass, work);
    putBackPass(scan, pass, work);
    setAsideMisplacedCopies(scan, pass, work);
    gatherCompanions(scan, pass, work);
    registerRecordings(scan, pass, work);
    setAsideUnmatched(scan, pass, work);
}

} // namespace session
