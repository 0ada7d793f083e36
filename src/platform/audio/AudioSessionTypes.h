#pragma once
// The vocabulary of the audio session: status codes, categories and options, port types,
// polar patterns, route-change reasons, and the plain records that describe ports, their
// data sources and the current route.
//
// How the phone's notions land on Linux:
// - A category says which directions a session may open: play-and-record (capture and
//   playback), record (capture only), playback (playback only).
// - A port is a device: a capture device is an input port, a playback device an output port.
//   The default capture device is "MicrophoneBuiltIn", a Bluetooth capture device a Bluetooth
//   type; a port's name is the device's name.
// - Data sources and polar patterns (the microphones of a device and their directions) have no
//   Linux counterpart on real devices: their ports carry none. The scripted device models
//   them fully, so the route code that chooses them is exercised.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::audio {

using OSStatus = std::int32_t;

// A status spelled as four characters, most significant byte first: fourCharCode("msrv").
constexpr OSStatus fourCharCode(const char (&s)[5]) {
    return static_cast<OSStatus>((static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])));
}

// Status codes of the session and of the I/O unit.
inline constexpr OSStatus kNoErr = 0;
inline constexpr OSStatus kParamErr = -50;
inline constexpr OSStatus kSessionErrorMediaServicesFailed = fourCharCode("msrv");
inline constexpr OSStatus kSessionErrorIsBusy = fourCharCode("!act");
inline constexpr OSStatus kSessionErrorIncompatibleCategory = fourCharCode("!cat");
inline constexpr OSStatus kSessionErrorCannotStartRecording = fourCharCode("!rec");
inline constexpr OSStatus kSessionErrorResourceNotAvailable = fourCharCode("!res");
inline constexpr OSStatus kSessionErrorUnspecified = fourCharCode("what");
inline constexpr OSStatus kUnitErrInvalidProperty = -10879;
inline constexpr OSStatus kUnitErrInvalidElement = -10877;
inline constexpr OSStatus kUnitErrFailedInitialization = -10875;
inline constexpr OSStatus kUnitErrTooManyFramesToProcess = -10874;
inline constexpr OSStatus kUnitErrFormatNotSupported = -10868;
inline constexpr OSStatus kUnitErrUninitialized = -10867;
inline constexpr OSStatus kUnitErrCannotDoInCurrentContext = -10863;
inline constexpr OSStatus kUnitErrInitialized = -10849;
inline constexpr OSStatus kUnitErrRenderTimeout = -66745;

// Errors of session calls travel as std::error_code in this category; message() is the
// description shown after the code.
const std::error_category& audioSessionErrorCategory();
std::error_code makeSessionError(OSStatus status);

// Categories (the texts are what the session reports and the engine compares).
inline constexpr std::string_view kCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr std::string_view kCategoryRecord = "AVAudioSessionCategoryRecord";
inline constexpr std::string_view kCategoryPlayback = "AVAudioSessionCategoryPlayback";
// What a session reports before anyone sets a category: playback only, silenced by others.
inline constexpr std::string_view kCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
bool categoryAllowsInput(std::string_view category);
bool categoryAllowsOutput(std::string_view category);

inline constexpr std::string_view kModeDefault = "AVAudioSessionModeDefault";
inline constexpr std::string_view kModeMeasurement = "AVAudioSessionModeMeasurement";

// Category options (bits).
inline constexpr std::uint32_t kCategoryOptionMixWithOthers = 1;
inline constexpr std::uint32_t kCategoryOptionDuckOthers = 2;
// Bluetooth capture devices may join the route (they are listed as available inputs).
inline constexpr std::uint32_t kCategoryOptionAllowBluetooth = 4;
// Play-and-record sends its output to the built-in (default) playback device.
inline constexpr std::uint32_t kCategoryOptionDefaultToSpeaker = 8;

// Port types.
inline constexpr std::string_view kPortMicrophoneBuiltIn = "MicrophoneBuiltIn";
inline constexpr std::string_view kPortMicrophoneWired = "MicrophoneWired";
inline constexpr std::string_view kPortLineIn = "LineIn";
inline constexpr std::string_view kPortBluetoothHFP = "BluetoothHFP";
inline constexpr std::string_view kPortBluetoothA2DP = "BluetoothA2DPOutput";
inline constexpr std::string_view kPortBluetoothLE = "BluetoothLE";
inline constexpr std::string_view kPortUSBAudio = "USBAudio";
inline constexpr std::string_view kPortBuiltInSpeaker = "Speaker";
inline constexpr std::string_view kPortHeadphones = "Headphones";
inline constexpr std::string_view kPortLineOut = "LineOut";
// A port type names a Bluetooth device when it contains this text.
inline constexpr std::string_view kBluetoothMarker = "Bluetooth";

// Polar patterns of a data source.
inline constexpr std::string_view kPolarPatternOmnidirectional = "Omnidirectional";
inline constexpr std::string_view kPolarPatternCardioid = "Cardioid";
inline constexpr std::string_view kPolarPatternSubcardioid = "Subcardioid";

enum class RouteChangeReason : long {
    Unknown = 0,
    NewDeviceAvailable = 1,
    OldDeviceUnavailable = 2,
    CategoryChange = 3,
    Override = 4,
    WakeFromSleep = 6,
    NoSuitableRouteForCategory = 7,
    RouteConfigurationChange = 8,
};

enum class InterruptionType : unsigned long { Ended = 0, Began = 1 };

// Why the sound went away: the sound server no longer answers; it answers but the capture stayed
// silent however often it was opened again; or a device used without a server stopped.
enum class MediaServicesLoss : unsigned long { ServerGone = 0, InputSilent = 1, DeviceGone = 2 };
inline constexpr unsigned long kInterruptionOptionShouldResume = 1;

// Answers of the record-permission query.
inline constexpr long kRecordPermissionUndetermined = fourCharCode("undt");
inline constexpr long kRecordPermissionDenied = fourCharCode("deny");
inline constexpr long kRecordPermissionGranted = fourCharCode("grnt");

// One microphone of a port, with the directions it can listen in.
struct AudioDataSourceDescription {
    std::uint32_t dataSourceID = 0;
    std::string dataSourceName;
    std::vector<std::string> supportedPolarPatterns;
    std::optional<std::string> selectedPolarPattern;
    std::optional<std::string> preferredPolarPattern;

    bool operator==(const AudioDataSourceDescription&) const = default;
};

struct AudioPortDescription {
    std::string portType;
    std::string portName;
    std::string UID;
    int channels = 1;
    std::vector<AudioDataSourceDescription> dataSources; // empty: the port has none
    std::optional<std::string> selectedDataSource;       // a name from dataSources
    std::optional<std::string> preferredDataSource;

    bool isBluetooth() const { return portType.find(kBluetoothMarker) != std::string::npos; }
    const AudioDataSourceDescription* dataSourceNamed(const std::string& name) const;
    const AudioDataSourceDescription* selectedDataSourceDescription() const;
    // The same device in the same state.
    bool operator==(const AudioPortDescription&) const = default;
};

struct AudioRouteDescription {
    std::vector<AudioPortDescription> inputs;
    std::vector<AudioPortDescription> outputs;
    bool operator==(const AudioRouteDescription&) const = default;
};

// "name(type)" per port, joined by ", " (route log lines).
std::string describePorts(const std::vector<AudioPortDescription>& ports);

} // namespace platform::audio
