/*
 * Turns facts handed in (audio ports and route, free storage, battery, section sizes) into plain
 * values: rows for a list, coloured estimates, frames and alert texts. No function here keeps
 * state of its own between calls, and the only write to the settings store is in
 * storeInputRouteKeys. That call needs a model from buildRouteModel, which gathers the values to
 * store while it works out which rows are checked. The estimate functions pick a text key and its
 * values in order; estimateText later fills them into the localised text.
 */
#include "screens/setup/MonitorSetupRules.h"

#include "frame/NoMicrophoneAlert.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/DeviceNames.h"

#include <algorithm>
#include <cstdio>

namespace screens {

using platform::audio::AudioPortDescription;
using platform::audio::AudioRouteDescription;

namespace {

// One of these switched on is enough for isAnyCorrectionSoundEnabled, and so for isOutputEnabled.
// A further correction sound counts there only once its key is in this list.
constexpr const char* kCorrectionKeys[] = {
    "orlwick.setting.BeforeWhistleEnabled", "orlwick.setting.BeforeTritoneWhistleEnabled",
    "orlwick.setting.ReprimandEnabled",     "orlwick.setting.AfterWhistleEnabled",
    "orlwick.setting.AfterTritoneWhistleEnabled",
};

// Makes an owned string of a key, which the store calls are given and learnedVolumeKey appends to.
std::string key(std::string_view k) {
    return std::string(k);
}

// The same device: by its UID, which tells apart two of one name; by name where there is none.
bool isSamePort(const AudioPortDescription& a, const AudioPortDescription& b) {
    // UIDs decide only when both sides have one. If either is empty the names are compared, so a
    // port with a UID still matches a port of the same name without one.
    if (!a.UID.empty() && !b.UID.empty())
        return a.UID == b.UID;
    return a.portName == b.portName;
}

} // namespace

// Rows come out in display order: each input port, under the checked port its data sources, under
// a checked data source its polar patterns, and the Bluetooth preference last. The model's three
// stored values are filled only from checked rows.
MonitorSetupRules::RouteModel
MonitorSetupRules::buildRouteModel(const std::vector<AudioPortDescription>& availableInputs,
                                   const AudioRouteDescription& currentRoute,
                                   const std::optional<AudioPortDescription>& preferredInput, bool preferBluetooth) {
    RouteModel model;
    // Two microphones the server describes alike are two choices, shown apart.
    const auto names = platform::audio::DeviceNames::entriesOf(availableInputs);
    // At most one port may be checked. Two ports without UIDs and with one name both match the
    // same route input; the first takes the check and the second stays unchecked.
    bool portChosen = false;
    for (std::size_t index = 0; index < availableInputs.size(); ++index) {
        const auto& available = availableInputs[index];
        bool checked = false;
        // The live route outranks the preference. The preferred input is looked at only while the
        // route has no input at all, so a route whose input is not in the list leaves every port
        // unchecked.
        if (!currentRoute.inputs.empty()) {
            checked = std::any_of(currentRoute.inputs.begin(), currentRoute.inputs.end(),
                                  [&](const auto& in) { return isSamePort(in, available); });
        } else if (preferredInput) {
            checked = isSamePort(*preferredInput, available);
        }
        checked = checked && !portChosen;
        // The route's copy of the port knows its live microphone selection.
        AudioPortDescription port = available;
        for (const auto& in : currentRoute.inputs)
            if (checked && isSamePort(in, available))
                port = in;

        RouteRow row;
        row.kind = RouteRow::Kind::InputPort;
        // The label is looked up by position, so names must stay in the order of availableInputs.
        row.label = platform::audio::DeviceNames::distinctName(names, index);
        row.checked = checked;
        row.port = port;
        model.rows.push_back(row);
        if (!checked)
            continue;
        // Set before the Bluetooth test below, so that a checked Bluetooth device also keeps later
        // ports from being checked.
        portChosen = true;
        // A Bluetooth device is chosen by the Bluetooth preference, not stored by name.
        if (port.isBluetooth())
            continue;
        // Kept by the server's own name, which no other microphone has.
        model.inputPort = platform::audio::DeviceNames::storedName(port);

        for (const auto& ds : port.dataSources) {
            RouteRow dsRow;
            dsRow.kind = RouteRow::Kind::DataSource;
            dsRow.look = RouteRow::Look::Radio;
            dsRow.label = ds.dataSourceName;
            dsRow.indentBoxes = 2;
            dsRow.port = port;
            dsRow.dataSource = ds.dataSourceName;
            // A live selection decides alone, even if it names none of the listed sources; the
            // preferred source counts only when nothing is selected.
            dsRow.checked = port.selectedDataSource ? *port.selectedDataSource == ds.dataSourceName
                                                    : port.preferredDataSource == ds.dataSourceName;
            model.rows.push_back(dsRow);
            if (!dsRow.checked)
                continue;
            model.inputDataSource = ds.dataSourceName;
            for (const auto& pattern : ds.supportedPolarPatterns) {
                RouteRow pRow;
                pRow.kind = RouteRow::Kind::PolarPattern;
                pRow.look = RouteRow::Look::Tick;
                std::string labelKey = polarPatternLabelKey(pattern);
                pRow.label = labelKey.empty() ? pattern : labelKey;
                // Tells the reader of the row whether the label is a key to localise or the
                // pattern's raw name, shown as it is when no key is known for it.
                pRow.labelIsKey = !labelKey.empty();
                pRow.indentBoxes = 3;
                pRow.port = port;
                pRow.dataSource = ds.dataSourceName;
                pRow.pattern = pattern;
                pRow.checked = ds.selectedPolarPattern == pattern;
                model.rows.push_back(pRow);
                if (pRow.checked)
                    model.inputPolarPattern = pattern;
            }
        }
    }
    // Added whatever the ports are, so the list has this row even with no input. It is the one row
    // built here that is marked as uncheckable by the user.
    RouteRow bluetooth;
    bluetooth.kind = RouteRow::Kind::BluetoothPreference;
    bluetooth.label = "PREFER_BLUETOOTH_WHEN_CONNECTED";
    bluetooth.labelIsKey = true;
    bluetooth.checked = preferBluetooth;
    bluetooth.canUncheck = true;
    model.rows.push_back(bluetooth);
    return model;
}

// A value the model lacks removes its key, so an earlier choice does not outlive the new one. For
// a checked Bluetooth port buildRouteModel sets none of the three.
void MonitorSetupRules::storeInputRouteKeys(const RouteModel& model, platform::UserDefaults& store) {
    auto put = [&](std::string_view k, const std::optional<std::string>& v) {
        if (v)
            store.setString(key(k), *v);
        else
            store.removeObject(key(k));
    };
    put(kPreferredAudioInputPort, model.inputPort);
    put(kPreferredAudioInputDataSource, model.inputDataSource);
    put(kPreferredAudioInputPolarPattern, model.inputPolarPattern);
}

// An empty result means there is no label for the pattern; buildRouteModel then shows the
// pattern's own text.
std::string MonitorSetupRules::polarPatternLabelKey(const std::string& pattern) {
    if (pattern == platform::audio::kPolarPatternOmnidirectional)
        return "MICROPHONE_DIRECTION_PATTERN_NON_DIRECTIONAL";
    if (pattern == platform::audio::kPolarPatternSubcardioid)
        return "MICROPHONE_DIRECTION_PATTERN_PARTIALLY_DIRECTIONAL";
    if (pattern == platform::audio::kPolarPatternCardioid)
        return "MICROPHONE_DIRECTION_PATTERN_DIRECTIONAL";
    return {};
}

// Only the first input of the route is tested. A route without inputs counts as one whose output
// may be stored.
bool MonitorSetupRules::shouldStoreOutputPort(const AudioRouteDescription& route) {
    return route.inputs.empty() || !route.inputs.front().isBluetooth();
}

bool MonitorSetupRules::isAnyCorrectionSoundEnabled(platform::UserDefaults& store) {
    return std::any_of(std::begin(kCorrectionKeys), std::end(kCorrectionKeys),
                       [&](const char* k) { return store.boolForKey(k); });
}

bool MonitorSetupRules::isOutputEnabled(platform::UserDefaults& store) {
    return isAnyCorrectionSoundEnabled(store) || store.boolForKey(key(kPreferBluetoothMonitoring));
}

// Gives one option or the other, never both together: preferring Bluetooth leaves out the default
// to the speaker.
std::uint64_t MonitorSetupRules::categoryOptions(bool preferBluetooth) {
    return preferBluetooth ? platform::audio::kCategoryOptionAllowBluetooth
                           : platform::audio::kCategoryOptionDefaultToSpeaker;
}

// The suffix keeps two learned volumes apart, one for Bluetooth and one for other outputs, so
// learning one does not overwrite the other.
std::string MonitorSetupRules::learnedVolumeKey(bool bluetoothSelected) {
    return key(kMonitoringOutputVolume) + (bluetoothSelected ? "Bluetooth" : "");
}

// An equal volume warns too: 0.5 against a learned 0.5 gives true, 0.6 gives false. Written as a
// negation, it also warns when either value is not a number.
bool MonitorSetupRules::isVolumeWarning(float currentVolume, float learnedVolume) {
    return !(currentVolume > learnedVolume);
}

// Each limit belongs to the better band: 3.9 hours is bad, 4.0 poor, 8.0 fair and 12.0 good. The
// values stand in the order in which the localised text uses them.
MonitorSetupRules::Estimate MonitorSetupRules::storageEstimate(double hours, const StateColours& c) {
    if (hours < 4.0)
        return {"STORAGE_SPACE_NOT_ENOUGH", {hours}, c.bad, Estimate::Band::Bad};
    if (hours < 8.0)
        return {"STORAGE_SPACE_LIMITED", {hours, kMegabytesKeptFree}, c.poor, Estimate::Band::Poor};
    if (hours < 12.0)
        return {"STORAGE_SPACE_MODERATE", {hours, kMegabytesKeptFree}, c.fair, Estimate::Band::Fair};
    return {"STORAGE_SPACE_GOOD", {}, c.good, Estimate::Band::Good};
}

MonitorSetupRules::Estimate MonitorSetupRules::storageEstimate(const session::StorageVerdict& v,
                                                               const StateColours& c) {
    using session::StorageRule;
    // Must come first, because the next branch reads freeBytes without a test of its own. Unknown
    // space is shown as poor, not as bad.
    if (!v.freeBytes)
        return {"STORAGE_SPACE_UNKNOWN", {}, c.poor, Estimate::Band::Poor};
    // Being unable to start outranks the hours. The text's four places take free, needed, reserved
    // and missing megabytes, in that order.
    if (!v.canStart)
        return {"STORAGE_SPACE_TOO_LITTLE_TO_MONITOR",
                {StorageRule::megabytesDown(*v.freeBytes), StorageRule::megabytesUp(v.bytesNeeded),
                 StorageRule::megabytesDown(StorageRule::kReserveBytes), StorageRule::megabytesUp(v.bytesShort)},
                c.bad,
                Estimate::Band::Bad};
    return storageEstimate(v.hours, c);
}

// Tested in order of weight: mains power makes charge and hours irrelevant, and a charge under 20
// percent is bad however long it would last. So 15 percent with 10 hours is bad, while 20 percent
// with 10 hours is moderate.
MonitorSetupRules::Estimate MonitorSetupRules::batteryEstimate(bool onExternalPower, double percent, double hours,
                                                               const StateColours& c) {
    if (onExternalPower)
        return {"BATTERY_ON_MAINS_POWER", {}, c.good, Estimate::Band::Good};
    if (percent < 20.0)
        return {"BATTERY_LESS_THAN_20_PERCENT", {}, c.bad, Estimate::Band::Bad};
    if (hours < 4.0)
        return {"BATTERY_BAD", {hours, percent}, c.bad, Estimate::Band::Bad};
    if (hours < 8.0)
        return {"BATTERY_POOR", {hours, percent}, c.poor, Estimate::Band::Poor};
    if (hours < 12.0)
        return {"BATTERY_MODERATE", {hours, percent}, c.ok, Estimate::Band::OK};
    return {"BATTERY_GOOD", {hours, percent}, c.good, Estimate::Band::Good};
}

// Fills the places of the localised text from left to right with the estimate's values. With 3.5,
// "%.1f h, 5%%" becomes "3.5 h, 5%". Values beyond the last place are ignored.
std::string MonitorSetupRules::estimateText(const Estimate& estimate) {
    const std::string format = platform::localizedString(estimate.key);
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        // A conversion: flags, width, precision and length, then its letter.
        while (j < format.size() && std::string_view("-+ #0123456789.lh").find(format[j]) != std::string_view::npos)
            ++j;
        // Only a known conversion letter makes a place; anything else is text.
        if (j >= format.size() || std::string_view("fgedi@").find(format[j]) == std::string_view::npos) {
            // Only the percent sign is used up here; the characters scanned after it are copied by
            // the next rounds. "50% of" therefore stays whole, but "50% f" would read as a place,
            // so a literal percent in a text is best written "%%".
            out += '%';
            continue;
        }
        const std::string spec = format.substr(i, j - i + 1);
        i = j;
        if (next >= estimate.args.size())
            continue; // a text with more places than values: the place stays empty
        const auto& arg = estimate.args[next++];
        char buffer[64];
        const char letter = format[j];
        const bool real = letter == 'f' || letter == 'g' || letter == 'e';
        if (real) {
            // snprintf reads its argument by the letter in the format, so a value held as long has
            // to become a double first. The text's own precision applies, cut to what the buffer
            // holds.
            const double v = std::holds_alternative<double>(arg) ? std::get<double>(arg)
                                                                 : static_cast<double>(std::get<long>(arg));
            std::snprintf(buffer, sizeof buffer, spec.c_str(), v);
        } else {
            const long v = std::holds_alternative<long>(arg) ? std::get<long>(arg)
                                                             : static_cast<long>(std::get<double>(arg));
            // A fixed format replaces the text's own, since '@' means nothing to snprintf and the
            // length must fit a long. Width and flags are dropped, and a double loses its
            // fraction: 7.9 gives 7.
            std::snprintf(buffer, sizeof buffer, "%ld", v);
        }
        out += buffer;
    }
    return out;
}

bool MonitorSetupRules::isMicrophoneRefreshDue(double secondsSinceLastRefresh, double interval) {
    // The millisecond of slack lets a timer that fires a hair early still count: with an interval
    // of 5, 4.9995 seconds is due.
    return secondsSinceLastRefresh > interval - 0.001;
}

double MonitorSetupRules::sectionWidth(double metricsWidth, double leftColumnX, double viewWidth,
                                       double viewHeight) {
    if (!isSingleColumn(viewWidth, viewHeight))
        return metricsWidth;
    // One column takes the view's width less the left margin on both sides and 12 more, but at
    // least 100: a view of 400 with a margin of 20 gives 348.
    return std::max(100.0, viewWidth - 2 * leftColumnX - 12);
}

// Works on its own copy of the sections and returns it, so the caller's frames stay as they were.
// Microphone and storage form the left column; output, battery and the start button form the right
// one, which continues below the left when there is a single column.
MonitorSetupRules::Arrangement MonitorSetupRules::arrange(Sections s, double initialOffset, double gap,
                                                          bool singleColumn, double singleColumnWidth) {
    // Returns where the next section starts. An absent section hands back the same y, so it leaves
    // no gap behind.
    auto place = [gap](SectionFrame& f, double y) {
        if (!f.present)
            return y;
        f.y = y;
        return f.y + f.height + gap;
    };
    double left = initialOffset;
    left = place(s.microphone, left);
    left = place(s.storage, left);
    double right = initialOffset;
    if (singleColumn) {
        const double x = s.microphone.present ? s.microphone.x : s.storage.x;
        const double rightX = s.output.present ? s.output.x : s.battery.x;
        // Measured before the loop below overwrites the sections' x. With the right column at 400,
        // the button at 430 and the single column at 20, the button lands at 50.
        const double buttonIndent = std::max(0.0, s.startButton.x - rightX);
        for (SectionFrame* f : {&s.microphone, &s.storage, &s.output, &s.battery})
            if (f->present) {
                f->x = x;
                f->width = singleColumnWidth;
            }
        s.startButton.x = x + buttonIndent;
        right = left;
    }
    right = place(s.output, right);
    right = place(s.battery, right);
    if (s.startButton.present) {
        right += 20.0;
        s.startButton.y = right;
        right += s.startButton.height + 20.0;
    }
    Arrangement a;
    a.sections = s;
    // In a single column, right already contains left. Example with offset 10, gap 8, left heights
    // 100 and 50, right heights 60 and 40, button 30: two columns end at 176 and 196, giving 216;
    // a single column ends at 362, giving 382.
    a.contentHeight = std::max(singleColumn ? 0.0 : left, right) + 20.0;
    return a;
}

// A machine without a capture device gets the launch alert and the engine's message is not used;
// the sound server's problem goes only to the log. Otherwise the engine's message is added in
// brackets under a general text.
MonitorSetupRules::ActivationProblem MonitorSetupRules::activationProblem(
    bool anyCaptureDevice, const std::optional<std::string>& soundServerProblem, const std::string& engineMessage) {
    using platform::localizedString;
    ActivationProblem p;
    if (!anyCaptureDevice) {
        // The same alert the owner meets at launch on a machine without a microphone.
        const frame::AlertRequest none = frame::noMicrophoneAlert();
        p.title = none.title;
        p.message = none.message;
        if (soundServerProblem)
            ADX_LOG("No sound server answers: %s", soundServerProblem->c_str());
        return p;
    }
    // The engine's account ends with advice for a phone ("restart your device"), which is no
    // help here: only its first sentences are kept.
    std::string detail = engineMessage;
    // The search text begins with the space before the sentence, so no blank is left at the end. A
    // message without this phrase is kept whole.
    if (const auto cut = detail.find(" If the problem persists"); cut != std::string::npos)
        detail.erase(cut);
    p.title = localizedString("MICROPHONE_UNAVAILABLE_ALERT_TITLE");
    p.message = localizedString("MICROPHONE_CANNOT_BE_OPENED_MESSAGE");
    if (!detail.empty())
        p.message += "\n\n(" + detail + ")";
    return p;
}

} // namespace screens
