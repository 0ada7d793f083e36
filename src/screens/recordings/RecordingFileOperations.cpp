#include "screens/recordings/RecordingFileOperations.h"

#include "platform/Log.h"
#include "session/AdxStatusObject.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/SessionFilePlan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace screens::recordings {

bool FileSystemCalls::exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool FileSystemCalls::moveNoReplace(const std::string& from, const std::string& to, std::string& error) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        error = std::strerror(errno);
        return false;
    }
#endif
    // A file system without no-replace renames: check, then rename.
    if (exists(to)) {
        error = std::strerror(EEXIST);
        return false;
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

bool FileSystemCalls::remove(const std::string& path, std::string& error) {
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) {
        error = ec ? ec.message() : std::strerror(ENOENT);
        return false;
    }
    return true;
}

bool FileSystemCalls::copyNoReplace(const std::string& from, const std::string& to, std::string& error) {
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec) {
        error = ec ? ec.message() : std::strerror(EEXIST);
        // A partial copy (a full disk) is no copy.
        if (ec && ec != std::errc::file_exists) {
            std::error_code ignored;
            fs::remove(to, ignored);
        }
        return false;
    }
    return true;
}

RecordingFileOperations::RecordingFileOperations(std::shared_ptr<FileSystemCalls> calls)
    : calls_(calls ? std::move(calls) : std::make_shared<FileSystemCalls>()) {}

bool RecordingFileOperations::killedBeforeNextStep(int& stepsDone) const {
    if (stopAfterSteps_ && stepsDone >= *stopAfterSteps_)
        return true;
    ++stepsDone;
    return false;
}

namespace {

const OperationResult kKilled{false, "the operation was stopped"};

void removePlanRecord(const std::string& record) {
    if (!record.empty())
        session::SessionFilePlan::removeRecord(record);
}

} // namespace

OperationResult RecordingFileOperations::beginPlan(session::SessionFilePlan::Kind kind,
                                                  const session::SessionFilePlan::Pairs& pairs, int& steps,
                                                  std::string& record) {
    for (const auto& [from, to] : pairs) {
        if (calls_->exists(to)) {
            ADX_LOG("Plan refused: %s exists", to.c_str());
            return {false, "A file named " + fs::path(to).filename().string() + " exists already."};
        }
    }
    if (killedBeforeNextStep(steps))
        return kKilled;
    record.clear();
    if (planFolder_.empty())
        return {};
    std::string error;
    const std::optional<std::string> written = session::SessionFilePlan::writeRecord(planFolder_, kind, pairs, error);
    if (!written) {
        ADX_LOG("Plan refused: it could not be recorded: %s", error.c_str());
        return {false, "The files could not be prepared: " + error + "."};
    }
    record = *written;
    return {};
}

OperationResult RecordingFileOperations::moveAll(const std::vector<FileMove>& moves) {
    session::SessionFilePlan::Pairs pairs;
    for (const FileMove& m : moves)
        pairs.emplace_back(m.from, m.to);
    int steps = 0;
    std::string record;
    if (OperationResult begun = beginPlan(session::SessionFilePlan::Kind::Rename, pairs, steps, record); !begun.ok)
        return begun;
    std::vector<const FileMove*> done;
    for (const FileMove& m : moves) {
        if (killedBeforeNextStep(steps))
            return kKilled;
        std::string error;
        if (calls_->moveNoReplace(m.from, m.to, error)) {
            done.push_back(&m);
            continue;
        }
        ADX_LOG("Error renaming file: %s, %s, %s", error.c_str(), m.from.c_str(), m.to.c_str());
        bool restored = true;
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            std::string undoError;
            if (!calls_->moveNoReplace((*it)->to, (*it)->from, undoError)) {
                restored = false;
                ADX_LOG("Rename could not be undone: %s, %s, %s", undoError.c_str(), (*it)->to.c_str(),
                        (*it)->from.c_str());
            }
        }
        // A rename that could not be undone keeps its record: the next start settles it.
        if (restored)
            removePlanRecord(record);
        std::string text = fs::path(m.from).filename().string() + " could not be renamed: " + error + ".";
        if (!restored)
            text += " Some files could not be given their old names back.";
        return {false, text};
    }
    if (killedBeforeNextStep(steps))
        return kKilled;
    removePlanRecord(record);
    return {};
}

OperationResult RecordingFileOperations::copyAll(const std::vector<FileMove>& copies) {
    session::SessionFilePlan::Pairs pairs;
    for (const FileMove& c : copies)
        pairs.emplace_back(session::SessionFilePlan::temporaryCopyName(c.to), c.to);
    int steps = 0;
    std::string record;
    if (OperationResult begun = beginPlan(session::SessionFilePlan::Kind::Export, pairs, steps, record); !begun.ok)
        return begun;

    // Takes back every temporary copy and the copies already placed (those after `firstPlaced`).
    const auto takeBack = [&](std::size_t firstPlaced, const std::string& error) {
        std::string ignored;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (calls_->exists(pairs[i].first))
                calls_->remove(pairs[i].first, ignored);
            if (i >= firstPlaced)
                calls_->remove(pairs[i].second, ignored);
        }
        removePlanRecord(record);
        return OperationResult{false, error};
    };
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (killedBeforeNextStep(steps))
            return kKilled;
        std::string error, ignored;
        if (calls_->exists(pairs[i].first))
            calls_->remove(pairs[i].first, ignored); // a leftover of an earlier attempt
        if (!calls_->copyNoReplace(copies[i].from, pairs[i].first, error)) {
            ADX_LOG("Copy of %s failed: %s", copies[i].from.c_str(), error.c_str());
            return takeBack(copies.size(), fs::path(copies[i].to).filename().string() + ": " + error);
        }
    }
    // Last first: the first copy (the recording) is placed last and makes the copy whole.
    for (std::size_t i = copies.size(); i-- > 0;) {
        if (killedBeforeNextStep(steps))
            return kKilled;
        std::string error;
        if (!calls_->moveNoReplace(pairs[i].first, pairs[i].second, error)) {
            ADX_LOG("Copy of %s not put in place: %s", copies[i].from.c_str(), error.c_str());
            return takeBack(i + 1, fs::path(copies[i].to).filename().string() + ": " + error);
        }
    }
    if (killedBeforeNextStep(steps))
        return kKilled;
    removePlanRecord(record);
    return {};
}

std::string RecordingFileOperations::asideName(const std::string& path, int attempt) {
    // The next start clears what a kill leaves under these names.
    return session::SessionFilePlan::deletionAsideName(path, attempt);
}

OperationResult RecordingFileOperations::removeAll(const std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, std::string>> aside; // original, hidden
    std::string failure;
    for (const std::string& path : paths) {
        if (!calls_->exists(path))
            continue; // already gone
        std::string error;
        bool moved = false;
        for (int attempt = 0; attempt < session::SessionFilePlan::kDeletionAsideAttempts && !moved; ++attempt) {
            const std::string hidden = asideName(path, attempt);
            if (calls_->exists(hidden))
                continue;
            moved = calls_->moveNoReplace(path, hidden, error);
            if (moved)
                aside.emplace_back(path, hidden);
            else
                break;
        }
        if (!moved) {
            ADX_LOG("Error: %s %s", error.c_str(), path.c_str());
            failure = fs::path(path).filename().string() + " could not be deleted: " +
                      (error.empty() ? std::string("no free name to move it aside") : error) + ".";
            break;
        }
    }
    if (!failure.empty()) {
        for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
            std::string error;
            if (!calls_->moveNoReplace(it->second, it->first, error))
                ADX_LOG("Deletion could not be undone: %s, %s", error.c_str(), it->first.c_str());
        }
        return {false, failure};
    }
    for (const auto& [original, hidden] : aside) {
        std::string error;
        if (!calls_->remove(hidden, error))
            ADX_LOG("Error removing %s (for %s): %s", hidden.c_str(), original.c_str(), error.c_str());
    }
    return {};
}

OperationResult RecordingFileOperations::copyFile(const std::string& from, const std::string& to) {
    std::string error;
    if (calls_->exists(to))
        return {false, std::strerror(EEXIST)};
    const std::string temporary = session::SessionFilePlan::temporaryCopyName(to);
    std::string ignored;
    if (calls_->exists(temporary))
        calls_->remove(temporary, ignored); // a leftover of an earlier attempt
    if (!calls_->copyNoReplace(from, temporary, error))
        return {false, error};
    if (calls_->moveNoReplace(temporary, to, error))
        return {};
    calls_->remove(temporary, ignored);
    return {false, error};
}

std::vector<session::LocationFix> RecordingFileOperations::locationFixes(const std::string& statusFilePath) {
    session::AdxStatusObjectArrayManager own;
    own.restoreArrayFromLocation(statusFilePath);
    std::vector<session::LocationFix> fixes;
    for (const session::AdxStatusObject& o : own.filterArrayFor(session::AdxStatusObject::kGPSCoordinates)) {
        if (o.valueObjects.size() < 5)
            continue; // a damaged fix
        session::LocationFix fix;
        fix.latitude = o.valueObjects[0].toDouble();
        fix.longitude = o.valueObjects[1].toDouble();
        fix.altitude = o.valueObjects[2].toDouble();
        fix.horizontalAccuracy = o.valueObjects[3].toDouble();
        fix.verticalAccuracy = o.valueObjects[4].toDouble();
        if (o.dateTimestamp)
            fix.timestamp = *o.dateTimestamp;
        fixes.push_back(fix);
    }
    return fixes;
}

} // namespace screens::recordings
