/*
 * These tests check what the program's setup does at a start: it fills the settings store with
 * defaults, repairs an unusable frequency range and hands it to the hub, and moves old files out
 * of Documents once. The fixture builds a temporary root and puts a store, a hub and the setup
 * under test on it. A typical test seeds the store or the folders, calls one setup method, then
 * reads back keys, folder listings and file contents. Fatal failures are seen through
 * notifications that FatalPosts collects. The shared-instance test works without the fixture, on
 * the process-wide standard store, and puts its path back at the end.
 */
#include "frame/AdxAppSpecificSetup.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/SharedDataFolder.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

using namespace frame;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// The application folders of one test installation.
class TestHub : public AppDelegateHub {
public:
    // All six folders exist before a test body runs, so writeFile can put files into them without
    // creating anything. The failed-move test depends on this too: it takes one folder away again.
    explicit TestHub(const std::string& root) : root_(root) {
        for (auto* d : {"samples", "Documents", "commands", "recordings", "summaries", "hidden"})
            fs::create_directories(root_ / d);
    }
    std::string appDirSamples() const override { return (root_ / "samples").string(); }
    std::string appDirDocuments() const override { return (root_ / "Documents").string(); }
    std::string appDirRecordedCommands() const override { return (root_ / "commands").string(); }
    std::string appDirSessionRecordings() const override {
        // Worked out at each call, so a test can set recordingsInDocuments after setup_ has been
        // given the pointer to this hub.
        return recordingsInDocuments ? appDirDocuments() : (root_ / "recordings").string();
    }
    // A folder apart from "recordings", so a test can tell files taken from here from those in the
    // session recordings folder.
    std::string appDirHiddenSessionRecordings() const override { return (root_ / "hidden").string(); }
    std::string appDirSessionSummaries() const override { return (root_ / "summaries").string(); }
    // When true, recordings and Documents are the same folder, which makes the migration's source
    // and destination equal.
    bool recordingsInDocuments = false;

private:
    fs::path root_;
};

// The stream is a temporary that is closed at the end of the statement, so the content is on file
// before the next call reads or moves it. An existing file is overwritten, not appended to.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path) << content;
}
// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Lists the direct entries only, files and folders alike. A directory iterator gives no fixed
// order, so the names are sorted to let tests compare with a literal list, such as "later.caf"
// before "notes.txt".
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Posts of the fatal-interruption notification while a test runs.
class FatalPosts {
public:
    // The callback captures this, so the object must stay where it was made and must not be copied
    // or moved. reasons is declared before token_: it exists before the observer is registered and
    // is destroyed after the token.
    FatalPosts()
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              std::string(notifications::kAudioNotificationFatalInteruption), [this](const platform::Notification& n) {
                  // A post whose object is not a string adds nothing, so reasons counts only posts
                  // that carry a text.
                  if (auto* s = n.objectAs<std::string>())
                      reasons.push_back(*s);
              })) {}
    std::vector<std::string> reasons;

private:
    platform::ObserverToken token_;
};

class AppSpecificSetupTest : public testing::Test {
protected:
    // The handler gets a pointer to a fixture member through a static call, so TearDown must take
    // it back before store_ is destroyed. Otherwise the handler would keep a dangling pointer into
    // the next test.
    void SetUp() override {
        AdxAssertionHandler::install();
        AdxAssertionHandler::setStore(&store_);
    }
    void TearDown() override { AdxAssertionHandler::setStore(nullptr); }

    // The order of these members matters. root_ comes first because the store, the hub and the
    // data folder are built from it, and setup_ comes last because it is given store_ and hub_.
    // Destruction runs the other way round, so setup_ goes before the objects it was given.
    std::string root_ = testsupport::makeTempDir("setup");
    platform::UserDefaults store_{root_ + "/settings.sqlite"};
    TestHub hub_{root_};
    // The folders lie in the data folder the program holds, as at a start.
    testsupport::SharedDataFolder dataFolder_{root_};
    AdxAppSpecificSetup setup_{store_, &hub_};
};

using T = Value::Type;
// The type is stated beside the value so that a row also pins how the store holds it: 5.0f has to
// come back as a Real, not as the Integer 5.
struct Expected {
    const char* key;
    T type;
    Value value;
};

// Every default, with the type the store must hold it as.
const std::vector<Expected>& defaultTable() {
    // Built once, at the first call. The first-start test compares the full key list with this
    // table, so a default added to the setup needs a row here, and one dropped there must go here
    // as well.
    static const std::vector<Expected> table = {
        {"orlwick.setting.audiorangestart", T::Integer, Value(300)},
        {"orlwick.setting.audiorangeend", T::Integer, Value(2000)},
        {"PreferBluetoothMonitoring", T::Bool, Value(false)},
        {"WhistleFrequency", T::Integer, Value(3000)},
        {"WhistleDuration", T::Real, Value(2.0f)},
        {"WhistleVolume", T::Real, Value(4.5f)},
        {"triWhistleFrequency1", T::Integer, Value(2500)},
        {"triWhistleDuration1", T::Real, Value(1.5f)},
        {"triWhistleVolume1", T::Real, Value(5.0f)},
        {"triWhistleFrequency2", T::Integer, Value(1000)},
        {"triWhistleDuration2", T::Real, Value(2.0f)},
        {"triWhistleVolume2", T::Real, Value(3.5f)},
        {"triWhistleFrequency3", T::Integer, Value(2000)},
        {"triWhistleDuration3", T::Real, Value(1.5f)},
        {"triWhistleVolume3", T::Real, Value(7.5f)},
        {"orlwick.setting.boostVolumeOfReprimandAndPraiseCommands", T::Bool, Value(false)},
        {"orlwick.setting.colorAudioAnalysis", T::Bool, Value(true)},
        {"orlwick.setting.iCloudRemoteMonitoring", T::Bool, Value(false)},
        {"orlwick.setting.iCloudRemoteMonitoringPeriodicUpdateInterval", T::Integer, Value(10)},
        {"orlwick.setting.iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval", T::Integer, Value(10)},
        {"orlwick.setting.kSettingName_iCloudRemoteMonitoringUsingCellularData", T::Bool, Value(false)},
        {"orlwick.setting.MyEmailServer", T::Bool, Value(false)},
        {"orlwick.setting.ReprimandInitialInterval", T::Real, Value(30.0f)},
        {"orlwick.setting.ReprimandMinimumIntervalBetweenReprimands", T::Real, Value(60.0f)},
        {"orlwick.setting.ReprimandNumberOfBarks", T::Integer, Value(15)},
        {"orlwick.setting.ReprimandIntervalForBarks", T::Real, Value(20.0f)},
        {"orlwick.setting.ReprimandRequiredQuietGap", T::Real, Value(0.5f)},
        {"orlwick.setting.PraiseIfSilentForInterval", T::Real, Value(5.0f)},
        {"orlwick.setting.PraiseIfSilentWithinElapsedSinceReprimand", T::Real, Value(20.0f)},
        {"kSettingName_AutoMicrophoneSensitivity", T::Bool, Value(true)}, // first start
        {"kSettingName_LowMicrophoneSensitivity", T::Bool, Value(false)},
        {"orlwick.setting.FrequencyDogDisturbed", T::Integer, Value(700)},
        {"orlwick.setting.FrequencyDogIsolated", T::Integer, Value(1300)},
        {"orlwick.setting.FrequencyDogAnxious", T::Integer, Value(1500)},
        {"orlwick.setting.FrequencyDogPlaying", T::Integer, Value(900)},
        {"orlwick.setting.FrequencyDogDistressed", T::Integer, Value(1800)},
        {"orlwick.setting.EmailConfig_IsSecure", T::Bool, Value(true)},
        {"orlwick.setting.EmailConfig_IsSSLValidated", T::Bool, Value(true)},
        {"orlwick.setting.mailConfig_HasBeenTestedSuccessfully", T::Bool, Value(false)},
        {"orlwick.setting.EmailedAlerts", T::Bool, Value(false)},
        {"orlwick.setting.EmailedAlertsPeriodicDispatchInterval", T::Integer, Value(10)},
        {"orlwick.setting.EmailedAlertsConsecutiveBarkingDispatchInterval", T::Integer, Value(10)},
        {"orlwick.setting.MicrophoneSensitivityFactor", T::Real, Value(0.57f)},
        {"orlwick.setting.MicrophoneSensitivityFactorBluetooth", T::Real, Value(0.57f)},
        {"kSettingName_LocationMonitoring_Enabled", T::Bool, Value(false)},
        {"orlwick.setting.MonitoringOutputVolume", T::Real, Value(0.5f)},
        {"orlwick.setting.MonitoringOutputVolumeObservations", T::Real, Value(1.0f)},
        {"orlwick.setting.ReviewOutputVolume", T::Real, Value(0.5f)},
        {"orlwick.setting.ReviewOutputVolumeObservations", T::Real, Value(1.0f)},
        {"orlwick.setting.MonitoringOutputVolumeBluetooth", T::Real, Value(0.5f)},
        {"orlwick.setting.MonitoringOutputVolumeObservationsBluetooth", T::Real, Value(1.0f)},
        {"orlwick.setting.ReviewOutputVolumeBluetooth", T::Real, Value(0.5f)},
        {"orlwick.setting.ReviewOutputVolumeObservationsBluetooth", T::Real, Value(1.0f)},
        {"kSettingName_AppHasExperienced4096IssuesA", T::Bool, Value(false)},
        // Forced at every start.
        {"kSettingName_LocationMonitoring_MinInterval", T::Real, Value(420.0)},
        {"kSettingName_LocationMonitoring_MaxInterval", T::Real, Value(1200.0)},
        {"kSettingName_LocationMonitoring_NoiseInterval", T::Real, Value(300.0)},
        {"kSettingName_LocationMonitoring_RequiredAccuracy", T::Real, Value(200.0)},
    };
    return table;
}

// Takes the whole store as one dictionary, so that comparing two snapshots shows added and removed
// keys as well as changed values. The dereference relies on each key listed by allKeys having an
// object.
platform::Dictionary snapshot(const platform::UserDefaults& store) {
    platform::Dictionary d;
    for (auto& key : store.allKeys())
        d[key] = *store.objectForKey(key);
    return d;
}

} // namespace

// The argument true marks the initial run. It matters for kSettingName_AutoMicrophoneSensitivity,
// which the table expects as true here, while a later run on a store without that key writes
// false.
TEST_F(AppSpecificSetupTest, FirstStartWritesEveryDefaultWithItsTypeAndASecondStartChangesNone) {
    FatalPosts posts;
    setup_.initialiseDefaultSettings(true);

    std::vector<std::string> expectedKeys;
    for (const auto& row : defaultTable()) {
        expectedKeys.push_back(row.key);
        auto stored = store_.objectForKey(row.key);
        // Has to stop the test on failure, because the next two lines dereference stored.
        ASSERT_TRUE(stored) << row.key;
        EXPECT_EQ(stored->type(), row.type) << row.key;
        EXPECT_EQ(*stored, row.value) << row.key;
    }
    // Nothing else: no leftover of the store's self-test, no default for settings without one.
    std::sort(expectedKeys.begin(), expectedKeys.end());
    // Vectors compare element by element, so this also needs allKeys to answer in sorted order. A
    // missing key and an extra key both fail it.
    EXPECT_EQ(store_.allKeys(), expectedKeys);
    EXPECT_TRUE(posts.reasons.empty());
    // The hub gets the same range as the store: start 300 and end 2000 become the minimum and
    // maximum frequency.
    EXPECT_DOUBLE_EQ(hub_.frequencyMapping_minFrequency(), 300.0);
    EXPECT_DOUBLE_EQ(hub_.frequencyMapping_maxFrequency(), 2000.0);

    // Taken before a new setup object runs on the same store, so what the second start does can
    // depend only on the stored settings, not on state kept in setup_.
    auto first = snapshot(store_);
    // A second start (not the initial run) finds everything in place and changes nothing.
    AdxAppSpecificSetup(store_, &hub_).initialiseDefaultSettings(false);
    // This includes the automatic sensitivity: it stays true although the second run passes false,
    // because a key that is already there is not written again.
    EXPECT_EQ(snapshot(store_), first);
}

// Three stored values differ from their defaults and must survive, while the fourth belongs to the
// group that is written at each start. Presence decides, not the value.
TEST_F(AppSpecificSetupTest, StoredValuesWinExceptTheForcedOnes) {
    // Zero is a real stored value. If it were taken for a missing one, the default 3000 would
    // replace it.
    store_.setInteger("WhistleFrequency", 0);
    store_.setBool("orlwick.setting.colorAudioAnalysis", false);
    store_.setFloat("orlwick.setting.MicrophoneSensitivityFactor", 0.9f);
    // A forced setting: the stored 60 seconds must give way to 420.
    store_.setDouble("kSettingName_LocationMonitoring_MinInterval", 60.0);
    setup_.initialiseDefaultSettings(false);

    EXPECT_EQ(store_.integerForKey("WhistleFrequency"), 0);
    EXPECT_FALSE(store_.boolForKey("orlwick.setting.colorAudioAnalysis"));
    EXPECT_FLOAT_EQ(store_.floatForKey("orlwick.setting.MicrophoneSensitivityFactor"), 0.9f);
    // Not an initial run, so the default is false here. The next line checks that the key exists,
    // which shows that false was written and not just read from a missing key.
    EXPECT_FALSE(store_.boolForKey("kSettingName_AutoMicrophoneSensitivity"));
    EXPECT_TRUE(store_.hasKey("kSettingName_AutoMicrophoneSensitivity"));
    EXPECT_DOUBLE_EQ(store_.doubleForKey("kSettingName_LocationMonitoring_MinInterval"), 420.0);
}

// The number in each call selects the content type, and with it the test for "already set". Here 1
// goes with a string, 2 with an array, 3 with an integer and 4 with a float. Strings and arrays
// are replaced when the stored object has the wrong type; for a float the mere presence of an
// object is enough.
TEST_F(AppSpecificSetupTest, InitialValueByContentType) {
    setup_.setUserDefaultsInitialValue(Value(0), "zeroInteger", 3); // a zero is never written
    setup_.setUserDefaultsInitialValue(Value(5), "anyType", 6);     // unknown type: nothing
    // An integer is stored under a key meant for a string, so it does not count as set and "text"
    // replaces the 4.
    store_.setInteger("notAString", 4);
    setup_.setUserDefaultsInitialValue(Value("text"), "notAString", 1); // only a string counts
    store_.setString("aString", "kept");
    setup_.setUserDefaultsInitialValue(Value("text"), "aString", 1);
    // One element is an integer, so the array does not count as an array of strings and is
    // replaced as a whole by the one holding "b".
    store_.setObject("mixedArray", Value(platform::Array{Value("a"), Value(1)}));
    setup_.setUserDefaultsInitialValue(Value(platform::Array{Value("b")}), "mixedArray", 2);
    // The string "x" is no number, yet it blocks the default 2.5, since this type asks only
    // whether something is stored.
    store_.setString("stringForAFloat", "x");
    setup_.setUserDefaultsInitialValue(Value(2.5f), "stringForAFloat", 4); // any object counts

    EXPECT_FALSE(store_.hasKey("zeroInteger"));
    EXPECT_FALSE(store_.hasKey("anyType"));
    EXPECT_EQ(store_.stringForKey("notAString"), "text");
    EXPECT_EQ(store_.stringForKey("aString"), "kept");
    EXPECT_EQ(*store_.objectForKey("mixedArray"), Value(platform::Array{Value("b")}));
    EXPECT_EQ(store_.stringForKey("stringForAFloat"), "x");
}

// A pair is kept when the start is not negative, the end is at most 20000 and the end lies at
// least 100 above the start. If one condition fails, both values go back to 300 and 2000, so a
// good start is never combined with a default end.
TEST_F(AppSpecificSetupTest, FrequencyRangeIsResetAsAPairWhenUnusable) {
    struct Case {
        long long start, end;
        long long expectedStart, expectedEnd;
    };
    // The rows sit on the limits: 1950 to 2000 is 50 wide and is reset, 1900 to 2000 is exactly
    // 100 and stays, 20000 is still accepted and 20001 is not. In the last row, start minus end
    // would overflow a long long while end minus start still fits, so the order of a subtraction
    // in the check matters.
    const Case cases[] = {
        {1950, 2000, 300, 2000}, // narrower than 100 Hz
        {1900, 2000, 1900, 2000},
        {300, 20000, 300, 20000},
        {300, 20001, 300, 2000},
        {-1, 2000, 300, 2000},
        {2000, 300, 300, 2000},
        {0, std::numeric_limits<long long>::min(), 300, 2000}, // a corrupt value
    };
    // The cases share one store and one hub. Each pass overwrites both keys first, so no case
    // depends on what the one before it left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
        store_.setInteger("orlwick.setting.audiorangestart", c.start);
        store_.setInteger("orlwick.setting.audiorangeend", c.end);
        setup_.initialiseDefaultSettings(false);
        EXPECT_EQ(store_.integerForKey("orlwick.setting.audiorangestart"), c.expectedStart);
        EXPECT_EQ(store_.integerForKey("orlwick.setting.audiorangeend"), c.expectedEnd);
        // The hub must follow the pair as repaired, not as stored before the call: for 300 to
        // 20001 it gets a maximum of 2000.
        EXPECT_DOUBLE_EQ(hub_.frequencyMapping_minFrequency(), static_cast<double>(c.expectedStart));
        EXPECT_DOUBLE_EQ(hub_.frequencyMapping_maxFrequency(), static_cast<double>(c.expectedEnd));
        // The hue values do not depend on the range and come out the same for kept and reset
        // pairs.
        EXPECT_DOUBLE_EQ(hub_.frequencyMapping_BaseHue(), 45.0);
        EXPECT_DOUBLE_EQ(hub_.frequencyMapping_HueRange(), 360.0);
    }
}

// Seeds one file for each rule of the migration: a duplicate of a sample, the two recorded
// commands under their old names, a recording, its history and a file the program does not know.
TEST_F(AppSpecificSetupTest, OneTimeMigrationOfTheOldLayout) {
    const std::string docs = hub_.appDirDocuments();
    writeFile(hub_.appDirSamples() + "/Barking Sample.m4a", "sample");
    writeFile(docs + "/Barking Sample.m4a", "old copy of the sample");
    writeFile(docs + "/DogQuietCommand.caf", "quiet command");
    writeFile(docs + "/DogPraiseCommand.caf", "praise command");
    writeFile(docs + "/20130101-101010.123 (1-05).caf", "old recording");
    writeFile(docs + "/20130101-101010.123 (1-05).his", "old history");
    writeFile(docs + "/notes.txt", "the owner's notes");
    // The target name is already taken, so the move has to replace this file rather than fail or
    // keep it.
    writeFile(hub_.appDirRecordedCommands() + "/ReprimandRecording.m4a", "to be replaced");

    FatalPosts posts;
    setup_.organiseFileSystem();

    EXPECT_TRUE(posts.reasons.empty());
    // The unknown file is the only one left: the sample's copy is gone and the other files have
    // moved.
    EXPECT_EQ(names(docs), std::vector<std::string>{"notes.txt"});
    // The commands change both name and extension: DogQuietCommand.caf becomes
    // ReprimandRecording.m4a and DogPraiseCommand.caf becomes PraiseRecording.m4a. Comparing
    // contents proves which file ended up where.
    EXPECT_EQ(readFile(hub_.appDirRecordedCommands() + "/ReprimandRecording.m4a"), "quiet command");
    EXPECT_EQ(readFile(hub_.appDirRecordedCommands() + "/PraiseRecording.m4a"), "praise command");
    // The recording's content is not AAC: it keeps the name that says what it is.
    EXPECT_EQ(readFile(hub_.appDirSessionRecordings() + "/20130101-101010.123 (1-05).caf"), "old recording");
    EXPECT_EQ(readFile(hub_.appDirSessionSummaries() + "/20130101-101010.123 (1-05).his"), "old history");
    // The samples folder keeps its own file; the old copy from Documents must not overwrite it.
    EXPECT_EQ(readFile(hub_.appDirSamples() + "/Barking Sample.m4a"), "sample");
    // This flag is what keeps the migration to one pass, so it is set only once the files are in
    // place.
    EXPECT_TRUE(store_.boolForKey("kHaveFilesBeenOrganised"));

    // A second start touches no file.
    writeFile(docs + "/later.caf", "shared by the owner later");
    // The flag is already true, so later.caf stays in Documents although it has the same extension
    // as the recording moved above.
    setup_.organiseFileSystem();
    EXPECT_EQ(names(docs), (std::vector<std::string>{"later.caf", "notes.txt"}));
}

// One of the two moves is made to fail by a plain file standing where the summaries folder
// belongs. The failure must be reported, the history must survive in Documents and the flag must
// stay unset.
TEST_F(AppSpecificSetupTest, FailedMoveIsFatalAndThePassIsRepeatedNextStart) {
    const std::string docs = hub_.appDirDocuments();
    writeFile(docs + "/20130101-101010.123.caf", "old recording");
    writeFile(docs + "/20130101-101010.123.his", "old history");
    fs::remove_all(hub_.appDirSessionSummaries());
    writeFile(hub_.appDirSessionSummaries(), "a file where the folder should be");

    FatalPosts posts;
    // On a thread of its own, whose handler has no memory of earlier failures.
    std::thread([this] {
        // SetUp installed the handler on the test's own thread; this thread needs its own call.
        // The join below ends the thread before reasons is read, so the vector is not used from
        // two threads at once.
        AdxAssertionHandler::install();
        setup_.organiseFileSystem();
    }).join();
    // Comparing the whole vector also fixes the count: a single failed move gives a single post.
    EXPECT_EQ(posts.reasons, std::vector<std::string>{"Inititalisation Error: File Move Failed"});
    // With the flag unset, the next call goes through the files again. Where the .caf lies at this
    // point is left open, since it is checked only after the second pass.
    EXPECT_FALSE(store_.boolForKey("kHaveFilesBeenOrganised"));
    EXPECT_EQ(readFile(docs + "/20130101-101010.123.his"), "old history");

    // The file must go first, because a directory cannot be created while a file holds its name.
    fs::remove(hub_.appDirSessionSummaries());
    fs::create_directories(hub_.appDirSessionSummaries());
    setup_.organiseFileSystem();
    EXPECT_TRUE(store_.boolForKey("kHaveFilesBeenOrganised"));
    EXPECT_TRUE(names(docs).empty());
    EXPECT_EQ(readFile(hub_.appDirSessionRecordings() + "/20130101-101010.123.caf"), "old recording");
    EXPECT_EQ(readFile(hub_.appDirSessionSummaries() + "/20130101-101010.123.his"), "old history");
}

// Source and destination are the same folder here. The recording must neither be lost nor renamed
// by a move onto itself, and the pass still counts as done.
TEST_F(AppSpecificSetupTest, RecordingsAlreadyInDocumentsAreLeftWhereTheyAre) {
    hub_.recordingsInDocuments = true;
    writeFile(hub_.appDirDocuments() + "/20130101-101010.123.caf", "old recording");
    setup_.organiseFileSystem();
    EXPECT_EQ(readFile(hub_.appDirDocuments() + "/20130101-101010.123.caf"), "old recording");
    EXPECT_TRUE(store_.boolForKey("kHaveFilesBeenOrganised"));
}

// Moves by file type: the .m4a goes from the hidden folder to Documents, while the picture with
// the same base name stays behind.
TEST_F(AppSpecificSetupTest, RecordingsMoveToDocuments) {
    writeFile(hub_.appDirHiddenSessionRecordings() + "/20140101-090000.000 (0-05).m4a", "recording");
    writeFile(hub_.appDirHiddenSessionRecordings() + "/20140101-090000.000 (0-05).jpg", "picture");
    EXPECT_TRUE(setup_.moveRecordingsToDocuments());
    EXPECT_EQ(names(hub_.appDirDocuments()), std::vector<std::string>{"20140101-090000.000 (0-05).m4a"});
    EXPECT_EQ(names(hub_.appDirHiddenSessionRecordings()), std::vector<std::string>{"20140101-090000.000 (0-05).jpg"});
}

// A launch that moves the settings store to another data folder gets its defaults there: the
// shared setup writes into the store of the time, not the one of its first use (a second
// session with zeroed correction rules would reprimand at every bark).
TEST(AppSpecificSetupShared, DefaultsGoToTheStoreInUseAtEachCall) {
    // The standard path is shared by the whole process, so it is kept here and put back at the end
    // for the tests that follow.
    const std::string saved = platform::UserDefaults::standardPath();
    const std::string first = testsupport::makeTempDir("setup-first") + "/settings.sqlite";
    const std::string second = testsupport::makeTempDir("setup-second") + "/settings.sqlite";
    // A setting with a non-zero default, so 60 can only be read if the default has reached the
    // store that is in use.
    const std::string key = "orlwick.setting.ReprimandMinimumIntervalBetweenReprimands";
    platform::UserDefaults::setStandardPath(first);
    frame::AdxAppSpecificSetup::sharedInstance().initialiseDefaultSettings(true);
    EXPECT_FLOAT_EQ(platform::UserDefaults::standard().floatForKey(key), 60.0f);
    platform::UserDefaults::setStandardPath(second);
    // Shows that the switch reached an empty store. If the key were already there, the 60 read
    // below would prove nothing about the second call.
    ASSERT_FALSE(platform::UserDefaults::standard().objectForKey(key).has_value());
    // The same shared object as before, now with another store behind UserDefaults::standard(). A
    // reference kept from the first call would send the defaults to the first file again.
    frame::AdxAppSpecificSetup::sharedInstance().initialiseDefaultSettings(true);
    EXPECT_FLOAT_EQ(platform::UserDefaults::standard().floatForKey(key), 60.0f);
    platform::UserDefaults::setStandardPath(saved);
}

// The store's self-test dumps the whole store when it fails; the mail password (and any other
// secret) never reaches the log, while the rest of the dump stays readable.
TEST_F(AppSpecificSetupTest, StoreSelfTestFailureLogRedactsEverySecret) {
    // Two settings with similar names, one secret and one not, so the dump has to tell them apart
    // by key.
    store_.setObject(std::string(settings_keys::kSetting_EmailConfig_Password), Value("Kx9-hunter2"));
    store_.setObject("orlwick.setting.EmailConfig_Server", Value("smtp.example.net"));
    // A registered default for the self-test's own key makes its first assumption fail.
    store_.registerDefaults({{std::string(AdxAppSpecificSetup::kTestAssumptionsKey), Value(1)}});
    // The sink may be called from another thread than the test's, so the collected text is guarded
    // by a mutex.
    std::mutex m;
    std::string logged;
    // The sink refers to locals of this test, so it has to be removed before they go out of scope.
    platform::Log::setSink([&](const std::string& line) {
        std::lock_guard lock(m);
        logged += line + "\n";
    });
    FatalPosts fatal;
    setup_.confirmAssumptions();
    platform::Log::setSink(nullptr);
    std::lock_guard lock(m);
    // Proves that the self-test really failed. Without a failure there would be no dump, and the
    // search for the password would succeed on an empty log.
    EXPECT_FALSE(fatal.reasons.empty());
    EXPECT_NE(logged.find("smtp.example.net"), std::string::npos) << logged;
    // Searches for only the end of the password, so a value that was merely shortened at the front
    // would be noticed too.
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
    // The key stays visible and only its value is replaced, so a reader can still see that a
    // password was set.
    EXPECT_NE(logged.find("EmailConfig_Password = <redacted>"), std::string::npos) << logged;
}
