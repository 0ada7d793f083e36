#pragma once
// The set-up screen's rules, without widgets: which microphone rows the live audio route gives
// and which route keys they store, the storage and battery bands, the output-volume warning,
// whether the session opens with an output, the microphone refresh's postponement, and the
// arrangement of the sections in two columns (or one, in a window taller than wide).
//
// Settings keys named here: "PreferredAudioInputPort", "PreferredAudioInputDataSource",
// "PreferredAudioInputPolarPattern", "PreferredAudioOutputPort", "PreferBluetoothMonitoring",
// the five correction switches and "orlwick.setting.MonitoringOutputVolume" (+ "Bluetooth").
//
// Threads: any (plain values).

#include "frame/Colour.h"
#include "platform/audio/AudioSessionTypes.h"
#include "session/StorageRule.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace screens {

inline constexpr std::string_view kPreferredAudioInputPort = "PreferredAudioInputPort";
inline constexpr std::string_view kPreferredAudioInputDataSource = "PreferredAudioInputDataSource";
inline constexpr std::string_view kPreferredAudioInputPolarPattern = "PreferredAudioInputPolarPattern";
inline constexpr std::string_view kPreferredAudioOutputPort = "PreferredAudioOutputPort";
inline constexpr std::string_view kPreferBluetoothMonitoring = "PreferBluetoothMonitoring";
inline constexpr std::string_view kMonitoringOutputVolume = "orlwick.setting.MonitoringOutputVolume";
// The completion text of a set-up that ends with the start button.
inline constexpr std::string_view kStartMonitoringCompletion = "START MONITORING";

class MonitorSetupRules {
public:
    // ---- Microphone rows -------------------------------------------------------------------
    struct RouteRow {
        enum class Kind { InputPort, DataSource, PolarPattern, BluetoothPreference };
        enum class Look { Box, Radio, Tick };
        Kind kind = Kind::InputPort;
        Look look = Look::Box;
        std::string label;     // the text shown (a localisation key for patterns and Bluetooth)
        bool labelIsKey = false;
        int indentBoxes = 0;   // indent in check-box widths
        bool checked = false;
        bool canUncheck = false;
        // What the row stands for: the port (for data sources and patterns, the port above).
        platform::audio::AudioPortDescription port;
        std::string dataSource; // data-source and pattern rows
        std::string pattern;    // pattern rows: the platform's pattern name
    };
    struct RouteModel {
        std::vector<RouteRow> rows;
        // What the route keys become (nullopt: removed).
        std::optional<std::string> inputPort, inputDataSource, inputPolarPattern;
    };
    // The rows for the session's available inputs (in the session's order), the current route
    // and the preferred input, then the Bluetooth preference row. Two inputs shown by one name
    // are labelled apart (DeviceNames); the input port is kept by the sound server's own name
    // where it has one, else by the name shown.
    static RouteModel buildRouteModel(const std::vector<platform::audio::AudioPortDescription>& availableInputs,
                                      const platform::audio::AudioRouteDescription& currentRoute,
                                      const std::optional<platform::audio::AudioPortDescription>& preferredInput,
                                      bool preferBluetooth);
    // Writes the three input route keys of `model` (removing those it leaves out).
    static void storeInputRouteKeys(const RouteModel& model, platform::UserDefaults& store);
    // The label key of a polar pattern ("" when the pattern's own name is shown).
    static std::string polarPatternLabelKey(const std::string& pattern);

    // The output port is stored unless the route's first input is a Bluetooth device (whose
    // output follows it).
    static bool shouldStoreOutputPort(const platform::audio::AudioRouteDescription& route);

    // ---- Output -----------------------------------------------------------------------------
    // Any of the five correction sounds is switched on (the speaker will be used).
    static bool isAnyCorrectionSoundEnabled(platform::UserDefaults& store);
    // The session opens with an output when a correction sound or Bluetooth monitoring is on.
    static bool isOutputEnabled(platform::UserDefaults& store);
    // Allow Bluetooth (4) when it is preferred, else default to the speaker (8).
    static std::uint64_t categoryOptions(bool preferBluetooth);
    // The learned volume's key: with "Bluetooth" appended when the route is Bluetooth.
    static std::string learnedVolumeKey(bool bluetoothSelected);
    // The output section warns (red border) unless the volume is above the learned one.
    static bool isVolumeWarning(float currentVolume, float learnedVolume);

    // ---- Estimates --------------------------------------------------------------------------
    struct Estimate {
        std::string key;                            // localisation key of a format
        std::vector<std::variant<double, long>> args; // its arguments, in order
        frame::Colour colour;
        enum class Band { Bad, Poor, Fair, OK, Good } band = Band::Good;
    };
    static constexpr long kMegabytesKeptFree = 500;
    struct StateColours {
        frame::Colour good, ok, fair, poor, bad;
    };
    static Estimate storageEstimate(double hours, const StateColours& colours);
    // The storage section's words from the storage rule's verdict: the hours' bands where a
    // session can start; what is free, what is needed and how much to free where it cannot;
    // that the space is unknown where it could not be read.
    static Estimate storageEstimate(const session::StorageVerdict& verdict, const StateColours& colours);
    static Estimate batteryEstimate(bool onExternalPower, double percent, double hours, const StateColours& colours);
    // The estimate's text: its localised format filled in ("%.1f", "%@" and "%ld" style
    // placeholders are taken in order).
    static std::string estimateText(const Estimate& estimate);

    // ---- Timers -----------------------------------------------------------------------------
    static constexpr double kOutputRefreshSeconds = 1.0;
    static constexpr double kMicrophoneRefreshSeconds = 2.0;
    // The periodic microphone rebuild runs only when more than the interval (less a
    // millisecond) has passed since the last rebuild, so a rebuild the owner caused postpones it.
    static bool isMicrophoneRefreshDue(double secondsSinceLastRefresh,
                                       double interval = kMicrophoneRefreshSeconds);

    // ---- Arrangement ------------------------------------------------------------------------
    struct SectionFrame {
        bool present = false;
        double x = 0, y = 0, width = 0, height = 0;
    };
    struct Sections {
        SectionFrame microphone, storage, output, battery, startButton;
    };
    struct Arrangement {
        Sections sections;
        double contentHeight = 0;
    };
    // Left column: microphone, storage; right column: output, battery, 20 points, the start
    // button, 20 points; both from `initialOffset`, each section followed by `gap`. With
    // `singleColumn` the right column's sections follow the left column's at its x, as wide as
    // `singleColumnWidth`. Missing sections are
    // skipped. The content is the taller column plus 20.
    static Arrangement arrange(Sections sections, double initialOffset, double gap, bool singleColumn,
                               double singleColumnWidth);
    // A screen taller than wide shows one column.
    static bool isSingleColumn(double viewWidth, double viewHeight) { return viewWidth < viewHeight; }
    // A section's width: the metrics' one in two columns; in one column, the screen's width less
    // the left column's margin on both sides and room for the scroll bar (never below 100).
    static double sectionWidth(double metricsWidth, double leftColumnX, double viewWidth, double viewHeight);

    // ---- No microphone ----------------------------------------------------------------------
    // What the owner is told when the audio session cannot be opened for listening: what this
    // machine lacks (a sound server, a capture device, or a capture device that would not open)
    // and what to do. `soundServerProblem`: why no sound server answers (nullopt: one answers,
    // or none is needed); `engineMessage`: the audio session's own account of the failure.
    struct ActivationProblem {
        std::string title;
        std::string message;
    };
    static ActivationProblem activationProblem(bool anyCaptureDevice,
                                               const std::optional<std::string>& soundServerProblem,
                                               const std::string& engineMessage);
};

} // namespace screens
