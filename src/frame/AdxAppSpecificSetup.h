#pragma once
// The application's own set-up. At every start it writes the default of each setting the
// store does not hold yet (it never overwrites a value), forces the few values that must be
// fresh, keeps the frequency range sane and hands it to the colour mapping; once in the life
// of an installation it moves the files of the old all-in-Documents layout into the current
// folders. Nothing else writes defaults: a setting without one reads NO, 0 or empty.
//
// Threads: the launch sequence's (main); moveRecordingsToDocuments holds the recordings
// folder's lock.

#include "frame/AppCustomisation.h"
#include "platform/Value.h"

#include <string>
#include <string_view>

namespace platform {
class FolderHandle;
class UserDefaults;
}

namespace frame {

class AppDelegateHub;

class AdxAppSpecificSetup : public AppCustomisation {
public:
    // Content types of setUserDefaultsInitialValue.
    enum ContentType : int { kString = 1, kStringArray = 2, kInteger = 3, kFloat = 4, kBool = 5 };

    // On the standard store of the time of each call (a launch may move the store to another
    // data folder after the first use) and the registered application delegate.
    static AdxAppSpecificSetup& sharedInstance();
    // `appDelegate` nullptr: the delegate registered at the time of each call. With none, the
    // frequency range is not handed on and the file migration waits for a later start.
    AdxAppSpecificSetup(platform::UserDefaults& store, AppDelegateHub* appDelegate);

    void initialiseDefaultSettings(bool isInitialRun) override;
    // Writes `value` under `forKey` when the store holds nothing usable there for the type;
    // never overwrites, does not synchronise. Any other type does nothing.
    void setUserDefaultsInitialValue(const platform::Value& value, const std::string& forKey, int withContentType);
    // Proves that an absent key reads as no object and a written key reads back; a store that
    // does not is reported as an assertion failure.
    void confirmAssumptions();

    // The one-time migration: runs organiseExistingFiles unless it has completed before.
    void organiseFileSystem();
    // Moves the old layout's files out of Documents. False when a move failed (the pass stops
    // there and is repeated at the next start).
    bool organiseExistingFiles();
    // Moves every recording of the private recordings folder to Documents. Nothing calls it yet.
    bool moveRecordingsToDocuments();
    // Moves the file `moveFile` from the folder `fromPath` to the folder `toPath`, under its new
    // name (the old voice commands take their current names), replacing a file already there.
    // False, with the fatal initialisation error reported, when it cannot.
    bool fileManager(const std::string& moveFile, const std::string& fromPath, const std::string& toPath);
    // The same for the file `name` of a held folder: the folder it goes to is reached from the
    // data folder's handle, and the move made between the two handles.
    bool moveFile(const std::string& name, const platform::FolderHandle& from, const std::string& toPath);
    // The name `moveFile` takes in its new folder.
    static std::string destinationName(const std::string& moveFile);

    static constexpr std::string_view kTestAssumptionsKey = "testAssumptionsKey";

private:
    explicit AdxAppSpecificSetup(AppDelegateHub* appDelegate);
    AppDelegateHub* appDelegate() const;
    platform::UserDefaults& store() const;

    platform::UserDefaults* store_; // nullptr: the standard store at each call
    AppDelegateHub* appDelegate_;
};

} // namespace frame
