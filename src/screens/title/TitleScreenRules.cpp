/*
 * Turns values handed in by the caller into answers for the caller to carry out: actions, plans,
 * texts, font sizes and positions. The route restore comes in two halves: a plan read from the
 * stored settings before the audio session is activated, then a verdict on the code that
 * activation gave. The arrangement functions build on one another, the bounded menu column on the
 * plain one and the label placement for several obstacles on that for one. Nothing is remembered
 * between calls except the flag in the bulletin gate, which is set once and stays set.
 */
#include "screens/title/TitleScreenRules.h"

#include "audio/Novocaine/RozeAudioSession.h"

#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace screens {
namespace {

using namespace ::settings_keys;

std::string key(std::string_view k) {
    return std::string(k);
}

// An empty stored text counts as no choice, so a plan's port fields hold either a non-empty name
// or nullopt.
std::optional<std::string> routeText(const platform::UserDefaults& store, const char* k) {
    std::string v = store.stringForKey(k);
    if (v.empty())
        return std::nullopt;
    return v;
}

} // namespace

MonitorAction TitleScreenRules::monitorButton(bool monitoringScreenAlive, double batteryHours, double storageHours,
                                              const std::function<bool()>& restoreRoute) {
    if (monitoringScreenAlive)
        return MonitorAction::ReturnToLiveScreen;
    // The && chain stops at the first failure, so the route is left untouched unless both reserves
    // pass. The comparison is strict: exactly 12.0 hours of battery with 20 of storage leads to
    // the set-up screen. An empty `restoreRoute` does too.
    if (batteryHours > kHoursForImmediateStart && storageHours > kHoursForImmediateStart && restoreRoute &&
        restoreRoute())
        return MonitorAction::StartMonitoring;
    return MonitorAction::PresentSetup;
}

MonitorAction TitleScreenRules::monitorSettingsButton(bool monitoringScreenAlive) {
    return monitoringScreenAlive ? MonitorAction::ReturnToLiveScreen : MonitorAction::PresentSetup;
}

TitleScreenRules::RoutePlan TitleScreenRules::planRouteRestore(const platform::UserDefaults& store) {
    RoutePlan plan;
    plan.inputPort = routeText(store, "PreferredAudioInputPort");
    plan.inputDataSource = routeText(store, "PreferredAudioInputDataSource");
    plan.inputPolarPattern = routeText(store, "PreferredAudioInputPolarPattern");
    plan.outputPort = routeText(store, "PreferredAudioOutputPort");
    // One enabled switch among the five is enough. The flag matters twice: it turns the output on
    // here, and it makes judgeRouteRestore compare the volumes.
    for (auto k : {kSetting_BeforeWhistleEnabled, kSetting_BeforeTritoneWhistleEnabled, kSetting_ReprimandEnabled,
                   kSetting_AfterWhistleEnabled, kSetting_AfterTritoneWhistleEnabled})
        plan.correctionSoundEnabled = plan.correctionSoundEnabled || store.boolForKey(key(k));
    plan.bluetoothPreferred = store.boolForKey(key(kPreferBluetoothMonitoring));
    plan.outputEnabled = plan.bluetoothPreferred || plan.correctionSoundEnabled;
    // The two options exclude each other: with Bluetooth preferred the speaker default is not
    // requested, even when correction sounds are on.
    plan.categoryOptions = plan.bluetoothPreferred ? kOptionAllowBluetooth : kOptionDefaultToSpeaker;
    return plan;
}

TitleScreenRules::RouteVerdict TitleScreenRules::judgeRouteRestore(std::int64_t activation,
                                                                   bool correctionSoundEnabled, double storedVolume,
                                                                   double currentVolume) {
    if (activation == 2)
        return RouteVerdict::SetupAfterDeactivating;
    // Code 2 was handled above, so whatever is left besides 1, including codes not listed in the
    // header, counts as a failed activation.
    if (activation != 1)
        return RouteVerdict::SetupAsItIs;
    // The current volume must lie strictly above the stored one. With 0.5 stored, a current 0.5
    // leads to set-up and 0.6 starts. Without correction sounds neither volume is looked at.
    if (!correctionSoundEnabled || currentVolume > storedVolume)
        return RouteVerdict::Start;
    return RouteVerdict::SetupAfterDeactivating;
}

// Searches the error for the wording that the audio session class itself defines. A refusal text
// built without that constant would not be recognised here.
bool TitleScreenRules::choiceNameIsShared(const std::string& error) {
    return error.find(audio::RozeAudioSession::kSharedNameWords) != std::string::npos;
}

std::string TitleScreenRules::monitoringVolumeKey(bool bluetoothSelected) {
    return bluetoothSelected ? key(kSetting_MonitoringOutputVolumeBluetooth) : key(kSetting_MonitoringOutputVolume);
}

TitleScreenRules::CompletionPlan TitleScreenRules::routeCompletion(Reporter reporter,
                                                                   const std::optional<std::string>& text,
                                                                   bool hasRecording, bool monitoringScreenAlive,
                                                                   bool fatalErrorPending) {
    CompletionPlan plan;
    // A text outranks the reporter: once one is present, the switch below is not reached,
    // whichever screen sent it.
    if (text) {
        plan.takeModelDelegate = !monitoringScreenAlive;
        if (*text == kStartMonitoring)
            plan.startMonitoring = !monitoringScreenAlive;
        else
            plan.stopSpinner = true; // also after "CONNECT REMOTE": nothing is pending any more
        return plan;
    }
    switch (reporter) {
    case Reporter::MonitorSetup:
        plan.takeModelDelegate = !monitoringScreenAlive;
        plan.stopSpinner = true;
        break;
    case Reporter::MonitorAndPlayback:
        plan.removal = Removal::Pop;
        // Taken without asking whether a monitoring screen is alive, unlike the other cases: here
        // the monitoring screen itself is the one being popped and dropped.
        plan.takeModelDelegate = true;
        plan.dropMonitoringScreen = true;
        plan.stopSpinner = true;
        plan.reportFatalError = fatalErrorPending;
        plan.checkOrientation = true;
        break;
    case Reporter::PickFileToPlay:
        plan.pushReplay = hasRecording && !monitoringScreenAlive;
        break;
    case Reporter::Settings:
        plan.takeModelDelegate = !monitoringScreenAlive;
        plan.refreshRemoteReviewButton = true;
        break;
    case Reporter::Other:
        break;
    }
    return plan;
}

bool TitleScreenRules::isRemoteMonitoringAvailable(bool iCloudEnabled, bool reachable, bool reachableViaWiFi,
                                                   bool cellularDataAllowed) {
    return iCloudEnabled && reachable && (reachableViaWiFi || cellularDataAllowed);
}

std::optional<TitleScreenRules::RemoteReviewEntry>
TitleScreenRules::remoteReviewEntry(const std::vector<std::string>& devices, const std::string& ownDeviceName,
                                    const std::function<bool(const std::string&)>& hasKey) {
    // The bracket belongs to the prefix so that a longer name is not taken for this device: with
    // own name "Pad", "Pad[1]" is skipped but "Pad2[1]" is not.
    const std::string own = ownDeviceName + "[";
    // Walks from the back because the newest entry stands last. For "A[1]", "B[2]", "A[3]" on
    // device A, "A[3]" is skipped and "B[2]" is returned.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
        if (it->empty() || it->rfind(own, 0) == 0)
            continue;
        RemoteReviewEntry entry;
        entry.entry = *it;
        // Without a bracket find gives npos, and substr then returns the whole entry as the name.
        entry.deviceName = it->substr(0, it->find('['));
        entry.ended = hasKey && hasKey(*it + "_END");
        return entry;
    }
    return std::nullopt;
}

std::string TitleScreenRules::remoteReviewButtonTitle(const std::string& deviceName) {
    return "\U0001F440 " + deviceName;
}

bool TitleScreenRules::opensInfoViewAutomatically(std::int64_t storedCount) {
    return storedCount == 4 || storedCount == 8;
}

std::string TitleScreenRules::getBuildMonth(const std::string& compilerDate) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = compilerDate.find(' ', start);
        // For the last piece `blank` is npos; the huge length is cut by substr to what remains.
        // Two blanks in a row yield an empty piece, so "Mar  8 2024" counts as four.
        pieces.push_back(compilerDate.substr(start, blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    if (pieces.size() == 3)
        return pieces[0] + " " + pieces[2] + " Release";
    return compilerDate;
}

// __DATE__ is fixed when this source file is compiled, so an incremental build that leaves it
// alone keeps the earlier month.
std::string TitleScreenRules::getBuildMonth() {
    return getBuildMonth(__DATE__);
}

// Tests for any difference, not for a newer version, so going back to an older one counts as well.
bool TitleScreenRules::usesPromotionalTitle(const std::string& storedVersion, const std::string& runningVersion) {
    return storedVersion != runningVersion;
}

double TitleScreenRules::shrinkFontToFit(double start, const std::function<bool(double size)>& tooWide) {
    // A start at or below the minimum is returned unchanged, without measuring, so the function
    // never enlarges a font.
    if (start <= kMinimumFontSize)
        return start;
    double size = start;
    while (size - 1.0 >= kMinimumFontSize && tooWide(size))
        size -= 1.0;
    return std::max(size, kMinimumFontSize);
}

TitleScreenRules::TextStack TitleScreenRules::stackTexts(
    const std::vector<double>& preferredYs, const std::function<double(std::size_t, double)>& heightAt, double top,
    double bottom, double gap, double minimumScale) {
    const std::size_t n = preferredYs.size();
    TextStack stack;
    stack.texts.resize(n);
    if (n == 0)
        return stack;
    std::vector<double> heights(n);
    // Tries the scales 1.0, 0.95, 0.90 and so on. The max makes the last try exactly
    // `minimumScale`, even between two steps: with 0.72 the tries end 0.75, 0.72.
    for (int twentieths = 20;; --twentieths) {
        const double scale = std::max(minimumScale, twentieths / 20.0);
        stack.scale = scale;
        double next = top;
        for (std::size_t i = 0; i < n; ++i) {
            heights[i] = heightAt(i, scale);
            // A text keeps its preferred y unless the one before reaches past it; then it slides
            // down to `next`.
            stack.texts[i] = {std::max(preferredYs[i], next), heights[i], false};
            next = stack.texts[i].y + heights[i] + gap;
        }
        // `next` already includes a gap after the last text, which must not count against the
        // column.
        if (next - gap <= bottom)
            return stack;
        // Packed from the top, ignoring the preferred places, they may still fit at this scale.
        double packed = top;
        for (std::size_t i = 0; i < n; ++i)
            packed += heights[i] + (i + 1 < n ? gap : 0.0);
        if (packed <= bottom) {
            double y = top;
            for (std::size_t i = 0; i < n; ++i) {
                stack.texts[i] = {y, heights[i], false};
                y += heights[i] + gap;
            }
            return stack;
        }
        if (scale <= minimumScale)
            break;
    }
    // Even the smallest does not fit: the short texts keep their height, the tall ones share the
    // rest equally and scroll.
    double room = std::max(0.0, bottom - top - gap * static_cast<double>(n - 1));
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return heights[a] < heights[b]; });
    std::vector<double> given(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = order[k];
        // Going from shortest to tallest, what a short text leaves unused passes to the taller
        // ones. Heights 20, 100 and 200 in a room of 200: the first gets 20 of its 66.7, then 180
        // is split into 90 and 90.
        const double share = room / static_cast<double>(n - k);
        given[i] = std::min(heights[i], share);
        room -= given[i];
    }
    double y = top;
    for (std::size_t i = 0; i < n; ++i) {
        // Placed in the original order, not the sorted one; a text given less than its height is
        // marked as scrolling.
        stack.texts[i] = {y, given[i], given[i] < heights[i]};
        y += given[i] + gap;
    }
    return stack;
}

int TitleScreenRules::monitorSettingsSpacings(bool landscape, bool tablet, double viewHeight, double spacing,
                                              double optionsButtonHeight) {
    if (landscape)
        return 1;
    if (tablet)
        return 7;
    const double step = spacing + optionsButtonHeight;
    // Written as a negation so that NaN is caught along with zero and negative steps, before the
    // division.
    if (!(step > 0.0))
        return 1;
    // A view 800 high with spacing 20 and a button of 60 gives 640 / 80 = 8 spacings. A very low
    // view still gets one.
    return std::max(1, static_cast<int>(std::round(0.8 * viewHeight / step)));
}

// From 100 with spacing 10, five heights of 40 and 7 settings spacings, the results are 100, 150,
// 200, 310 and 360: the jump after the third is 7 * 10 + 40.
std::vector<double> TitleScreenRules::menuButtonYs(double firstY, double spacing, const std::vector<double>& heights,
                                                   int settingsSpacings) {
    std::vector<double> ys;
    double y = firstY;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        ys.push_back(y);
        // The gap after the options button (the third) sets the last two apart.
        const double gaps = i == 2 ? settingsSpacings : 1;
        y += gaps * spacing + heights[i];
    }
    return ys;
}

std::vector<double> TitleScreenRules::menuButtonYsWithin(double firstY, double spacing,
                                                         const std::vector<double>& heights, int settingsSpacings,
                                                         double bottomLimit) {
    if (heights.empty())
        return {};
    auto bottom = [&](double y0, double gap) {
        const auto ys = menuButtonYs(y0, gap, heights, settingsSpacings);
        return ys.back() + heights.back();
    };
    if (bottom(firstY, spacing) <= bottomLimit)
        return menuButtonYs(firstY, spacing, heights, settingsSpacings);
    // The column's height grows linearly with the spacing: solve for the spacing that fits.
    const double gaps = static_cast<double>(heights.size() - 2 + std::max(1, settingsSpacings));
    const double fixed = bottom(firstY, 0.0);
    // From y 100 with five heights of 40 and 10 spacings, `fixed` is 300. A limit of 400 gives a
    // spacing of 10; a limit of 320 would give 2, which is raised to 4.
    double gap = std::max(kMinimumSpacing, std::min(spacing, (bottomLimit - fixed) / gaps));
    double y0 = firstY;
    const double over = bottom(y0, gap) - bottomLimit;
    // Needed when the minimum spacing is still too much: in the case of limit 320 the column ends
    // at 340, so it starts at 80 instead of 100.
    if (over > 0)
        y0 = std::max(0.0, y0 - over);
    return menuButtonYs(y0, gap, heights, settingsSpacings);
}

// Positions are fractions of the screen on a tablet, but of the first button's y on a phone: with
// the button at 300, the label stands at 150 in portrait and 75 in landscape. Rounding up keeps
// the computed values whole.
Rect TitleScreenRules::buildMonthFrame(bool tablet, bool landscape, Rect buttonFrame, Size screen) {
    Rect r;
    if (tablet) {
        r.x = std::ceil((landscape ? 0.32 : 0.23) * screen.width);
        r.y = std::ceil((landscape ? 0.85 : 0.87) * screen.height);
        r.width = std::ceil(0.45 * screen.width);
        r.height = std::ceil(buttonFrame.height * 1.2);
    } else {
        r.x = buttonFrame.x;
        r.y = std::ceil(buttonFrame.y * (landscape ? 0.25 : 0.5));
        r.width = std::ceil(0.35 * screen.width);
        r.height = buttonFrame.height;
    }
    return r;
}

Rect TitleScreenRules::keptClearOf(Rect label, Rect obstacle, Size view) {
    constexpr double gap = 6.0;
    // Edges that merely touch count as apart; the 6-point gap is applied only when the label has
    // to move.
    const bool apart = label.x + label.width <= obstacle.x || obstacle.x + obstacle.width <= label.x ||
                       label.y + label.height <= obstacle.y || obstacle.y + obstacle.height <= label.y;
    if (apart)
        return label;
    const double below = obstacle.y + obstacle.height + gap;
    if (below + label.height <= view.height) {
        label.y = below;
        return label;
    }
    const double above = obstacle.y - gap - label.height;
    if (above >= 0) {
        label.y = above;
        return label;
    }
    // The label keeps its place and loses width on the right, ending 6 points before the obstacle.
    // The width becomes 0 if it starts beyond that point.
    label.width = std::max(0.0, obstacle.x - gap - label.x);
    return label;
}

namespace {

// The exact opposite of the `apart` test above; both must treat touching edges alike, or the two
// placement functions would disagree.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

} // namespace

Rect TitleScreenRules::keptClearOfAll(Rect label, const std::vector<Rect>& obstacles, Size view) {
    constexpr double gap = 6.0;
    const auto clear = [&obstacles](const Rect& r) {
        return std::none_of(obstacles.begin(), obstacles.end(), [&r](const Rect& o) { return overlaps(r, o); });
    };
    if (clear(label))
        return label;
    std::optional<Rect> best;
    for (const Rect& o : obstacles)
        for (const double y : {o.y + o.height + gap, o.y - gap - label.height}) {
            Rect moved = label;
            moved.y = y;
            // A place beside one obstacle may hit another, so each candidate is checked against
            // the whole list.
            if (y < 0 || y + label.height > view.height || !clear(moved))
                continue;
            // Distance is vertical, since x never changes. A tie keeps the earlier candidate: the
            // earlier obstacle, and under before over.
            if (!best || std::fabs(y - label.y) < std::fabs(best->y - label.y))
                best = moved;
        }
    if (best)
        return *best;
    // Each result feeds the next call, so the order of the obstacles can affect the outcome.
    for (const Rect& o : obstacles)
        label = keptClearOf(label, o, view);
    return label;
}

Size TitleScreenRules::setupSheetSize(Size metricsSheet, Size window) {
    // A square window counts as wide. A 600 by 500 sheet in a 400 by 800 window becomes 376 by
    // 720.
    if (window.height <= window.width)
        return metricsSheet;
    return {std::min(metricsSheet.width, std::floor(0.94 * window.width)),
            std::max(metricsSheet.height, std::floor(0.9 * window.height))};
}

// The flag is set before the caller does anything with the bulletin, so a failed attempt still
// uses up the one chance.
bool BulletinGate::claim() {
    if (claimed_)
        return false;
    claimed_ = true;
    return true;
}

BulletinGate& BulletinGate::processWide() {
    // Created on the first call and kept until the program ends; separately constructed gates have
    // their own flag.
    static BulletinGate gate;
    return gate;
}

} // namespace screens
