#pragma once
// The application's folders under one root (the hidden recordings are the recordings), with the
// root held as the program's data folder, registered as the hub for as long as the object lives.

#include "frame/AppDelegateHub.h"
#include "support/SharedDataFolder.h"

#include <filesystem>
#include <string>

namespace testsupport {

class FoldersUnderARoot : public frame::AppDelegateHub {
public:
    // Makes the folders under `root` where they are missing.
    explicit FoldersUnderARoot(std::string folder) : root(std::move(folder)) {
        make(root);
        setShared(this);
    }
    ~FoldersUnderARoot() override { setShared(nullptr); }
    FoldersUnderARoot(const FoldersUnderARoot&) = delete;
    FoldersUnderARoot& operator=(const FoldersUnderARoot&) = delete;

    // The folders under `root`, without a hub.
    static void make(const std::string& root) {
        for (const char* d : {"samples", "Documents", "recordings", "summaries", "commands"})
            std::filesystem::create_directories(std::filesystem::path(root) / d);
    }
    std::string appDirSamples() const override { return dir("samples"); }
    std::string appDirDocuments() const override { return dir("Documents"); }
    std::string appDirRecordedCommands() const override { return dir("commands"); }
    std::string appDirSessionRecordings() const override { return dir("recordings"); }
    std::string appDirHiddenSessionRecordings() const override { return dir("recordings"); }
    std::string appDirSessionSummaries() const override { return dir("summaries"); }
    std::string dir(const std::string& name) const { return root + "/" + name; }

    const std::string root;

private:
    SharedDataFolder held_{root};
};

} // namespace testsupport
