/*
 * Checks the text a RozeAudioSession gathers about the audio session's settings. The full entry
 * takes new and changed values, padded into columns, while the summary takes abbreviated,
 * unchanged ones. The first two tests feed entries and values to a local log by hand; the last
 * reads them from the fixture's session through its wrapper, where order matters because each
 * picture is compared with the one before.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

using namespace enginetest;
namespace pa = platform::audio;
using SV = RozeAudioSession::SettingValue;
using SN = RozeAudioSession::SettingNumber;
using SE = RozeAudioSession::SettingElement;

namespace {

// One character but two bytes in UTF-8. The padding expected below counts characters: "ab", colon,
// this space and "cdefgh" make 10 and get 5 spaces, where a count of bytes would make 11 and get
// 4.
const std::string nbsp = "\u00A0";
const std::string arrow = " \u279C ";

class SetUpLogTest : public EngineFixture {};

} // namespace

TEST_F(SetUpLogTest, EntriesArePaddedToTheNextMultipleOfFive) {
    struct Case {
        std::string key, value;
        std::size_t padding;
    };
    // key + ":" + no-break space + value: 10 → 15, 12 → 15, 7 → 10, 15 → 20.
    for (const auto& c :
         {Case{"ab", "cdefgh", 5}, Case{"ab", "cdefghij", 3}, Case{"abc", "de", 3}, Case{"abcd", "efghijklm", 5}}) {
        // A new log for each case, so that the text compared holds that one entry alone.
        RozeAudioSession log;
        log.addInitialValueLogEntry(c.key, c.value);
        EXPECT_EQ(log.audioSessionSettingsLogEntry(), c.key + ":" + nbsp + c.value + std::string(c.padding, ' '));
    }
    RozeAudioSession log;
    log.addChangedLogEntry("k", "a", "b"); // 8 characters → 10
    EXPECT_EQ(log.audioSessionSettingsLogEntry(), "k:" + nbsp + "a" + arrow + "b  ");
    // Summary entries are joined by a comma and a space and get no padding.
    log.addAbbreviatedLogEntry("Cat", "X");
    log.addAbbreviatedLogEntry("Md", "Y");
    EXPECT_EQ(log.audioSessionSettingsLogEntrySummary(), "Cat:" + nbsp + "X, Md:" + nbsp + "Y");
}

TEST_F(SetUpLogTest, EachSettingIsComparedWithItsLastValue) {
    pa::AudioPortDescription mic = ScriptedAudioDevice::builtInMicrophone();
    pa::AudioPortDescription headset;
    headset.portType = "BluetoothHFP";
    headset.portName = "Headset";
    RozeAudioSession log;
    auto entry = [&] { return log.audioSessionSettingsLogEntry().value_or(""); };
    auto summary = [&] { return log.audioSessionSettingsLogEntrySummary().value_or(""); };
    auto step = [&](const char* key, SV value, const char* abbreviation) {
        log.saveAndLogAudioSessionSettingKey(key, value, abbreviation);
    };

    step("category", std::string("Record"), "Cat");
    EXPECT_NE(entry().find("category:" + nbsp + "Record"), std::string::npos);
    // The entry grows from step to step within this test, so an unchanged size shows that a step
    // wrote nothing to it.
    std::size_t before = entry().size();
    step("category", std::string("Record"), "Cat");
    EXPECT_EQ(entry().size(), before) << "an unchanged value goes to the summary only";
    EXPECT_EQ(summary(), "Cat:" + nbsp + "Record");

    // A key met for the first time is written even when its value is null; only the repeat below
    // is silent.
    step("inputDataSource", std::monostate{}, "iDs");
    EXPECT_NE(entry().find("inputDataSource:" + nbsp + "(null)"), std::string::npos);
    before = entry().size();
    step("inputDataSource", std::monostate{}, "iDs");
    EXPECT_EQ(entry().size(), before) << "nil staying nil writes nothing";
    EXPECT_EQ(summary(), "Cat:" + nbsp + "Record");
    step("sampleRate", SN{48000, true}, "sr");
    step("sampleRate", std::monostate{}, "sr");
    EXPECT_NE(entry().find("sampleRate:" + nbsp + "48000" + arrow + "(null)"), std::string::npos);

    step("currentRoute.inputs", std::vector<SE>{mic}, "In");
    before = entry().size();
    step("currentRoute.inputs", std::vector<SE>{mic}, "In");
    EXPECT_EQ(entry().size(), before) << "an unchanged list adds nothing, not even to the summary";
    // Lists are compared element by element: the microphone at index 0 is unchanged and stays out,
    // while index 1 had nothing before, hence "(null)" as its old value.
    step("currentRoute.inputs", std::vector<SE>{mic, headset}, "In");
    EXPECT_NE(entry().find("currentRoute.inputs(1):" + nbsp + "(null)" + arrow + "Headset(BluetoothHFP)"),
              std::string::npos)
        << entry();
    EXPECT_EQ(summary(), "Cat:" + nbsp + "Record");
}

TEST_F(SetUpLogTest, TheFirstPictureIsWholeAndLaterOnesShowOnlyChanges) {
    auto& log = wrapper();
    log.logAudioSessionSetupImplementation(true); // application start: primes, writes nothing
    // Set after the priming call, yet expected below as a plain first value, without an arrow from
    // an older one.
    ASSERT_TRUE(session().setCategory(pa::kCategoryRecord, 0));

    log.logAudioSessionSetup();
    std::string first = log.audioSessionSettingsLogEntry().value_or("");
    for (const char* expected : {"category:\u00A0AVAudioSessionCategoryRecord",
                                 "currentRoute.inputs:\u00A0Built-In "
                                 "Microphone(MicrophoneBuiltIn)",
                                 "sampleRate:\u00A048000", "isProxy:\u00A00"})
        EXPECT_NE(first.find(expected), std::string::npos) << expected << " in\n" << first;
    EXPECT_EQ(first.find("currentRoute.outputs"), std::string::npos) << "a route without outputs has no output group";

    // Nothing changed since the last picture, so the full entry is empty rather than still holding
    // the first one's text.
    log.logAudioSessionSetup();
    EXPECT_FALSE(log.audioSessionSettingsLogEntry());
    std::string summary = log.audioSessionSettingsLogEntrySummary().value_or("");
    // Searching backwards from position 0 can match only at the start, so this checks the
    // summary's prefix and thereby its order.
    EXPECT_EQ(summary.rfind("Cat:\u00A0AVAudioSessionCategoryRecord, Md:", 0), 0u) << summary;
    EXPECT_NE(summary.find("sr:\u00A048000"), std::string::npos);
    EXPECT_EQ(summary.find("aInputs"), std::string::npos);

    // This category gives the route an output, which the record category lacked.
    ASSERT_TRUE(session().setCategory(pa::kCategoryPlayAndRecord, 0));
    log.logAudioSessionSetup();
    std::string changes = log.audioSessionSettingsLogEntry().value_or("");
    EXPECT_NE(changes.find("category:\u00A0AVAudioSessionCategoryRecord \u279C AVAudioSessionCategoryPlayAndRecord"),
              std::string::npos)
        << changes;
    // A group seen for the first time is new, not changed.
    EXPECT_NE(changes.find("currentRoute.outputs:\u00A0Speaker(Speaker)"), std::string::npos) << changes;
}
