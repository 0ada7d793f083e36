/*
 * Holds the settings screen's tables and the arithmetic behind them, without touching a widget. A
 * control's tag leads to its store key, and text typed into a numeric, whistle or mood field is
 * parsed, checked against a range and then accepted, refused with a reason or replaced by a usable
 * value. The ranges of the numeric and whistle fields start from frame::StoredNumbers, so that
 * typing and reading the store agree. The rest works out layout sizes and what the location row
 * shows and does. The tables are built on first use and never changed.
 */
#include "settings/SettingsFieldTable.h"

#include "frame/NSStringNumber.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace settings {

namespace keys = settings_keys;

// An entry's place in the array equals its section number, and the field tables below use the same
// numbers, so a section put in the middle shifts them too.
const std::array<SectionInfo, kNumberOfSections>& sectionTable() {
    static const std::array<SectionInfo, kNumberOfSections> table{{
        {0, "RECORDED_COMMANDS_SECTION_HEADER", "Localizable"},
        {1, "WHISTLE_SECTION_HEADER", "Localizable"},
        {2, "TRITONE_WHISTLE_SECTION_HEADER", "Localizable"},
        {3, "BOOST_RECORDED_COMMANDS_SECTION_HEADER", "Localizable"},
        {4, "ENABLED_OPTIONS_SECTION_HEADER", "Localizable"},
        {5, "ENABLE_COLOR_AUDIO_ANALYSIS_SECTION_HEADER", "Localizable"},
        {6, "CONFIGURE_LABEL_FREQUENCIES_SECTION_HEADER", "Localizable"},
        {7, "CORRECTION_WHEN_RECORDED_COMMANDS_ARE_PLAYED_SECTION_HEADER", "Tessivon"},
        {8, "LOCATION_MONITORING_SECTION_HEADER", "Localizable"},
        {9, "EMAIL_SCREEN_CAPTURE_SECTION_HEADER", "Localizable"},
        {10, "EMAIL_EXPORT_UNPROTECTED_SECTION_HEADER", "Localizable"},
        {11, "EMAIL_EXPORT_PROTECTED_SECTION_HEADER", "Localizable"},
        {12, "REMOTE_MONITORING_SECTION_HEADER", "Localizable"},
        {13, "USE_APP_EMAIL_SERVER_SECTION_HEADER", "Localizable"},
        {14, "EMAIL_BARKING_ALERTS_SECTION_HEADER", "Tessivon"},
        {15, "EMAIL_PRIVACY_POLICY_SECTION_HEADER", "Localizable"},
        {16, "SUPPORT_EMAIL_SECTION_HEADER", "Localizable"},
    }};
    return table;
}

// A section without a title label takes no height. For a label 30 high, the first section gets 38
// below a header view and 50 without one; later sections get 22.
double headerHeightForSection(int section, std::optional<double> titleLabelHeight, bool tableHasHeaderView) {
    if (!titleLabelHeight)
        return 0.0;
    const double h = *titleLabelHeight;
    if (section == 0)
        return h + (tableHasHeaderView ? 8.0 : 20.0);
    return h - 8.0;
}

// Runs the layout backwards: framesFor tells which frames a screen size gives, and this finds the
// screen size whose table and view have the wanted measures. The method holds only while both
// measures are linear in the size; a layout with steps or limits would need a search instead.
platform::ui::Size screenSizeForSettingsView(platform::ui::Size view,
                                             const std::function<SettingsFrames(platform::ui::Size)>& framesFor,
                                             double minimumShortSide) {
    if (view.width <= 0 || view.height <= 0)
        return view;
    platform::ui::Size wanted{view.width - 2 * kTableSideMargin, view.height};
    // The height of a view taller than wide is not followed: at width 701 it asks for floor(420.6)
    // = 420, or for minimumShortSide if that is more.
    if (view.width < view.height)
        wanted.height = std::max(minimumShortSide, std::floor(view.width * 0.6));
    // Both measures are a straight line of the screen's size: two samples give it.
    const platform::ui::Size first{view.width, wanted.height};
    constexpr double kStep = 100.0;
    const SettingsFrames a = framesFor(first);
    const SettingsFrames b = framesFor({first.width + kStep, first.height + kStep});
    platform::ui::Size screen = first;
    // If the table is 360 wide at 400 and 450 wide at 500, the slope is 0.9, and a wanted 378
    // needs 400 + 18 / 0.9 = 420. A slope of 0 or less cannot be solved, so that side keeps its
    // first value.
    const double widthSlope = (b.tableWidth - a.tableWidth) / kStep;
    const double heightSlope = (b.viewHeight - a.viewHeight) / kStep;
    if (widthSlope > 0)
        screen.width = std::round(first.width + (wanted.width - a.tableWidth) / widthSlope);
    if (heightSlope > 0)
        screen.height = std::round(first.height + (wanted.height - a.viewHeight) / heightSlope);
    screen.height = std::min(screen.height, screen.width);
    return screen;
}

// Finds the lowest bottom edge among the nested views; the outermost view's own frame is not
// counted. A child may reach out of its parent: a view at 10, 20 high, with a child at 5, 40 high,
// gives max(30, 55) = 55. Without subviews the height is 0.
double contentHeight(const ViewBox& view, double y0) {
    double best = 0.0;
    for (const ViewBox& sub : view.subviews) {
        best = std::max(best, sub.frame.y + y0 + sub.frame.height);
        if (!sub.subviews.empty())
            best = std::max(best, contentHeight(sub, y0 + sub.frame.y));
    }
    return best;
}

// ---- Numeric fields ---------------------------------------------------------------------------

const std::vector<NumericField>& numericFields() {
    // The ranges are those every reader of the store applies (frame::StoredNumbers): a typed
    // value is refused where a stored one would be brought back into range.
    auto field = [](int tag, std::string_view key, int decimals, int section) {
        // A key listed below must have its setting in StoredNumbers, as kind and range are read
        // through this pointer.
        const frame::StoredNumbers::Setting* s = frame::StoredNumbers::setting(key);
        return NumericField{tag,
                            key,
                            s->kind == frame::StoredNumbers::Kind::Integer ? NumberKind::Integer : NumberKind::Float,
                            decimals,
                            section,
                            s->minimum,
                            s->minimumIncluded,
                            s->maximum};
    };
    static const std::vector<NumericField> fields{
        field(1, keys::kSetting_ReprimandInitialInterval, 0, 7),
        field(2, keys::kSetting_ReprimandMinimumIntervalBetweenReprimands, 0, 7),
        field(3, keys::kSetting_ReprimandNumberOfBarks, 0, 7),
        field(4, keys::kSetting_ReprimandIntervalForBarks, 1, 7),
        field(5, keys::kSetting_ReprimandRequiredQuietGap, 1, 7),
        field(6, keys::kSetting_PraiseIfSilentForInterval, 1, 7),
        field(7, keys::kSetting_PraiseIfSilentWithinElapsedSinceReprimand, 1, 7),
        field(8, keys::kSetting_iCloudRemoteMonitoringPeriodicUpdateInterval, 0, 12),
        field(9, keys::kSetting_iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval, 0, 12),
        field(14, keys::kSetting_EmailedAlertsPeriodicDispatchInterval, 0, 14),
        field(15, keys::kSetting_EmailedAlertsConsecutiveBarkingDispatchInterval, 0, 14),
    };
    return fields;
}

const NumericField* numericField(int tag) {
    for (const auto& f : numericFields())
        if (f.tag == tag)
            return &f;
    return nullptr;
}

NumericEdit parseNumericField(const NumericField& field, const std::string& text, const std::string& locale) {
    NumericEdit edit;
    auto number = frame::NSStringNumber::getDecimalNumberForCurrentLocale(text, locale);
    if (!number || std::isnan(*number)) {
        edit.refusal = "not a number";
        edit.reason = NumericRefusal::NotANumber;
        return edit;
    }
    double v = *number;
    // The fraction is dropped before the range test: with a maximum of 10, 10.9 is accepted as 10,
    // and with an included minimum of 1, 0.9 becomes 0 and is refused.
    if (field.kind == NumberKind::Integer && std::isfinite(v))
        v = std::trunc(v);
    const bool fits = field.minimumIncluded ? v >= field.minimum : v > field.minimum;
    if (!fits) {
        // An excluded bound needs its own reason, because limit then holds a value that is itself
        // refused.
        edit.refusal = field.minimumIncluded ? "below the minimum" : "not above the minimum";
        edit.reason = field.minimumIncluded ? NumericRefusal::BelowMinimum : NumericRefusal::NotAboveMinimum;
        edit.limit = field.minimum;
        return edit;
    }
    if (v > field.maximum) {
        edit.refusal = "above the maximum";
        edit.reason = NumericRefusal::AboveMaximum;
        edit.limit = field.maximum;
        return edit;
    }
    edit.accepted = true;
    edit.value = v;
    return edit;
}

// NotANumber has no key here: the result is null, which the caller must handle before using it as
// a string.
const char* refusalMessageKey(NumericRefusal reason) {
    switch (reason) {
    case NumericRefusal::AboveMaximum: return "NUMBER_ABOVE_MAXIMUM_MESSAGE";
    case NumericRefusal::BelowMinimum: return "NUMBER_BELOW_MINIMUM_MESSAGE";
    case NumericRefusal::NotAboveMinimum: return "NUMBER_NOT_ABOVE_MINIMUM_MESSAGE";
    default: return nullptr;
    }
}

std::string formatNumber(double value, int decimals, const std::string& locale) {
    return frame::NSStringNumber::formatDecimalForCurrentLocale(value, decimals, locale);
}

double clampStoredNumber(const NumericField& field, double stored) {
    return frame::StoredNumbers::sanitise(*frame::StoredNumbers::setting(field.key), stored);
}

double storedNumber(const NumericField& field) {
    return frame::StoredNumbers::read(field.key);
}

// ---- Text fields ------------------------------------------------------------------------------

std::optional<RecipientTag> recipientTag(int tag) {
    if (tag < kFirstRecipientTag || tag >= kFirstRecipientTag + 3 * kMaximumRecipients)
        return std::nullopt;
    // Each recipient has three tags in a row. Offset 7 gives recipient 7 / 3 + 1 = 3 and control 7
    // % 3 = 1, so the values of RecipientControl must follow the order of the tags.
    const int k = tag - kFirstRecipientTag;
    return RecipientTag{k / 3 + 1, static_cast<RecipientControl>(k % 3)};
}

// Rows count from 0 and recipients from 1: row 2 starts at offset 6, which recipientTag reads as
// recipient 3.
int recipientStartTag(int rowIndex) {
    return kFirstRecipientTag + 3 * rowIndex;
}

std::string recipientAddressKey(int number) {
    return std::string(keys::kSetting_EmailedAlertsEmailAddressNo) + std::to_string(number);
}

std::string recipientCodeKey(int number) {
    return std::string(keys::kSetting_EmailedAlertsConfirmationCodeNo) + std::to_string(number);
}

std::optional<TextField> textField(int tag) {
    switch (tag) {
    case kTagServer:
        return TextField{tag, std::string(keys::kSetting_EmailConfig_Server), TextCase::Lower, 13, true, false};
    case kTagLogin:
        return TextField{tag, std::string(keys::kSetting_EmailConfig_Login), TextCase::Lower, 13, true, false};
    case kTagPassword:
        // The one text kept as typed: a password with its case changed is another password.
        return TextField{tag, std::string(keys::kSetting_EmailConfig_Password), TextCase::AsTyped, 13, true, false};
    case kTagFrom:
        return TextField{tag, std::string(keys::kSetting_EmailConfig_From), TextCase::Lower, 13, true, false};
    case kTagSupportEmail:
        return TextField{tag, "kSettingName_SupportEmailAddress", TextCase::Lower, 16, false, false};
    default:
        break;
    }
    auto r = recipientTag(tag);
    if (!r || r->control == RecipientControl::Button)
        return std::nullopt;
    if (r->control == RecipientControl::Address)
        return TextField{tag, recipientAddressKey(r->number), TextCase::Lower, 14, false, true};
    return TextField{tag, recipientCodeKey(r->number), TextCase::Upper, 14, false, true};
}

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string applyCase(const std::string& text, TextCase textCase) {
    if (textCase == TextCase::AsTyped)
        return text;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    if (textCase == TextCase::Lower)
        u.toLower(icu::Locale::getRoot());
    else
        u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// ---- Check boxes ------------------------------------------------------------------------------

const std::vector<CheckBoxField>& checkBoxFields() {
    // The fourth value is the tag of a partner box: 1 and 2 name each other, as do 4 and 5, and 0
    // means none. Changing one of these tags means changing its partner's entry.
    static const std::vector<CheckBoxField> fields{
        {1, keys::kSetting_BeforeWhistleEnabled, 4, 2, {}},
        {2, keys::kSetting_BeforeTritoneWhistleEnabled, 4, 1, {}},
        {3, keys::kSetting_ReprimandEnabled, 4, 0, {}},
        {4, keys::kSetting_AfterWhistleEnabled, 4, 5, {}},
        {5, keys::kSetting_AfterTritoneWhistleEnabled, 4, 4, {}},
        {6, keys::kSetting_PraiseEnabled, 4, 0, {}},
        {7, keys::kSetting_boostVolumeOfReprimandAndPraiseCommands, 3, 0, {}},
        {8, keys::kSetting_colorAudioAnalysis, 5, 0, {}},
        {9, keys::kSetting_iCloudRemoteMonitoring, 12, 0, {12}},
        {10, keys::kSetting_kSettingName_iCloudRemoteMonitoringUsingCellularData, 12, 0, {}},
        {11, keys::kSetting_MyEmailServer, 13, 0, {13, 14}},
        {12, keys::kSetting_EmailConfig_IsSecure, 13, 0, {}},
        {13, keys::kSetting_EmailConfig_IsSSLValidated, 13, 0, {}},
        {14, keys::kSetting_EmailedAlerts, 14, 0, {14}},
        {15, keys::kSettingName_LocationMonitoring_Enabled, 8, 0, {8}},
    };
    return fields;
}

// Check boxes, numeric fields and mood fields number their tags separately: tag 1 is found in all
// three tables. The kind of control must be known before a lookup.
const CheckBoxField* checkBoxField(int tag) {
    for (const auto& f : checkBoxFields())
        if (f.tag == tag)
            return &f;
    return nullptr;
}

// The relay needs no test of the owner's server. emailedAlertsCaptionKey follows the same
// condition when alerts are off, so the two must change together.
bool emailAlertsMayBeEnabled(bool usesRelay, bool ownServerTested) {
    return usesRelay || ownServerTested;
}

// ---- Location ---------------------------------------------------------------------------------

LocationRowState locationRowState(bool servicesOn, session::LocationAuthorizationStatus status, bool storedOn) {
    using S = session::LocationAuthorizationStatus;
    LocationRowState r;
    if (!servicesOn) {
        r.textKey = "LOCATION_MONITORING_SERVICES_OFF";
        r.locked = true;
    } else if (status == S::NotDetermined) {
        // Not locked, so that a tick can lead to the request for authorisation that
        // locationTickAction answers with.
        r.textKey = "LOCATION_MONITORING_OFF";
        r.checked = storedOn;
    } else if (status == S::AuthorizedAlways) {
        r.textKey = storedOn ? "LOCATION_MONITORING_ON" : "LOCATION_MONITORING_OFF";
        r.checked = storedOn;
    } else if (status == S::AuthorizedWhenInUse) {
        r.textKey = "LOCATION_MONITORING_SERVICES_WHEN_IN_USE";
        r.locked = true;
        r.askAgainForAlways = true;
    } else {
        r.textKey = "LOCATION_MONITORING_DENIED_FOR_APP";
        r.locked = true;
    }
    // A locked row cannot have monitoring on, so a stored value that is still on is to be cleared.
    // The function only reports this; storing is left to the caller.
    r.turnStoredValueOff = r.locked && storedOn;
    return r;
}

LocationTickAction locationTickAction(bool servicesOn, session::LocationAuthorizationStatus status) {
    using S = session::LocationAuthorizationStatus;
    if (servicesOn && status == S::AuthorizedAlways)
        return LocationTickAction::Store;
    // An undecided status asks even with services off. Any decided one, AuthorizedAlways included,
    // is refused while they are off.
    if (status == S::NotDetermined || (servicesOn && status == S::AuthorizedWhenInUse))
        return LocationTickAction::RequestAuthorisation;
    return LocationTickAction::Refuse;
}

// Picks the globe showing the user's side of the earth: an offset of 9 gives Asia and Australia,
// 5.5 and 0 give Europe and Africa, -5 the Americas.
std::string lockedLocationMark(double hoursFromGMT) {
    if (hoursFromGMT >= 6.0)
        return "\U0001F510 \U0001F30F";
    if (hoursFromGMT >= -1.5)
        return "\U0001F510 \U0001F30D";
    return "\U0001F510 \U0001F30E";
}

// ---- Whistles ---------------------------------------------------------------------------------

std::int64_t whistleMaximumFrequency(double outputSampleRate) {
    // Strictly below 0.45 of the rate; never above the 25,000 Hz the field was made for.
    const double below = std::ceil(0.45 * outputSampleRate) - 1.0;
    // At 44100 the limit is 19845 - 1 = 19844; at 22050 it is ceil(9922.5) - 1 = 9922; at 96000
    // the cap of 25,000 wins. Taking ceil minus 1 rather than floor keeps the result below a
    // product that is itself whole.
    return static_cast<std::int64_t>(std::min(25000.0, below));
}

// The tens digit is the row, 0 for the single whistle and 1 to 3 for the tones of the tri-tone
// one; the units digit is the quantity. Tag 20 has no quantity and is refused.
std::optional<WhistleQuantity> whistleQuantity(int tag) {
    const int row = tag / 10, unit = tag % 10;
    if (tag < 0 || row > 3 || unit < 1 || unit > 3)
        return std::nullopt;
    return static_cast<WhistleQuantity>(unit);
}

// Tag 3 gives WhistleVolume and tag 23 triWhistleVolume2. Units start at 1, so index 0 of both
// arrays is a filler.
std::string whistleKey(int tag) {
    auto q = whistleQuantity(tag);
    if (!q)
        return {};
    const int row = tag / 10;
    static const char* single[] = {"", "WhistleFrequency", "WhistleDuration", "WhistleVolume"};
    static const char* tri[] = {"", "triWhistleFrequency", "triWhistleDuration", "triWhistleVolume"};
    const int unit = static_cast<int>(*q);
    if (row == 0)
        return single[unit];
    return std::string(tri[unit]) + std::to_string(row);
}

WhistleEdit checkWhistleField(int tag, const std::string& text, const std::string& original,
                              const std::string& locale, double outputSampleRate) {
    namespace N = frame::NSStringNumber;
    WhistleEdit e;
    e.text = text;
    // The range below is looked up with the quantity as a tag of row 0, so the three tones share
    // the single whistle's ranges. A tag without a quantity is handled as a volume.
    const auto q = whistleQuantity(tag).value_or(WhistleQuantity::Volume);
    // The range every reader of the store brings the value into (frame::StoredNumbers).
    const frame::StoredNumbers::Setting& range = *frame::StoredNumbers::setting(whistleKey(static_cast<int>(q)));
    // A number beyond the range becomes its nearest bound, shown in the field: what the owner
    // sees there is the answer, and the value the whistle plays.
    auto clampTo = [&](double bound, std::string shown) {
        e.number = bound;
        e.text = std::move(shown);
        e.clamped = true;
        return e;
    };
    if (q == WhistleQuantity::Frequency) {
        auto v = N::getIntegerForCurrentLocale(text, locale);
        // Unreadable text puts back the original, which then goes through the same limits, so a
        // result can be both restored and clamped. If neither can be read, the number starts from
        // the minimum.
        if (!v) {
            e.restored = true;
            e.text = original;
            v = N::getIntegerForCurrentLocale(original, locale);
        }
        const std::int64_t maxF = whistleMaximumFrequency(outputSampleRate);
        const std::int64_t f = v.value_or(kWhistleMinimumFrequency);
        if (f < kWhistleMinimumFrequency)
            return clampTo(static_cast<double>(kWhistleMinimumFrequency), std::to_string(kWhistleMinimumFrequency));
        if (f > maxF)
            return clampTo(static_cast<double>(maxF), std::to_string(maxF));
        e.number = static_cast<double>(f);
        return e;
    }
    auto v = N::getDecimalNumberForCurrentLocale(text, locale);
    // Infinity is turned away here with unreadable text; otherwise it would count as a number
    // typed too high.
    if (!v || !std::isfinite(*v)) {
        e.restored = true;
        e.text = original;
        v = N::getDecimalNumberForCurrentLocale(original, locale);
        if (!v || !std::isfinite(*v))
            v = range.orElse;
    }
    const double x = *v;
    // A duration must be above 0: 0 or less becomes the shortest the store's readers give, 0.1
    // (a shorter one typed, such as 0.05, is kept). A volume below 0.1 becomes 0.1.
    if (range.minimumIncluded ? x < range.minimum : x <= range.minimum) {
        // An excluded minimum cannot be the answer itself, so orElse takes its place.
        const double lowest = range.minimumIncluded ? range.minimum : range.orElse;
        return clampTo(lowest, formatNumber(lowest, -1, locale));
    }
    if (x > range.maximum)
        return clampTo(range.maximum, formatNumber(range.maximum, -1, locale));
    e.number = x;
    return e;
}

// ---- Mood frequencies -------------------------------------------------------------------------

const std::array<MoodField, 5>& moodFields() {
    static const std::array<MoodField, 5> fields{{
        {1, keys::kSetting_FrequencyDogDisturbed, "DOG_DISTURBED_LEGEND"},
        {2, keys::kSetting_FrequencyDogPlaying, "DOG_PLAYING_LEGEND"},
        {3, keys::kSetting_FrequencyDogIsolated, "DOG_ISOLATED_LEGEND"},
        {4, keys::kSetting_FrequencyDogAnxious, "DOG_ANXIOUS_LEGEND"},
        {5, keys::kSetting_FrequencyDogDistressed, "DOG_DISTRESSED_LEGEND"},
    }};
    return fields;
}

const MoodField* moodField(int tag) {
    for (const auto& m : moodFields())
        if (m.tag == tag)
            return &m;
    return nullptr;
}

NumericEdit checkMoodFrequency(const std::string& text, double minimum, double maximum) {
    // Plain integer reading: leading spaces, a sign and digits; anything else reads as 0.
    const std::string t = trimSpacesAndTabs(text);
    char* end = nullptr;
    // Reading stops at the first character that is no digit, so 440Hz is 440 and 12.7 is 12. A
    // number too long for the type comes back as the type's largest or smallest value, which the
    // range test then judges.
    long long v = std::strtoll(t.c_str(), &end, 10);
    const bool isNumber = end != t.c_str();
    if (!isNumber)
        v = 0;
    NumericEdit edit;
    const double d = static_cast<double>(v);
    if (d >= minimum && d <= maximum) {
        edit.accepted = true;
        edit.value = d;
        return edit;
    }
    // Text without a number was tested as 0; here it gets its own reason instead of being called
    // too low.
    if (!isNumber) {
        edit.reason = NumericRefusal::NotANumber;
        edit.refusal = "not a number";
    } else if (d < minimum) {
        edit.reason = NumericRefusal::BelowMinimum;
        edit.refusal = "below the minimum";
        // Rounded up, as the maximum is rounded down, so that the limit named is a whole number
        // inside the range: 100.5 becomes 101.
        edit.limit = std::ceil(minimum);
    } else {
        edit.reason = NumericRefusal::AboveMaximum;
        edit.refusal = "above the maximum";
        edit.limit = std::floor(maximum);
    }
    return edit;
}

std::optional<std::int64_t> parseMoodFrequency(const std::string& text, double minimum, double maximum) {
    const NumericEdit edit = checkMoodFrequency(text, minimum, maximum);
    if (!edit.accepted)
        return std::nullopt;
    return static_cast<std::int64_t>(edit.value);
}

std::int64_t clampStoredMoodFrequency(std::int64_t stored, double minimum, double maximum) {
    // One setting's rule serves every mood frequency; the caller's bounds are passed along with
    // it.
    const auto& disturbed = *frame::StoredNumbers::setting(keys::kSetting_FrequencyDogDisturbed);
    return static_cast<std::int64_t>(
        frame::StoredNumbers::sanitise(disturbed, static_cast<double>(stored), minimum, maximum));
}

std::optional<std::int64_t> moodDragStep(std::int64_t current, double stepPoints, double minimum, double maximum) {
    // The bounds are rounded inward: 100.5 to 900.7 allows 101 to 900. From 895 a drag of 10.6
    // gives 905 and is held at 900; the next one upwards returns nothing. From 440 a drag of 0.6
    // returns nothing either, as the fraction is cut off.
    const auto lo = static_cast<std::int64_t>(std::ceil(minimum));
    const auto hi = static_cast<std::int64_t>(std::floor(maximum));
    std::int64_t candidate = static_cast<std::int64_t>(std::trunc(static_cast<double>(current) + stepPoints));
    if (candidate < lo) {
        if (current == lo)
            return std::nullopt;
        candidate = lo;
    } else if (candidate > hi) {
        if (current == hi)
            return std::nullopt;
        candidate = hi;
    }
    if (candidate == current)
        return std::nullopt;
    return candidate;
}

// The row has 70 % of the table's width for its origin, three boxes, two whistle captions, the
// reprimand label and two equal gaps. With origin 20, boxes of 30 + 2, captions of 50 and a label
// of 80, 296 is taken: a table of 600 leaves 124, and half of it, 62, is cut to 30; one of 500
// leaves 54 and a gap of 27.
double playbackOrderGroupGap(double tableWidth, double originX, double boxWidth, double boxAdjustment,
                             double widestWhistleCaption, double reprimandLabelWidth) {
    const double remaining =
        0.7 * tableWidth - originX - 3.0 * (boxWidth + boxAdjustment) - 2.0 * widestWhistleCaption - reprimandLabelWidth;
    return std::min(30.0, remaining / 2.0);
}

} // namespace settings
