/*
 * Moves a document's bytes between its subclass and a file. Open reads on a serial background
 * queue and decodes on the main queue; save encodes on the calling thread and writes on that
 * background queue. State bits, change count and last error are shared by these threads and
 * guarded by the document's mutex, which is free whenever a subclass hook or a completion runs, so
 * those may query the document. Queued blocks hold a shared pointer, keeping the document alive
 * until they finish.
 */
#include "platform/cloud/Document.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/cloud/FileCoordinator.h"

#include <exception>
#include <filesystem>

namespace platform::cloud {
namespace {

dispatch::QueuePtr documentQueue() {
    // Allocated once and never destroyed, so the queue outlives other static objects at exit.
    static auto* q =
        new dispatch::QueuePtr(dispatch::Queue::createSerial("tessivon.cloud.documents", dispatch::Priority::Low));
    return *q;
}

void complete(const Document::Completion& completion, bool ok) {
    if (!completion)
        return;
    dispatch::asyncMain([completion, ok] { completion(ok); });
}

} // namespace

Document::Document(std::string fileURL) : fileURL_(std::move(fileURL)) {}

Document::~Document() = default;

std::string Document::localizedName() const {
    return std::filesystem::path(fileURL_).stem().string();
}

int Document::documentState() const {
    std::lock_guard lock(m_);
    return state_;
}

bool Document::hasUnsavedChanges() const {
    std::lock_guard lock(m_);
    return changeCount_ != 0;
}

std::error_code Document::lastError() const {
    std::lock_guard lock(m_);
    return lastError_;
}

void Document::setStateBit(int bit, bool on) {
    std::lock_guard lock(m_);
    // Other bits stay as they are: clearing Closed (1) in state 5 leaves SavingError (4).
    state_ = on ? (state_ | bit) : (state_ & ~bit);
}

void Document::updateChangeCount(ChangeKind change) {
    std::lock_guard lock(m_);
    switch (change) {
    case ChangeKind::Done:
        ++changeCount_;
        break;
    case ChangeKind::Undone:
        if (changeCount_ > 0)
            --changeCount_;
        break;
    case ChangeKind::Cleared:
        changeCount_ = 0;
        break;
    }
}

void Document::openWithCompletion(Completion completion) {
    auto self = weak_from_this().lock();
    if (!self) {
        ADX_LOG("A document must be owned by a shared pointer to open: %s", fileURL_.c_str());
        complete(completion, false);
        return;
    }
    documentQueue()->async([self, completion] {
        std::error_code ec;
        std::optional<Data> bytes;
        const auto maximum = self->maximumContentSize();
        // The accessor runs before this call returns, under a shared folder lock, so capturing the
        // locals by reference is sound.
        FileCoordinator::coordinateReadingItemAt(
            self->fileURL_, [&](const std::string& path) { bytes = FileCoordinator::readContents(path, ec, maximum); });
        if (ec == std::errc::file_too_large)
            ADX_LOG("Not read: %s is larger than the %zu bytes a document of its kind holds", self->fileURL_.c_str(),
                    *maximum);
        // The content is taken on the main thread, as the phone's documents do.
        dispatch::asyncMain([self, completion, bytes = std::move(bytes), ec]() mutable {
            bool ok = false;
            std::error_code error = ec;
            if (bytes) {
                try {
                    ok = self->loadFromContents(*bytes, error);
                } catch (const std::exception& e) {
                    // ok stays false here, so a throwing loader ends as a failed open, with
                    // io_error if it set no error.
                    ADX_LOG("Reading %s failed: %s", self->fileURL_.c_str(), e.what());
                }
            }
            {
                // Locked only after loading, since the mutex is not recursive and the loader may
                // call updateChangeCount. A failed open leaves the state bits alone: a new
                // document stays Closed.
                std::lock_guard lock(self->m_);
                if (ok) {
                    self->state_ &= ~Closed;
                    self->changeCount_ = 0;
                    self->lastError_.clear();
                } else {
                    self->lastError_ = error ? error : std::make_error_code(std::errc::io_error);
                }
            }
            if (completion)
                completion(ok);
        });
    });
}

void Document::saveToURL(const std::string& url, SaveOperation operation, Completion completion) {
    (void)operation; // both write whole by rename, into a folder that is there
    auto self = weak_from_this().lock();
    if (!self) {
        ADX_LOG("A document must be owned by a shared pointer to save: %s", fileURL_.c_str());
        complete(completion, false);
        return;
    }
    Data bytes;
    std::error_code ec;
    bool have = false;
    try {
        // Encoded before queueing, so the background block needs the bytes alone and never calls
        // the subclass.
        have = contentsForType(bytes, ec);
    } catch (const std::exception& e) {
        ADX_LOG("Encoding %s failed: %s", url.c_str(), e.what());
    }
    if (!have) {
        {
            std::lock_guard lock(m_);
            state_ |= SavingError;
            lastError_ = ec ? ec : std::make_error_code(std::errc::invalid_argument);
        }
        complete(completion, false);
        return;
    }
    documentQueue()->async([self, url, bytes = std::move(bytes), completion] {
        std::error_code wec;
        bool ok = false;
        FileCoordinator::coordinateWritingItemAt(url, [&](const std::string& path) {
            ok = FileCoordinator::writeAtomically(path, bytes, wec, FileCoordinator::Folders::MustExist);
        });
        {
            std::lock_guard lock(self->m_);
            if (ok) {
                // A successful save also opens the document: state 5 (Closed and SavingError)
                // becomes 0. A failed one keeps Closed as it was and adds SavingError.
                self->state_ &= ~(SavingError | Closed);
                self->changeCount_ = 0;
                self->lastError_.clear();
            } else {
                self->state_ |= SavingError;
                self->lastError_ = wec;
            }
        }
        if (!ok)
            ADX_LOG("Saving %s failed: %s", url.c_str(), wec.message().c_str());
        complete(completion, ok);
    });
}

void Document::closeWithCompletion(Completion completion) {
    auto self = weak_from_this().lock();
    bool dirty = hasUnsavedChanges();
    if (!self || !dirty) {
        setStateBit(Closed, true);
        complete(completion, true);
        return;
    }
    // A successful save clears Closed on the document queue, so the bit is set in the completion,
    // which runs afterwards on the main queue. After a failed save the document still closes, with
    // state 5 and ok false.
    saveToURL(fileURL_, SaveOperation::ForOverwriting, [self, completion](bool ok) {
        self->setStateBit(Closed, true);
        if (completion)
            completion(ok);
    });
}

} // namespace platform::cloud
