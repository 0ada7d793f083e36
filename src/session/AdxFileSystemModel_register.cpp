// A folder pass's registration: each recording listed as a session, judged by what it holds. None
// is removed: one that holds no sound and has no history is set aside like any file no session
// takes; one that cannot be read from its start is kept and said; one that holds less than its
// history is listed with the seconds missing, and said; one whose history was never written (a
// session cut off) is listed with its length, said, and made durable. Files of kinds the program does not make
// are the owner's: left where they are.

#include "session/AdxFileSystemModel.h"

#include "platform/DurableFile.h"
#include "platform/FolderFiles.h"

#include "platform/Log.h"
#include "platform/media/MediaReader.h"
#include "session/AdxFileSystemModel_scan.h"
#include "session/RecordedWhileAway.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace session {

using namespace inventory;

namespace {

// A path that reaches `name` through the open folder itself, whatever has become of the
// folder's name since it was opened.
std::string throughHandle(const platform::FolderHandle& folder, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folder.descriptor()) + "/" + name;
}

// Whether the recording reads to a first frame of sound.
bool readsAFrame(const std::string& path) {
    auto opened = platform::media::MediaReader::open(path);
    if (!opened)
        return false;
    std::vector<float> frame(static_cast<std::size_t>(std::max(1, opened.reader->channels())));
    return opened.reader->read(frame.data(), 1) == 1;
}

// A recording is taken to hold its session when it holds at least this much less than the
// history tells: the history's last stretch and the last fragment end a moment apart.
constexpr double kCutTolerance = 5.0;

// The recording `name` of `folder` made durable (its content: a later cut cannot take it); false,
// logged, when it cannot be.
bool makeDurable(const platform::FolderHandle& folder, const std::string& name) {
    const int fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    // The one durable sync: a file on no disk has nothing a power cut could take.
    const bool ok = fd >= 0 && platform::syncFile(fd, /*dataOnly=*/true);
    if (!ok)
        ADX_LOG("A recording could not be made durable: %s (%s)", folder.pathOf(name).c_str(), std::strerror(errno));
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
    return ok;
}

// Files of the kinds the program makes beside its recordings: its pictures and tracks.
bool isCompanionName(const std::string& name) {
    return endsWith(name, ".jpg") || endsWith(name, ".gpx");
}

} // namespace

RecordingProbe AdxFileSystemModel::probeOf(const platform::FolderHandle& folder, const std::string& name) {
    const int fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    RecordingProbe probe;
    if (::fstat(fd, &st) == 0) {
        const FileVersion version{st.st_dev, st.st_ino, st.st_size,
                                  static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        if (auto it = probes_.find(version); it != probes_.end()) {
            probe = it->second;
        } else {
            probe = RecordingProbe::read(fd);
            probes_[version] = probe;
        }
    }
    ::close(fd);
    return probe;
}

void AdxFileSystemModel::registerRecordings(ScanState& scan, const FolderPass& pass, PassWork& work) {
    const bool inSamples = sameFolder(pass.recordingDir, samplesDir_);
    const bool renameable = !work.cloudPass && pass.editable;
    const bool deleteable = work.cloudPass || pass.editable || !inSamples;
    // Only the sessions recorded here are judged against their histories (the owner's Documents
    // and the samples are listed as they are).
    const bool judged = !work.cloudPass && pass.editable && !pass.addOrphans && pass.recordingFolder;

    const auto registerSession = [&](const std::string& base, const char* extension, bool hasHistory) {
        AdxSessionRecordingFileInfo info;
        info.baseFilenameSansExt = std::optional<std::string>(base);
        info.recordingPath = pass.recordingDir;
        info.summaryPath = pass.summaryDir;
        info.recordingExtension = extension;
        info.bRenameable = renameable;
        info.bDeleteable = deleteable;
        info.hasSnapshot = work.pictures.count(base) > 0;
        info.hasGpxTrack = work.tracks.count(base) > 0;
        info.hasStatusObjectArray = work.statusFiles.count(base) > 0;
        const StatusMarks marks = info.hasStatusObjectArray && pass.summaryFolder
                                      ? statusMarksOf(*pass.summaryFolder, base + ".sob")
                                      : StatusMarks{};
        info.fromPackagedSample = marks.packagedSample;
        info.rebuiltFromRecording = marks.rebuilt && hasHistory;
        if (auto it = scan.analysisFileSets.find(base); it != scan.analysisFileSets.end())
            info.analysisResultsFileSet = it->second;
        if (!hasHistory && !pass.addOrphans) {
            // Its finalisation never finished (or the history could not be written): what
            // was recorded is kept and listed, never purged for want of a history.
            info.isUnfinalised = true;
            ADX_LOG("RECORDING WITH NO HISTORY FILE KEPT: %s%s", base.c_str(), extension);
        }
        scan.names.push_back(base);
        return &scan.details.emplace(base, std::move(info)).first->second;
    };

    bool syncFolder = false;
    // What the recording holds, against its history: a damaged start is said, and so is a
    // recording that holds less than its history tells (what a kill or a power cut took).
    const auto judge = [&](AdxSessionRecordingFileInfo& info, const std::string& name, const RecordingProbe& probe,
                           bool hasHistory) {
        const std::string& base = *info.baseFilenameSansExt;
        // Without a history the recording is all there is of the session: one that cannot be
        // read from its start is said with the rest of what the session lacks, in one sentence
        // (with a history, the cut below says what is missing).
        if (!hasHistory && probe.start == RecordingProbe::Start::Damaged) {
            info.isDamaged = true;
            ADX_LOG("Recording kept, though it cannot be read from its start: %s", name.c_str());
        }
        if (!hasHistory) {
            // A session cut off before its history was written: what its recording holds is all
            // that is left of it. It is said, with its length, and made durable now, file and
            // folder entry, so that a later cut does not take what this one left.
            info.secondsRecorded =
                probe.start == RecordingProbe::Start::NoSound ? std::optional<double>(0.0) : probe.seconds;
            scan.unfinished.push_back({base, info.secondsRecorded, info.isDamaged});
            ADX_LOG("A session cut off before its history was written: %s holds %.1f s", name.c_str(),
                    info.secondsRecorded.value_or(-1.0));
            if (makeDurable(*pass.recordingFolder, name))
                syncFolder = true;
            else
                scan.notDone.push_back("The recording of your session " + base +
                                       " could not be made safe against a power cut (" + std::strerror(errno) +
                                       "): it is listed as it is, and a later power cut may take its last seconds.");
            return;
        }
        if (!pass.summaryFolder)
            return;
        const auto times = historyOf(*pass.summaryFolder, base + ".his");
        if (!times)
            return;
        // Damage before sound the file still holds: said with what a reader gets, never as sound
        // that did not reach the disk. A file whose times cannot be read at all tells nothing.
        if ((probe.start == RecordingProbe::Start::Damaged || probe.damagedAt) && probe.inFile) {
            const DamagedSession damaged{base, probe.damagedAt.value_or(0.0), probe.seconds.value_or(0.0),
                                         probe.inFile.value_or(0.0), times->length};
            info.isDamaged = true;
            info.damagedAfter = damaged.damagedAt;
            if (damaged.told - damaged.readerGets >= 0.5)
                info.secondsMissing = std::round(damaged.told - damaged.readerGets);
            scan.damagedSessions.push_back(damaged);
            ADX_LOG("Recording damaged after %.1f s: %s reads %.1f s of %.1f s, %.1f s whole in the file",
                    damaged.damagedAt, name.c_str(), damaged.readerGets, damaged.told, damaged.inFile);
            return;
        }
        const double held = probe.start == RecordingProbe::Start::NoSound ? 0.0 : probe.seconds.value_or(-1.0);
        if (held < 0.0 || held >= times->length - kCutTolerance)
            return;
        info.secondsMissing = std::round(times->length - held);
        scan.cut.emplace_back(base, *info.secondsMissing);
        ADX_LOG("Recording shorter than its history: %s holds %.1f s of %.1f s", name.c_str(), held, times->length);
    };

    std::vector<std::string> oldLayoutHere;
    for (const std::string& name : work.listing) {
        if (endsWith(name, ".m4a")) {
            const std::string base = withoutLast(name, ".m4a");
            if (scan.isRegistered(base))
                continue; // found earlier, or being recorded now
            const bool hasHistory = scan.historyBases.count(base) > 0;
            if (!hasHistory && !pass.addOrphans && !pass.editable)
                continue;
            RecordingProbe probe;
            if (judged) {
                probe = probeOf(*pass.recordingFolder, name);
                // Without a history, the first read decides: a recording that the media library
                // cannot read to a first frame holds no sound only when nothing lies past its
                // header; anything else is damage, and kept.
                if (!hasHistory && probe.start != RecordingProbe::Start::Damaged) {
                    if (readsAFrame(throughHandle(*pass.recordingFolder, name)))
                        probe.start = RecordingProbe::Start::Sound;
                    else if (probe.start == RecordingProbe::Start::Sound)
                        probe.start = RecordingProbe::Start::Damaged;
                }
                if (!hasHistory && probe.start == RecordingProbe::Start::NoSound && work.mayTidy) {
                    ADX_LOG("Recording without sound or history (a start stopped before its first second): %s",
                            name.c_str());
                    if (setAsideIn(scan, *pass.recordingFolder, name)) {
                        scan.noSound.push_back(base);
                        continue;
                    }
                }
            }
            auto* info = registerSession(base, AdxSessionRecordingFileInfo::kRecordingExtension, hasHistory);
            if (judged)
                judge(*info, name, probe, hasHistory);
        } else if (endsWith(name, ".caf")) {
            // A recording of the old layout, moved here by the one-time migration: never tidied
            // away, nor its companions.
            oldLayoutHere.push_back(withoutLast(name, ".caf"));
            scan.oldLayoutBases.insert(oldLayoutHere.back());
        } else if (platform::isTemporaryName(name)) {
            // What a copy or a put-back cut short by a kill left: the program's own, never the
            // owner's (the original stayed in its place until the copy was durable).
            if (pass.editable && work.mayTidy && pass.recordingFolder && !planRecordRefused())
                platform::clearLeftTemporary(*pass.recordingFolder, name);
        } else if (!isCompanionName(name) && name != RecordedWhileAway::kMarkName && pass.editable && work.mayTidy) {
            // Not of a kind the program makes: the owner's own, left where it is.
            ADX_LOG("A file the program does not make, left where it is: %s in %s", name.c_str(),
                    pass.recordingDir.c_str());
            scan.ownersFiles.push_back(name);
            scan.ownersFolder = pass.recordingDir;
        }
    }
    if (syncFolder && !pass.recordingFolder->sync())
        ADX_LOG("The recordings folder %s could not be made durable: %s", pass.recordingDir.c_str(),
                std::strerror(errno));
    // Sessions of the old layout are listed (the recordings folder only, and after the ".m4a"
    // recordings: one of the same name, being newer, wins) so that the owner can replay them.
    // They keep their ".caf" recording and may not be renamed.
    if (pass.editable && !pass.addOrphans && !work.cloudPass)
        for (const std::string& base : oldLayoutHere) {
            if (scan.isRegistered(base))
                continue;
            auto* info = registerSession(base, AdxSessionRecordingFileInfo::kOldLayoutRecordingExtension,
                                         scan.historyBases.count(base) > 0);
            info->bRenameable = false;
        }
}

} // namespace session
