#pragma once
// The title screen's decisions, apart from its widgets: what the monitor buttons do, how the
// saved audio route is judged, where a finished screen's report leads, whether the
// remote-review button is wanted, when the information view opens by itself, the build-month
// text and the arithmetic of the arrangement. Plain functions of plain values, so that each is
// tested by a table of cases; MainViewController turns their answers into screens and widgets.
//
// Threads: any (no shared state), except BulletinGate::processWide (main thread).

#include "platform/ui/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace screens {

using platform::ui::Rect;
using platform::ui::Size;

// ---- The monitor buttons ---------------------------------------------------------------------

enum class MonitorAction {
    ReturnToLiveScreen, // a monitoring screen still lives: show it again, start nothing
    StartMonitoring,    // push a new monitoring screen in monitor mode
    PresentSetup,       // present the set-up screen
};

struct TitleScreenRules {
    // More than this many hours of battery and of storage let monitoring start at once.
    static constexpr double kHoursForImmediateStart = 12.0;

    // The monitor button. `restoreRoute` is asked only when battery and storage both pass
    // (it activates the audio session, so the order matters).
    static MonitorAction monitorButton(bool monitoringScreenAlive, double batteryHours, double storageHours,
                                       const std::function<bool()>& restoreRoute);
    // The monitor-settings button. Its set-up screen deactivates the audio session when it
    // closes, which would silence a live session: with a monitoring screen alive, go back to it.
    static MonitorAction monitorSettingsButton(bool monitoringScreenAlive);

    // ---- Restoring the saved audio route ----------------------------------------------------
    struct RoutePlan {
        bool correctionSoundEnabled = false;
        bool bluetoothPreferred = false;
        bool outputEnabled = false;
        std::uint64_t categoryOptions = 0; // 4 allow Bluetooth, 8 default to speaker
        std::optional<std::string> inputPort, inputDataSource, inputPolarPattern, outputPort;
    };
    static constexpr std::uint64_t kOptionAllowBluetooth = 4;
    static constexpr std::uint64_t kOptionDefaultToSpeaker = 8;
    // The settings' route and correction switches.
    static RoutePlan planRouteRestore(const platform::UserDefaults& store);

    enum class RouteVerdict {
        Start,                  // monitoring can start at once
        SetupAfterDeactivating, // the route or the volume is not right: deactivate, then set-up
        SetupAsItIs,            // the activation failed: set-up, session left as it is
    };
    // `activation`: 1 active, 2 the saved route could not be set, 0 failed. The volumes are
    // read only when a correction sound will be played.
    static RouteVerdict judgeRouteRestore(std::int64_t activation, bool correctionSoundEnabled, double storedVolume,
                                          double currentVolume);
    // The key of the learned monitoring volume for the route the activation chose.
    static std::string monitoringVolumeKey(bool bluetoothSelected);
    // Whether the audio session's refusal `error` says the stored microphone's name fits
    // several microphones (the owner must choose again, and is told why).
    static bool choiceNameIsShared(const std::string& error);

    // ---- A finished screen's report -----------------------------------------------------------
    enum class Reporter {
        MonitorSetup,
        MonitorAndPlayback,
        PickFileToPlay,
        Settings,
        Other, // support screen, viewer, bulletin, a placeholder
    };
    enum class Removal { Dismiss, Pop };
    struct CompletionPlan {
        Removal removal = Removal::Dismiss;
        bool takeModelDelegate = false; // make the title screen the session model's delegate
        bool startMonitoring = false;
        bool pushReplay = false;
        bool stopSpinner = false;
        bool dropMonitoringScreen = false;
        bool reportFatalError = false; // hand the kept fatal message to the restart alert
        bool checkOrientation = false;
        bool refreshRemoteReviewButton = false;
        bool showBulletin = true; // every report ends with the pending bulletin
    };
    static constexpr const char* kStartMonitoring = "START MONITORING";
    static constexpr const char* kConnectRemote = "CONNECT REMOTE";
    // `text`: the information object when it is a text; `hasRecording`: it is a recording to
    // replay. While a monitoring screen lives it owns the session model's delegate, so a report
    // of another screen leaves it there.
    static CompletionPlan routeCompletion(Reporter reporter, const std::optional<std::string>& text,
                                          bool hasRecording, bool monitoringScreenAlive, bool fatalErrorPending);

    // ---- The remote-review button -------------------------------------------------------------
    static bool isRemoteMonitoringAvailable(bool iCloudEnabled, bool reachable, bool reachableViaWiFi,
                                            bool cellularDataAllowed);
    struct RemoteReviewEntry {
        std::string deviceName; // the other device's name (the entry before its first "[")
        std::string entry;      // the whole entry, "name[n]"
        bool ended = false;     // "<entry>_END" is in the key-value store
    };
    // The newest entry of another device in "CURRENT_MONITORING_DEVICES"; nullopt when there is
    // none (the button goes).
    static std::optional<RemoteReviewEntry> remoteReviewEntry(const std::vector<std::string>& devices,
                                                              const std::string& ownDeviceName,
                                                              const std::function<bool(const std::string&)>& hasKey);
    static std::string remoteReviewButtonTitle(const std::string& deviceName);

    // ---- The information view and the title ------------------------------------------------------
    // The stored count of first appearances before this one: the view opens by itself at the
    // fifth and the ninth start.
    static bool opensInfoViewAutomatically(std::int64_t storedCount);
    // "Mar 2024 Release" from the compiler's "Mar 18 2024"; a date that does not split into
    // three pieces (a one-digit day is padded with a blank) is shown as it is.
    static std::string getBuildMonth(const std::string& compilerDate);
    static std::string getBuildMonth();
    // The promotional title shows once per version: when the stored version differs.
    static bool usesPromotionalTitle(const std::string& storedVersion, const std::string& runningVersion);

    // ---- Arrangement arithmetic -------------------------------------------------------------------
    // Fonts shrink one point at a time while a text is too wide, never below this size.
    static constexpr double kMinimumFontSize = 6.0;
    // The largest size from `start` down (one point at a time, not below kMinimumFontSize) for
    // which `tooWide(size)` is false; kMinimumFontSize when none is.
    static double shrinkFontToFit(double start, const std::function<bool(double size)>& tooWide);
    // How many button spacings part the monitor-settings button from the options button: one in
    // landscape; seven in portrait on a tablet; on a phone in portrait as many as fill 0.8 of
    // the height (rounded, halves away from zero).
    static int monitorSettingsSpacings(bool landscape, bool tablet, double viewHeight, double spacing,
                                       double optionsButtonHeight);
    // The five menu buttons' y, top to bottom, from the first button's y, the spacing, the
    // buttons' heights and the spacings before the monitor-settings button.
    static std::vector<double> menuButtonYs(double firstY, double spacing, const std::vector<double>& heights,
                                            int settingsSpacings);
    // The same column kept inside a view whose usable bottom is `bottomLimit`: the spacings
    // shrink (not below kMinimumSpacing) and then the column moves up (not above 0).
    static constexpr double kMinimumSpacing = 4.0;
    static std::vector<double> menuButtonYsWithin(double firstY, double spacing, const std::vector<double>& heights,
                                                  int settingsSpacings, double bottomLimit);
    // The build-month label: under the title on a phone, low and centred on a tablet. Its height
    // is the button height (on a tablet 1.2 times it, computed afresh: it does not grow).
    static Rect buildMonthFrame(bool tablet, bool landscape, Rect buttonFrame, Size screen);
    // A label kept off a part of the picture (the dog) in a view of `view`'s size: moved under
    // it when there is room, else over it, else cut short at its left; unchanged when apart.
    static Rect keptClearOf(Rect label, Rect obstacle, Size view);
    // The same for several parts of the view (the dog, the remote-review button): of the places
    // just under and just over each of them, the nearest that lies in the view clear of all;
    // when there is none, cut short by each in turn as above. Unchanged when apart from all.
    static Rect keptClearOfAll(Rect label, const std::vector<Rect>& obstacles, Size view);
    // Texts stacked in a column between `top` and `bottom`, in order, `gap` apart: each as tall
    // as its text at a scale of its font (`heightAt(i, scale)`), at its preferred y where that
    // is free. The scale shrinks (in twentieths, not below `minimumScale`) until they fit whole;
    // when even the smallest does not fit, they are packed from `top` and the tallest share the
    // room left and scroll. No text ever lies under another or outside the column.
    struct StackedText {
        double y = 0, height = 0;
        bool scrolls = false; // cut: the rest of its text is reached by scrolling it
    };
    struct TextStack {
        double scale = 1.0;
        std::vector<StackedText> texts;
    };
    static TextStack stackTexts(const std::vector<double>& preferredYs,
                                const std::function<double(std::size_t index, double scale)>& heightAt, double top,
                                double bottom, double gap, double minimumScale);
    // The set-up sheet's size in a window: the metrics' size, but in a window taller than wide
    // (where the sheet's sections stack in one column) nearly the window's height, so that the
    // start button is not a long scroll below a short sheet.
    static Size setupSheetSize(Size metricsSheet, Size window);
};

// A pending bulletin is shown at most once per run, even when it could not be read.
class BulletinGate {
public:
    // True the first time only.
    bool claim();
    bool claimed() const { return claimed_; }
    // The program's gate.
    static BulletinGate& processWide();

private:
    bool claimed_ = false;
};

} // namespace screens
