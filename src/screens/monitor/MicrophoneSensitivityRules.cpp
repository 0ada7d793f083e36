/*
 * Decides which sensitivity mode is on, where the factor of each mode and port is stored, and how
 * a label is split around a slider's thumb. `loadFactor` and `storeFactor` both get their key from
 * `ensureSettingKey`, which gives a missing entry its first value. The layout functions work on
 * their arguments alone and touch no store.
 */
#include "screens/monitor/MicrophoneSensitivityRules.h"

#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "platform/UserDefaults.h"

#include <cmath>

namespace screens::sensitivity {

namespace {

std::string key(std::string_view v) {
    return std::string(v);
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The `<=` lets a trailing space yield a last empty word. Repeated spaces yield empty words
    // too, so `join` over the whole list gives the text back unchanged.
    while (start <= text.size()) {
        const std::size_t space = text.find(' ', start);
        out.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& list, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from)
            out += ' ';
        out += list[i];
    }
    return out;
}

} // namespace

// The automatic flag wins when both are set; neither set means High.
Mode modeFromFlags(bool autoOn, bool lowOn) {
    if (autoOn)
        return Mode::Automatic;
    return lowOn ? Mode::Low : Mode::High;
}

Mode nextMode(Mode mode) {
    switch (mode) {
    case Mode::Automatic:
        return Mode::Low;
    case Mode::Low:
        return Mode::High;
    case Mode::High:
        break;
    }
    return Mode::Automatic;
}

// The rows are static, so the returned reference stays valid. `storeMode` saves `autoFlag` and
// `lowFlag` from them, and `modeFromFlags` must turn that pair back into the same mode.
const ModeLook& lookOf(Mode mode) {
    static const ModeLook kAutomatic{true,  false, "Clover.png", "AutoButton.png", "MICROPHONE_SENSITIVITY_AUTO",
                                     false, true,  true,         false,            false};
    static const ModeLook kLow{false, true, "SliderBall.png", "LowButton.png", "MICROPHONE_SENSITIVITY_LOW",
                               false, false, false,           true,            true};
    static const ModeLook kHigh{false, false, "SliderBall.png", "HighButton.png", "MICROPHONE_SENSITIVITY_HIGH",
                                true,  true,  false,            true,             false};
    switch (mode) {
    case Mode::Automatic:
        return kAutomatic;
    case Mode::Low:
        return kLow;
    case Mode::High:
        break;
    }
    return kHigh;
}

// High adds no word of its own: for a port "USB" the endings are "Auto_USB", "Low_USB" and plain
// "USB". Changing this form would orphan the factors already stored.
std::string settingKey(Mode mode, const std::string& portName) {
    std::string k = "SettingName_MicrophoneSensitivityPrefix_";
    if (mode == Mode::Automatic)
        k += "Auto_";
    else if (mode == Mode::Low)
        k += "Low_";
    return k + portName;
}

// An existing entry is left as it is, so `useBluetoothValue` matters only when the key is first
// created. Automatic then starts at 1.0; Low and High copy the general or Bluetooth factor, with a
// zero replaced.
std::string ensureSettingKey(platform::UserDefaults& store, Mode mode, const std::string& portName,
                             bool useBluetoothValue) {
    const std::string k = settingKey(mode, portName);
    if (store.hasKey(k))
        return k;
    float value = 1.0f;
    if (mode != Mode::Automatic) {
        value = static_cast<float>(frame::StoredNumbers::read(
            useBluetoothValue ? settings_keys::kSetting_MicrophoneSensitivityFactorBluetooth
                              : settings_keys::kSetting_MicrophoneSensitivityFactor,
            store));
        if (value == 0.0f)
            value = kLegacyZeroReplacement;
    }
    store.setFloat(k, value);
    store.synchronize();
    return k;
}

double loadFactor(platform::UserDefaults& store, Mode mode, const std::string& portName, bool useBluetoothValue) {
    const std::string k = ensureSettingKey(store, mode, portName, useBluetoothValue);
    double factor = store.floatForKey(k);
    // Written as a negation so that NaN fails as well. The neutral factor is also written back, so
    // the bad value is not met again on the next load.
    if (!(factor >= kMinimumFactor && factor <= kMaximumFactor)) {
        factor = kNeutralFactor;
        store.setFloat(k, static_cast<float>(factor));
        store.synchronize();
    }
    return factor;
}

// The factor is stored without a range check; `loadFactor` resets one outside the limits when it
// is next read.
void storeFactor(platform::UserDefaults& store, Mode mode, const std::string& portName, bool useBluetoothValue,
                 double factor) {
    const std::string k = ensureSettingKey(store, mode, portName, useBluetoothValue);
    store.setFloat(k, static_cast<float>(factor));
    store.synchronize();
}

void storeMode(platform::UserDefaults& store, Mode mode) {
    const auto& look = lookOf(mode);
    store.setBool(key(settings_keys::kSettingName_AutoMicrophoneSensitivity), look.autoFlag);
    store.setBool(key(settings_keys::kSettingName_LowMicrophoneSensitivity), look.lowFlag);
    store.synchronize();
}

LabelGeometry labelGeometry(platform::ui::Rect slider, double factor, double p, bool pad, bool landscape) {
    const double a = pad ? 40.0 : 34.0;
    const double b = pad ? 40.0 : 20.0;
    // Narrowing to float first drops the tiny excess a double product can carry, which would
    // otherwise push `ceil` up a whole unit.
    const double c = std::ceil(static_cast<float>((pad || landscape ? 0.6 : 0.3) * p));
    const double trackStart = slider.x + a + 15.0;
    const double trackLength = slider.width - 2.0 * (a + 15.0);
    // The factor runs from 0 to 2 along the track, so 1 is the middle. For a slider at x 0, 300
    // wide, not pad or landscape, with `p` 20: `c` is 6, the track starts at 49 and is 202 long,
    // and the thumb is at 150.
    const double thumb = trackStart + trackLength * factor / 2.0;
    const double span = slider.width - 2.0 * b;
    const double w1 = thumb - (slider.x + b) - c - 15.0;
    // In the same example `w1` is 109 and `w2` is 115: the left part covers 20 to 129 and the
    // right 165 to 280, leaving a gap of `c` + 30 = 36 around the thumb.
    const double w2 = span - w1 - c - 30.0;
    const double y = slider.y - std::ceil(static_cast<float>(0.6 * p));
    LabelGeometry g;
    g.left = {slider.x + b, y, w1, slider.height};
    g.right = {slider.x + b + span - w2, y, w2, slider.height};
    return g;
}

platform::ui::Rect atLeastOneLineTall(platform::ui::Rect frame, double lineHeight) {
    if (frame.height >= lineHeight)
        return frame;
    // Grows the frame about its middle, to whole units: y 20 and height 10 with a line of 17
    // become y 16 and height 17.
    const double middle = frame.y + frame.height / 2.0;
    frame.y = std::floor(middle - lineHeight / 2.0);
    frame.height = std::ceil(lineHeight);
    return frame;
}

SplitText splitLabelText(const std::string& text, double leftWidth, double rightWidth,
                         const std::function<double(const std::string&)>& widthOf) {
    const auto list = words(text);
    SplitText out;
    std::size_t leftEnd = 0;
    // Measures the joined phrase each time, so the spaces count towards the width. If even the
    // first word is too wide, the left part stays empty and the right starts from that word.
    for (std::size_t n = 1; n <= list.size(); ++n) {
        if (widthOf(join(list, 0, n)) > leftWidth)
            break;
        leftEnd = n;
    }
    out.left = join(list, 0, leftEnd);
    std::size_t rightEnd = leftEnd;
    // Carries on where the left part stopped. Words that fit on neither side are dropped: with
    // room for two and then one, "a b c d" gives "a b" and "c".
    for (std::size_t n = leftEnd + 1; n <= list.size(); ++n) {
        if (widthOf(join(list, leftEnd, n)) > rightWidth)
            break;
        rightEnd = n;
    }
    out.right = join(list, leftEnd, rightEnd);
    return out;
}

} // namespace screens::sensitivity
