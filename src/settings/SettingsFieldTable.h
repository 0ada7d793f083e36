#pragma once
// The settings screen's rules, without widgets: the section table, the tags of every editable
// control and the key each one edits, how a typed text becomes a stored value (parsing in the
// owner's locale, case rules, the range each key allows), the whistle clamps, the mood
// frequencies and their drag, the location row's decision table and the few pieces of layout
// arithmetic the rows share. The screen (SettingsViewController) binds its controls through
// these; the tests read them as tables.
//
// Any thread (pure functions over their arguments), but only the main thread uses them.

#include "platform/ui/Geometry.h"
#include "session/LocationProviderDelegate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// ---- Sections -------------------------------------------------------------------------------
enum SettingsSection : int {
    kSectionRecordedCommands = 0,
    kSectionWhistle = 1,
    kSectionTritoneWhistle = 2,
    kSectionBoostRecordedCommands = 3,
    kSectionPlaybackOrder = 4,
    kSectionColorAudioAnalysis = 5,
    kSectionMoodFrequencies = 6,
    kSectionCorrectionTiming = 7,
    kSectionLocationMonitoring = 8,
    kSectionEmailScreenCapture = 9,
    kSectionExportUnprotected = 10,
    kSectionExportProtected = 11,
    kSectionRemoteMonitoring = 12,
    kSectionUseMyEmailServer = 13,
    kSectionEmailAlerts = 14,
    kSectionEmailPrivacy = 15,
    kSectionSupportEmail = 16,
};
inline constexpr int kNumberOfSections = 17;

struct SectionInfo {
    int section;
    std::string_view headerKey;
    std::string_view table; // "Localizable" or "Tessivon"
};
const std::array<SectionInfo, kNumberOfSections>& sectionTable();

// The height of a section's header from its measured title label; no title: 0. The first
// section leaves room above its label (more when the table has no header view of its own);
// the others tuck under the previous row's footer.
double headerHeightForSection(int section, std::optional<double> titleLabelHeight, bool tableHasHeaderView);
inline constexpr double kSectionFooterHeight = 15.0;

// The screen size to compute the layout metrics for, so that the settings table they give is
// as wide as the screen's own view less a margin on each side, and the settings frame as high
// as the view. On a tablet the settings frame is a part of the screen (the form sheet the
// screen is shown in): laying out for the view's own size would leave the table that part of
// the view. On a phone the table would run from edge to edge. `framesFor` computes the
// metrics for a screen size and gives the two measures; both grow in proportion to the screen
// for a given kind of device. The layout is a landscape one: a portrait view is laid out as a
// landscape screen as wide as itself (its height taken from the width), and the result is
// never taller than it is wide.
struct SettingsFrames {
    double tableWidth = 0;
    double viewHeight = 0;
};
inline constexpr double kTableSideMargin = 10.0;
// The rows' controls keep at least this much room from the row's sides; where the metrics put
// them nearer (a phone's margin is its safe-area inset, none on a desktop) the row's content is
// inset by the difference.
inline constexpr double kMinimumRowMargin = 10.0;
inline double rowContentInset(double metricsRowMargin) {
    return std::max(0.0, kMinimumRowMargin - metricsRowMargin);
}
platform::ui::Size screenSizeForSettingsView(platform::ui::Size view,
                                             const std::function<SettingsFrames(platform::ui::Size)>& framesFor,
                                             double minimumShortSide);

// ---- Content height ---------------------------------------------------------------------------
// A view's frame and its subviews, in order: what the row height is measured from.
struct ViewBox {
    platform::ui::Rect frame;
    std::vector<ViewBox> subviews;
};
// The lowest bottom edge among the subviews (and theirs, offset by their parents' y), from
// origin y0; 0 for a view without subviews, never below 0.
double contentHeight(const ViewBox& view, double y0 = 0.0);

// ---- Numeric fields ---------------------------------------------------------------------------
enum class NumberKind { Integer, Float };
struct NumericField {
    int tag;
    std::string_view key;
    NumberKind kind;
    int decimals; // shown with this many fraction digits
    int section;
    double minimum;
    bool minimumIncluded; // false: the value must be above the minimum
    double maximum;       // included; a larger value is refused like one below the minimum
};
const std::vector<NumericField>& numericFields();
const NumericField* numericField(int tag);

// What an edited numeric field stores and shows.
enum class NumericRefusal { None, NotANumber, BelowMinimum, NotAboveMinimum, AboveMaximum };
struct NumericEdit {
    bool accepted = false;
    double value = 0.0;  // the value to store (an Integer field: already truncated)
    std::string refusal; // why a text was refused (for the log), empty when accepted
    NumericRefusal reason = NumericRefusal::None;
    double limit = 0.0; // the bound a number beyond the range was refused for
};
// Reads `text` in `locale` (empty: the owner's): a number that fills the whole text and lies in
// the key's range is accepted; anything else is refused and the stored value stays.
NumericEdit parseNumericField(const NumericField& field, const std::string& text, const std::string& locale = "");
// What the owner is told when a number is refused for lying beyond the key's range: the
// localisation key of the message ("%@" for the typed text, the limit and the value kept), or
// nullptr when the refusal says nothing (a text that is not a number reverts silently).
const char* refusalMessageKey(NumericRefusal reason);
// The value as a field shows it, in `locale`, with `decimals` fraction digits (negative: the
// decimal style, up to three), no grouping.
std::string formatNumber(double value, int decimals, const std::string& locale = "");
// A value read from the store (which may be damaged) brought into the field's range, as every
// reader of the store brings it (frame::StoredNumbers): above the range it reads as the
// maximum; below it, or not a number, as the smallest value the key allows.
double clampStoredNumber(const NumericField& field, double stored);
// The field's stored value as the rules read it: finite and in range.
double storedNumber(const NumericField& field);

// ---- Text fields ------------------------------------------------------------------------------
enum class TextCase { Lower, Upper, AsTyped };
struct TextField {
    int tag;
    std::string key;
    TextCase textCase;
    int section;
    bool clearsTestedState; // a change of the owner's server must be tested again
    bool isRecipient;       // recipient rows: the alerts row is rebuilt after the edit
};
inline constexpr int kTagServer = 10, kTagLogin = 11, kTagPassword = 12, kTagFrom = 13, kTagSupportEmail = 18;
inline constexpr int kFirstRecipientTag = 30;
inline constexpr int kMaximumRecipients = 10;
// The field of a text tag, including the recipient address and code tags; nullopt for a
// recipient button tag or an unknown tag.
std::optional<TextField> textField(int tag);
// Recipient N (1 to 10) of a recipient tag, and which of its three controls the tag is.
enum class RecipientControl { Address = 0, Code = 1, Button = 2 };
struct RecipientTag {
    int number;
    RecipientControl control;
};
std::optional<RecipientTag> recipientTag(int tag);
int recipientStartTag(int rowIndex); // 30 + 3 x rowIndex
std::string recipientAddressKey(int number);
std::string recipientCodeKey(int number);
std::string trimSpacesAndTabs(const std::string& text);
std::string applyCase(const std::string& text, TextCase textCase);

// ---- Check boxes ------------------------------------------------------------------------------
struct CheckBoxField {
    int tag;
    std::string_view key;
    int section;
    int exclusiveWith;             // the other box of an exclusive pair, or 0
    std::vector<int> rebuilds;     // sections whose rows are rebuilt after a change
};
const std::vector<CheckBoxField>& checkBoxFields();
const CheckBoxField* checkBoxField(int tag);
// The e-mail alerts box may be ticked only when alerts have a way out: the relay, or the owner's
// server after a successful test.
bool emailAlertsMayBeEnabled(bool usesRelay, bool ownServerTested);

// ---- Location ---------------------------------------------------------------------------------
struct LocationRowState {
    std::string_view textKey; // "Localizable"
    bool locked = false;
    bool checked = false;
    bool turnStoredValueOff = false; // location cannot be used: a stored yes becomes no
    bool askAgainForAlways = false;  // when-in-use: ask the existing manager again
};
LocationRowState locationRowState(bool servicesOn, session::LocationAuthorizationStatus status, bool storedOn);
// What ticking the location box does.
enum class LocationTickAction { Store, RequestAuthorisation, Refuse };
LocationTickAction locationTickAction(bool servicesOn, session::LocationAuthorizationStatus status);
// The locked row's mark: a padlock and the globe that faces the owner's time zone.
std::string lockedLocationMark(double hoursFromGMT);

// ---- Whistles ---------------------------------------------------------------------------------
enum class WhistleQuantity { Frequency = 1, Duration = 2, Volume = 3 };
// The output rate the whistles are played at; frequencies stay below 0.45 of it so that none
// folds back to another pitch.
inline constexpr double kWhistleOutputSampleRate = 48000.0;
inline constexpr std::int64_t kWhistleMinimumFrequency = 100;
std::int64_t whistleMaximumFrequency(double outputSampleRate = kWhistleOutputSampleRate);
// The settings key of a whistle field's tag (1-3, 11-13, 21-23, 31-33); empty for others.
std::string whistleKey(int tag);
std::optional<WhistleQuantity> whistleQuantity(int tag);

struct WhistleEdit {
    std::string text;    // what the field shows afterwards
    double number = 0.0; // what is stored (a frequency: whole hertz)
    bool restored = false; // the typed text was not a number: the text from before is back
    bool clamped = false;  // the number lay beyond the range: its nearest bound is shown and stored
};
// Checks a whistle field's text against its range and gives the text to show and the value to
// store: a number beyond the range is replaced by its nearest bound, without a word. `original`
// is the text the field had when editing began.
WhistleEdit checkWhistleField(int tag, const std::string& text, const std::string& original,
                              const std::string& locale = "", double outputSampleRate = kWhistleOutputSampleRate);

// ---- Mood frequencies -------------------------------------------------------------------------
struct MoodField {
    int tag;
    std::string_view key;
    std::string_view legendKey; // "Localizable"
};
const std::array<MoodField, 5>& moodFields();
const MoodField* moodField(int tag);
// A typed mood frequency, read as a plain integer (not a number: 0); accepted within the range.
std::optional<std::int64_t> parseMoodFrequency(const std::string& text, double minimum, double maximum);
// As above, saying why a number was refused: beyond which bound of the range. A text that is not
// a number is refused with no bound to tell (NotANumber).
NumericEdit checkMoodFrequency(const std::string& text, double minimum, double maximum);
// A mood frequency read from the store (which may be damaged) brought into the range.
std::int64_t clampStoredMoodFrequency(std::int64_t stored, double minimum, double maximum);
// One drag event: `current` moved by `stepPoints` (1 Hz per point, truncated toward zero),
// stopping at the bounds. The new value, or nullopt when nothing changes.
std::optional<std::int64_t> moodDragStep(std::int64_t current, double stepPoints, double minimum, double maximum);

// ---- Layout arithmetic ------------------------------------------------------------------------
// The gap between the groups of the playback-order row: half of what 0.7 of the table width
// leaves after the origin, three boxes with their adjustment, two whistle captions and the
// reprimand label; at most 30 (it may be negative when the items do not fit).
double playbackOrderGroupGap(double tableWidth, double originX, double boxWidth, double boxAdjustment,
                             double widestWhistleCaption, double reprimandLabelWidth);

} // namespace settings
