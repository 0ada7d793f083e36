#pragma once
// The microphone sensitivity control's rules, free of widgets: the three modes and their
// cycle, what each mode shows and tells the session model, the per-mode, per-input-port
// settings keys with their seeding and clamping, and the placement of the mode name around
// the slider's thumb.
//
// Settings keys: "kSettingName_AutoMicrophoneSensitivity", "kSettingName_LowMicrophoneSensitivity"
// (the mode), "SettingName_MicrophoneSensitivityPrefix_" + mode part + port name (the factor),
// and the older single values "orlwick.setting.MicrophoneSensitivityFactor" and
// "orlwick.setting.MicrophoneSensitivityFactorBluetooth", read only to seed a new key.
//
// The functions that take a store read and write it; the caller's thread (the screen's main
// thread).

#include "platform/ui/Geometry.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace screens::sensitivity {

enum class Mode { Automatic, Low, High };

inline constexpr double kMinimumFactor = 0.0;
inline constexpr double kMaximumFactor = 2.0;
inline constexpr double kNeutralFactor = 1.0;
inline constexpr float kLegacyZeroReplacement = 0.57f;
inline constexpr double kDragSettleSeconds = 0.3;

Mode modeFromFlags(bool autoOn, bool lowOn);
// Automatic -> low -> high -> automatic.
Mode nextMode(Mode mode);

struct ModeLook {
    bool autoFlag = false;          // stored under "kSettingName_AutoMicrophoneSensitivity"
    bool lowFlag = false;           // stored under "kSettingName_LowMicrophoneSensitivity"
    const char* thumbImage = "";    // "Images V2/" name
    const char* modeButtonImage = "";
    const char* textKey = "";       // table "Localizable"
    bool resetButtonAllowed = false; // only high mode shows the reset button (off 1.0)
    // What the session model is told. Low leaves the model's automatic flag as it was: low is
    // always reached from automatic.
    bool tellAutomatic = false;
    bool automaticValue = false;
    bool tellLow = false;
    bool lowValue = false;
};
const ModeLook& lookOf(Mode mode);

// "SettingName_MicrophoneSensitivityPrefix_" + "Auto_" / "Low_" / "" + port name.
std::string settingKey(Mode mode, const std::string& portName);

// Makes sure the key of the mode and port holds a value and returns the key: automatic starts
// at 1.0; the other modes are seeded from the older single value (the Bluetooth one when
// `useBluetoothValue`), 0.0 there becoming 0.57. Synchronises after a write.
std::string ensureSettingKey(platform::UserDefaults& store, Mode mode, const std::string& portName,
                             bool useBluetoothValue);
// The factor stored for the mode and port (seeded as above); a value outside 0.0 .. 2.0 is
// replaced by 1.0 and written back.
double loadFactor(platform::UserDefaults& store, Mode mode, const std::string& portName, bool useBluetoothValue);
void storeFactor(platform::UserDefaults& store, Mode mode, const std::string& portName, bool useBluetoothValue,
                 double factor);
// Stores the mode's two flags.
void storeMode(platform::UserDefaults& store, Mode mode);

// ---- the mode name on both sides of the thumb ----

struct LabelGeometry {
    platform::ui::Rect left;  // x, y, width (w1), height
    platform::ui::Rect right; // width w2, ending at x + b + span
};
// `slider` is the slider's frame, `pointSize` that of the label font.
LabelGeometry labelGeometry(platform::ui::Rect slider, double factor, double pointSize, bool pad, bool landscape);
// A label frame grown about its middle to at least `lineHeight`: the labels take the slider's
// height, which is less than a line of their font, and a label cuts what lies outside it.
platform::ui::Rect atLeastOneLineTall(platform::ui::Rect frame, double lineHeight);

struct SplitText {
    std::string left;
    std::string right;
};
// Splits the mode name at single spaces: the longest run of leading words whose width fits
// `leftWidth` goes left, the longest run of the following words that fits `rightWidth` goes
// right, the rest is not shown. `widthOf` measures a text in the label font.
SplitText splitLabelText(const std::string& text, double leftWidth, double rightWidth,
                         const std::function<double(const std::string&)>& widthOf);

} // namespace screens::sensitivity
