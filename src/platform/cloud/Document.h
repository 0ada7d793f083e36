#pragma once
// A file of the cloud folder opened as a document: the phone's document object. Subclasses
// turn their content into bytes (contentsForType) and back (loadFromContents); the document
// reads and writes those bytes with coordinated access, writing by write-then-rename so a
// reader elsewhere never sees half a file.
//
// Open, save and close run their file work on one background queue for every document and
// call their completions on the main queue. A document that is closed with unsaved changes
// (a change count above zero) saves them first.

#include "platform/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace platform::cloud {

class Document : public std::enable_shared_from_this<Document> {
public:
    // Bits of documentState(), as the phone numbers them.
    enum State : int { Normal = 0, Closed = 1, InConflict = 2, SavingError = 4, EditingDisabled = 8 };
    enum class ChangeKind { Done, Undone, Cleared };
    enum class SaveOperation { ForCreating, ForOverwriting };
    using Completion = std::function<void(bool success)>;

    explicit Document(std::string fileURL);
    virtual ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const std::string& fileURL() const { return fileURL_; }
    // The file name without its extension.
    std::string localizedName() const;
    int documentState() const;
    bool hasUnsavedChanges() const;
    // The error of the last failed open, save or close.
    std::error_code lastError() const;

    void openWithCompletion(Completion completion);
    // ForCreating writes a new file; ForOverwriting replaces it. Either way the old file stays
    // whole until the new one is complete, and the file's folder must be there: a document
    // makes no folder (the cloud manager makes its own folders, inside a cloud folder that is
    // there), so a save into a cloud folder that went away fails instead of making it again.
    void saveToURL(const std::string& url, SaveOperation operation, Completion completion);
    void closeWithCompletion(Completion completion);
    void updateChangeCount(ChangeKind change);

protected:
    // The bytes to write. False (with `error` set when known) fails the save.
    virtual bool contentsForType(Data& out, std::error_code& error) = 0;
    // Takes the bytes read. False fails the open.
    virtual bool loadFromContents(const Data& contents, std::error_code& error) = 0;
    // The largest file the kind of document opens; a larger one fails the open (EFBIG, logged)
    // without being read. Called on the document queue.
    virtual std::optional<std::size_t> maximumContentSize() const { return std::nullopt; }

private:
    void setStateBit(int bit, bool on);

    std::string fileURL_;
    mutable std::mutex m_;
    int state_ = Closed;
    int changeCount_ = 0;
    std::error_code lastError_;
};

} // namespace platform::cloud
