#pragma once
// What every run of the program needs before its application delegate starts, shared by the
// launcher and the windowed program (which both use it; neither calls back into the other):
// the main thread, the data folder (held for this program alone until releaseDataFolder() or the
// end of this object) and the settings store, the preferred languages and the cloud folder
// (prepare); the audio devices the options name, installed in the audio session
// (makeDevices); and the reporters that the session model and the bark scoring tell
// (connectReporters). For the launcher's runs the log goes to its file in the data folder once
// that is known (routeLogToFile).
//
// Threads: main.

#include "app/LaunchOptions.h"
#include "session/AdxStatusObject.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace frame {
struct SearchPaths;
}
namespace platform {
class DataFolder;
}
namespace platform::audio {
class AudioDevice;
class FileAudioDevice;
} // namespace platform::audio

namespace app {

class DataFolderLock;

class ProgramSetup {
public:
    // The recording that tries the program without a microphone, in the resources' "Sample Files".
    static constexpr const char* kPackagedSample = "Dog Barking Sample.wav";

    ProgramSetup(std::ostream& out, std::ostream& err);
    ~ProgramSetup();
    ProgramSetup(const ProgramSetup&) = delete;
    ProgramSetup& operator=(const ProgramSetup&) = delete;

    // The next prepare() sends the log to its file (the terminal shows it too with --verbose)
    // until closeLog() or the end of this object.
    void routeLogToFile() { routeLog_ = true; }
    void closeLog();

    // The main thread, the data folder and the settings store, the preferred languages, the
    // cloud folder. False (the reason printed and kept in lastError()) when the data folder
    // cannot be used, another program holds it, or the settings store is not this program's to
    // open, or when --cloud-dir names the data folder or a folder inside it (a usage error). A
    // settings store found damaged is said on the terminal, with where the damaged store
    // is kept.
    bool prepare(const LaunchOptions& options);
    // Another program may have the data folder from now on.
    void releaseDataFolder();
    // At the end of a run, however it ends: waits (within the store's bound) until the settings
    // are on the disk, and says what could not be written; the store's waits are no longer said
    // on this terminal.
    // True when something set could not be written before the bound (said on the terminal).
    bool waitForTheSettingsStore();

    // The folders the program uses inside the data folder of `paths`, relative to it.
    static std::vector<std::string> usedFolders(const frame::SearchPaths& paths);
    // The line that says why the program does not start when an entry on the way to one of
    // `relatives` is a link or no folder (nothing is made, nothing followed); nullopt when none is.
    static std::optional<std::string> linkedFolder(const platform::DataFolder& data,
                                                   const std::vector<std::string>& relatives);
    // Whether `folder` is the data folder or lies inside it, by its name or by what it leads to.
    static bool insideDataFolder(const platform::DataFolder& data, const std::string& folder);
    // A test seam: called with an entry's name (relative to the data folder) after it was looked
    // at and before it is opened; nullptr: none.
    static void setFolderCheckHook(std::function<void(const std::string& relative)> hook);

    // The mark on the summary of a session recorded from the packaged sample (its status line
    // and its picture).
    static constexpr const char* kSampleSessionMark = session::AdxStatusObject::kPackagedSampleWords;
    // While `on`, the sessions the model records are marked as the packaged sample's (and, with
    // `sayAtTheEnd`, their end line says so too).
    static void markPackagedSampleSessions(bool on, bool sayAtTheEnd = true);
    struct Devices {
        std::shared_ptr<platform::audio::AudioDevice> device;
        std::shared_ptr<platform::audio::FileAudioDevice> fileInput; // when a recording is the input
        // The packaged sample recording was given as the input.
        bool packagedSample = false;
    };
    // The input and output of the options, installed in the audio session (nullopt, with the
    // message printed and kept in lastError(), when they cannot be used; `usageError` tells
    // which exit status that is). Without --audio-input: the system's capture device; when
    // `monitoringWithoutWindow` and there is none, nullopt with what is missing said: no
    // session starts without a microphone heard, and nothing stands in for it unasked.
    std::optional<Devices> makeDevices(const LaunchOptions& options, bool& usageError,
                                       bool monitoringWithoutWindow = true);

    // The last error printed ("" when none), and whether it was a fault of the command line.
    const std::string& lastError() const { return lastError_; }
    bool lastErrorIsUsage() const { return usageError_; }

    // The e-mail alerts, the snapshot feed and the bark scoring see the application delegate
    // for the run; the session model counts what they sent for its closing summary.
    static void connectReporters();
    static void disconnectReporters();

    // Where the log is written: Logs/tessivon.log in the data folder.
    static std::string logFilePath();
    // The packaged sample's path ("" when the resources have none).
    static std::string packagedSamplePath();

private:
    class LogRoute;
    void error(const std::string& line);
    bool prepareFolders(const LaunchOptions& options);
    // --use-folder: the recordings or cloud folder taken as it is, before anything looks at it.
    void takeFoldersAsIs(const LaunchOptions& options);

    std::ostream& out_;
    std::ostream& err_;
    bool routeLog_ = false;
    std::unique_ptr<LogRoute> logRoute_;
    std::unique_ptr<DataFolderLock> folderLock_;
    std::string lastError_;
    bool usageError_ = false;
    // Alive while this setup says the settings store's waits (prepare() to the end of the run).
    std::shared_ptr<int> saysStoreWaits_;
};

} // namespace app
