#include "frame/AdxAppSpecificSetup.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/LogRedaction.h"
#include "platform/UserDefaults.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace frame {
namespace {

using namespace settings_keys;
using platform::Value;

struct DefaultRow {
    std::string_view key;
    int type;
    Value value;
};

// Clears the hidden copies that a move cut short by a kill left in the folder at `path` (the
// whole-file writers' temporaries, none that this process is making): the original of each is
// still in its place, and the pass moves it again.
void clearLeftCopies(const std::string& path) {
    const auto folder = platform::openHeldFolder(path);
    const auto listed = folder ? folder->list() : std::nullopt;
    if (!listed)
        return; // the move itself says what is wrong with the folder
    for (const auto& entry : *listed)
        if (platform::isTemporaryName(entry))
            platform::clearLeftTemporary(*folder, entry);
}

// The defaults written before the frequency range is checked, in the order of registration.
// "kSettingName_AutoMicrophoneSensitivity" is not here: its default is the initial-run flag.
const std::vector<DefaultRow>& firstRows() {
    static const auto* rows = new std::vector<DefaultRow>{
        {kSetting_audiorangestart, 3, Value(300)},
        {kSetting_audiorangeend, 3, Value(2000)},
        {kPreferBluetoothMonitoring, 5, Value(false)},
        {kWhistleFrequency, 3, Value(3000)},
        {kWhistleDuration, 4, Value(2.0f)},
        {kWhistleVolume, 4, Value(4.5f)},
        {kTriWhistleFrequency1, 3, Value(2500)},
        {kTriWhistleDuration1, 4, Value(1.5f)},
        {kTriWhistleVolume1, 4, Value(5.0f)},
        {kTriWhistleFrequency2, 3, Value(1000)},
        {kTriWhistleDuration2, 4, Value(2.0f)},
        {kTriWhistleVolume2, 4, Value(3.5f)},
        {kTriWhistleFrequency3, 3, Value(2000)},
        {kTriWhistleDuration3, 4, Value(1.5f)},
        {kTriWhistleVolume3, 4, Value(7.5f)},
        {kSetting_boostVolumeOfReprimandAndPraiseCommands, 5, Value(false)},
        {kSetting_colorAudioAnalysis, 5, Value(true)},
        {kSetting_iCloudRemoteMonitoring, 5, Value(false)},
        {kSetting_iCloudRemoteMonitoringPeriodicUpdateInterval, 3, Value(10)},
        {kSetting_iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval, 3, Value(10)},
        {kSetting_kSettingName_iCloudRemoteMonitoringUsingCellularData, 5, Value(false)},
        {kSetting_MyEmailServer, 5, Value(false)},
        {kSetting_ReprimandInitialInterval, 4, Value(30.0f)},
        {kSetting_ReprimandMinimumIntervalBetweenReprimands, 4, Value(60.0f)},
        {kSetting_ReprimandNumberOfBarks, 3, Value(15)},
        {kSetting_ReprimandIntervalForBarks, 4, Value(20.0f)},
        {kSetting_ReprimandRequiredQuietGap, 4, Value(0.5f)},
        {kSetting_PraiseIfSilentForInterval, 4, Value(5.0f)},
        {kSetting_PraiseIfSilentWithinElapsedSinceReprimand, 4, Value(20.0f)},
    };
    return *rows;
}

// After "kSettingName_AutoMicrophoneSensitivity", down to the Bluetooth sensitivity factor.
const std::vector<DefaultRow>& secondRows() {
    static const auto* rows = new std::vector<DefaultRow>{
        {kSettingName_LowMicrophoneSensitivity, 5, Value(false)},
        {kSetting_FrequencyDogDisturbed, 3, Value(700)},
        {kSetting_FrequencyDogIsolated, 3, Value(1300)},
        {kSetting_FrequencyDogAnxious, 3, Value(1500)},
        {kSetting_FrequencyDogPlaying, 3, Value(900)},
        {kSetting_FrequencyDogDistressed, 3, Value(1800)},
        {kSetting_EmailConfig_IsSecure, 5, Value(true)},
        {kSetting_EmailConfig_IsSSLValidated, 5, Value(true)},
        {kSetting_mailConfig_HasBeenTestedSuccessfully, 5, Value(false)},
        {kSetting_EmailedAlerts, 5, Value(false)},
        {kSetting_EmailedAlertsPeriodicDispatchInterval, 3, Value(10)},
        {kSetting_EmailedAlertsConsecutiveBarkingDispatchInterval, 3, Value(10)},
        {kSetting_MicrophoneSensitivityFactor, 4, Value(0.57f)},
        {kSetting_MicrophoneSensitivityFactorBluetooth, 4, Value(0.57f)},
    };
    return *rows;
}

const std::vector<DefaultRow>& outputVolumeRows() {
    static const auto* rows = new std::vector<DefaultRow>{
        {kSetting_MonitoringOutputVolume, 4, Value(0.5f)},
        {kSetting_MonitoringOutputVolumeObservations, 4, Value(1.0f)},
        {kSetting_ReviewOutputVolume, 4, Value(0.5f)},
        {kSetting_ReviewOutputVolumeObservations, 4, Value(1.0f)},
        {kSetting_MonitoringOutputVolumeBluetooth, 4, Value(0.5f)},
        {kSetting_MonitoringOutputVolumeObservationsBluetooth, 4, Value(1.0f)},
        {kSetting_ReviewOutputVolumeBluetooth, 4, Value(0.5f)},
        {kSetting_ReviewOutputVolumeObservationsBluetooth, 4, Value(1.0f)},
        {kSettingName_AppHasExperienced4096IssuesA, 5, Value(false)},
    };
    return *rows;
}

std::string key(std::string_view k) {
    return std::string(k);
}

bool hasSuffix(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A readable dump of the store for the log; the value of a key that names a secret is never
// shown.
std::string describe(const Value& v) {
    switch (v.type()) {
    case Value::Type::Array: {
        std::string s = "(";
        bool first = true;
        for (const auto& e : *v.asArray()) {
            s += (first ? "" : ", ") + describe(e);
            first = false;
        }
        return s + ")";
    }
    case Value::Type::Dictionary: {
        std::string s = "{\n";
        for (const auto& [k, e] : *v.asDictionary())
            s += "    " + k + " = " +
                 (platform::log_redaction::isSecretKey(k) ? std::string(platform::log_redaction::kRedacted)
                                                          : describe(e)) +
                 ";\n";
        return s + "}";
    }
    case Value::Type::Data:
        return "<" + std::to_string(v.asData()->size()) + " bytes>";
    case Value::Type::Date:
        return std::to_string(v.asDate()->secondsSince1970);
    default:
        return v.toString();
    }
}

// Entry names of a folder in listing order; an unreadable folder lists as empty.
std::vector<std::string> listFolder(const std::string& folder, bool filesOnly) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        ADX_LOG("Listing of %s failed: %s", folder.c_str(), ec.message().c_str());
        return names;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeEc;
        if (filesOnly && it->is_directory(typeEc))
            continue;
        names.push_back(it->path().filename().string());
    }
    return names;
}

} // namespace

AdxAppSpecificSetup& AdxAppSpecificSetup::sharedInstance() {
    static auto* instance = new AdxAppSpecificSetup(nullptr);
    return *instance;
}

AdxAppSpecificSetup::AdxAppSpecificSetup(platform::UserDefaults& store, AppDelegateHub* appDelegate)
    : store_(&store), appDelegate_(appDelegate) {}

AdxAppSpecificSetup::AdxAppSpecificSetup(AppDelegateHub* appDelegate) : store_(nullptr), appDelegate_(appDelegate) {}

platform::UserDefaults& AdxAppSpecificSetup::store() const {
    return store_ ? *store_ : platform::UserDefaults::standard();
}

AppDelegateHub* AdxAppSpecificSetup::appDelegate() const {
    return appDelegate_ ? appDelegate_ : AppDelegateHub::shared();
}

void AdxAppSpecificSetup::setUserDefaultsInitialValue(const Value& value, const std::string& forKey,
                                                      int withContentType) {
    switch (withContentType) {
    case kString:
        if (!store().optionalStringForKey(forKey))
            store().setObject(forKey, value);
        break;
    case kStringArray: {
        auto existing = store().objectForKey(forKey);
        bool isStringArray = existing && existing->asArray();
        if (isStringArray)
            for (const auto& e : *existing->asArray())
                isStringArray = isStringArray && e.asString();
        if (!isStringArray)
            store().setObject(forKey, value);
        break;
    }
    case kInteger:
        if (!store().objectForKey(forKey) && value.toInteger() != 0)
            store().setInteger(forKey, value.toInteger());
        break;
    case kFloat:
        if (!store().objectForKey(forKey))
            store().setFloat(forKey, static_cast<float>(value.toDouble()));
        break;
    case kBool:
        if (!store().objectForKey(forKey))
            store().setBool(forKey, value.toBool());
        break;
    default:
        break;
    }
}

void AdxAppSpecificSetup::confirmAssumptions() {
    const std::string k(kTestAssumptionsKey);
    store().removeObject(k);
    bool absentReadsNothing = !store().objectForKey(k);
    store().setFloat(k, 1.76f);
    store().synchronize();
    bool writtenReadsBack = store().objectForKey(k).has_value();
    store().removeObject(k);
    for (bool held : {absentReadsNothing, writtenReadsBack}) {
        if (held)
            continue;
        ADX_LOG("Default settings at error:\n%s", describe(Value(store().dictionaryRepresentation())).c_str());
        ADX_FAIL("Assumptions are wrong");
    }
}

void AdxAppSpecificSetup::initialiseDefaultSettings(bool isInitialRun) {
    confirmAssumptions();

    for (const auto& row : firstRows())
        setUserDefaultsInitialValue(row.value, key(row.key), row.type);
    setUserDefaultsInitialValue(Value(isInitialRun), key(kSettingName_AutoMicrophoneSensitivity), kBool);
    for (const auto& row : secondRows())
        setUserDefaultsInitialValue(row.value, key(row.key), row.type);

    // A band narrower than 100 Hz, a negative start or an end above 20 kHz is reset as a pair.
    // (end >= start first: any stored integer, however extreme, is compared without overflow.)
    auto start = store().integerForKey(key(kSetting_audiorangestart));
    auto end = store().integerForKey(key(kSetting_audiorangeend));
    if (!(start >= 0 && end <= 20000 && end >= start && end - start >= 100)) {
        ADX_LOG("Frequency range %lld to %lld Hz is not usable: reset to 300 to 2000 Hz", static_cast<long long>(start),
                static_cast<long long>(end));
        start = 300;
        end = 2000;
        store().setInteger(key(kSetting_audiorangestart), start);
        store().setInteger(key(kSetting_audiorangeend), end);
        store().synchronize();
    }
    if (auto* hub = appDelegate()) {
        hub->setFrequencyMapping_minFrequency(static_cast<double>(start));
        hub->setFrequencyMapping_maxFrequency(static_cast<double>(end));
        hub->setFrequencyMapping_BaseHue(45.0);
        hub->setFrequencyMapping_HueRange(360.0);
    }

    setUserDefaultsInitialValue(Value(false), key(kSettingName_LocationMonitoring_Enabled), kBool);
    store().setDouble(key(kSettingName_LocationMonitoring_MinInterval), 420.0);
    store().setDouble(key(kSettingName_LocationMonitoring_MaxInterval), 1200.0);
    store().setDouble(key(kSettingName_LocationMonitoring_NoiseInterval), 300.0);
    store().setDouble(key(kSettingName_LocationMonitoring_RequiredAccuracy), 200.0);
    for (const auto& row : outputVolumeRows())
        setUserDefaultsInitialValue(row.value, key(row.key), row.type);

    store().synchronize();
}

void AdxAppSpecificSetup::organiseFileSystem() {
    if (store().boolForKey(key(kHaveFilesBeenOrganised)))
        return;
    if (!appDelegate()) {
        ADX_LOG("No application folders yet: the file organisation waits for the next start");
        return;
    }
    // Written only after the whole pass, so an interrupted pass is repeated next time.
    if (!organiseExistingFiles())
        return;
    store().setBool(key(kHaveFilesBeenOrganised), true);
    store().synchronize();
}

bool AdxAppSpecificSetup::organiseExistingFiles() {
    auto* hub = appDelegate();
    if (!hub)
        return false;
    const std::string samples = hub->appDirSamples();
    std::set<std::string> sampleNames;
    for (auto& name : listFolder(samples, false))
        sampleNames.insert(name);

    // Documents is listed, and its files removed and moved, through the folder opened once: a
    // Documents exchanged for a link meanwhile is never followed into the place it names.
    std::string why;
    const auto documents = platform::openHeldFolder(hub->appDirDocuments(), false, &why);
    if (!documents) {
        ADX_LOG("The files in Documents are not organised: %s", why.c_str());
        return false;
    }
    const auto listed = documents->list();
    if (!listed) {
        ADX_LOG("Listing of %s failed: %s", documents->path().c_str(), std::strerror(errno));
        return false;
    }
    std::vector<std::string> files;
    for (const auto& name : *listed)
        if (const auto st = documents->status(name); st && !S_ISDIR(st->st_mode))
            files.push_back(name);
    platform::beforeAct("documents tidy");
    if (!files.empty())
        for (const std::string& folder :
             {hub->appDirRecordedCommands(), hub->appDirSessionRecordings(), hub->appDirSessionSummaries()})
            clearLeftCopies(folder);
    for (const auto& name : files) {
        if (sampleNames.count(name)) {
            // An old copy of a sample (the name itself, never what a link names).
            if (!documents->unlink(name) && errno != ENOENT)
                ADX_FAIL("%s", std::strerror(errno));
        } else if (name == "DogQuietCommand.caf" || name == "DogPraiseCommand.caf") {
            if (!moveFile(name, *documents, hub->appDirRecordedCommands()))
                return false;
        } else if (hasSuffix(name, ".caf")) {
            if (!moveFile(name, *documents, hub->appDirSessionRecordings()))
                return false;
        } else if (hasSuffix(name, ".his")) {
            if (!moveFile(name, *documents, hub->appDirSessionSummaries()))
                return false;
        }
    }
    return true;
}

bool AdxAppSpecificSetup::moveRecordingsToDocuments() {
    auto* hub = appDelegate();
    if (!hub)
        return false;
    std::lock_guard lock(hub->fileSystemSyncLock());
    std::string why;
    const auto hidden = platform::openHeldFolder(hub->appDirHiddenSessionRecordings(), false, &why);
    const auto listed = hidden ? hidden->list() : std::nullopt;
    if (!listed) {
        ADX_LOG("The recordings are not moved to Documents: %s", hidden ? std::strerror(errno) : why.c_str());
        return false;
    }
    clearLeftCopies(hub->appDirDocuments());
    for (const auto& name : *listed) {
        const auto st = hidden->status(name);
        // Recordings of the old layout keep their ".caf" name (see destinationName).
        if (st && !S_ISDIR(st->st_mode) && (hasSuffix(name, ".m4a") || hasSuffix(name, ".caf")))
            if (!moveFile(name, *hidden, hub->appDirDocuments()))
                return false;
    }
    return true;
}

std::string AdxAppSpecificSetup::destinationName(const std::string& moveFile) {
    // The voice commands take the names the player opens; the player reads the content
    // whatever the name says. Old session recordings keep ".caf": renaming them ".m4a" would
    // label content that is not AAC in MPEG-4 as such for everyone the owner shares it with.
    if (moveFile == "DogQuietCommand.caf")
        return "ReprimandRecording.m4a";
    if (moveFile == "DogPraiseCommand.caf")
        return "PraiseRecording.m4a";
    return moveFile;
}

bool AdxAppSpecificSetup::fileManager(const std::string& file, const std::string& fromPath,
                                      const std::string& toPath) {
    std::string why;
    const auto from = platform::openHeldFolder(fromPath, false, &why);
    if (!from) {
        ADX_LOG("%s cannot be moved: %s", file.c_str(), why.c_str());
        ADX_FAIL("Inititalisation Error: %s", "File Move Failed");
        return false;
    }
    clearLeftCopies(toPath);
    return moveFile(file, *from, toPath);
}

bool AdxAppSpecificSetup::moveFile(const std::string& name, const platform::FolderHandle& from,
                                   const std::string& toPath) {
    const std::string destination = destinationName(name);
    std::string why;
    const auto to = platform::openHeldFolder(toPath, false, &why);
    const auto fail = [&](const std::string& reason) {
        ADX_LOG("%s %s %s", from.pathOf(name).c_str(), (fs::path(toPath) / destination).c_str(), reason.c_str());
        ADX_FAIL("Inititalisation Error: %s", "File Move Failed");
        return false;
    };
    if (!to)
        return fail(why);
    // The same file in both places (the recordings folder is Documents): nothing to move, and
    // removing the "old destination" would remove the file itself.
    const auto fromSelf = from.self();
    const auto toSelf = to->self();
    if (fromSelf && toSelf && fromSelf->st_dev == toSelf->st_dev && fromSelf->st_ino == toSelf->st_ino &&
        name == destination)
        return true;
    // A rename between the held folders replaces the name there (a link there itself, never
    // what it names); both folders are synced, so the pass is not said done with the file
    // back in Documents after a power cut.
    if (platform::moveDurably(from, name, *to, destination, true))
        return true;
    if (errno != EXDEV)
        return fail(std::strerror(errno));
    // Folders on different file systems: copied with the file's mode and times, made durable in
    // place, and only then is the original removed. A copy a kill left whole in place is
    // recognised and the move finished; a different file of that name is replaced, as a rename
    // would (only once the original is known to be readable: the move refuses otherwise).
    if (platform::moveFile(from, name, *to, destination, &why))
        return true;
    if (errno != EEXIST)
        return fail(why);
    if (const auto there = to->status(destination);
        !there || S_ISDIR(there->st_mode) || !platform::removeDurably(*to, destination))
        return fail(why);
    if (!platform::moveFile(from, name, *to, destination, &why))
        return fail(why);
    return true;
}

} // namespace frame
