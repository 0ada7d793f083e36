/*
 * Fills one shared object with the sizes, fonts and colours that the screens read. The constructor
 * runs the dimensions for the screen's bounds and then the colours; a later change of size needs
 * only initDimensions. That method first gathers its inputs in p_ and the global frames, then runs
 * one step per group of screens. Results are overwritten in place without a lock, so values copied
 * out earlier are stale after a recomputation. Text measuring stands apart and goes through a
 * replaceable function.
 */
#include "interface/Metrics.h"

#include "frame/Common.h"
#include "interface/MetricsRounding.h"
#include "platform/Log.h"
#include "platform/ui/Images.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QObject>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace interface {
namespace {

using platform::ui::Screen;
using platform::ui::ScreenDescription;

// A local static exists from its first use, even if that comes during static initialisation. An
// empty function in it stands for the default measurer.
Metrics::TextMeasurer& measurerSlot() {
    static Metrics::TextMeasurer m;
    return m;
}

Size defaultMeasure(const QString& text, const QFont& font, Size box, bool wordWrap) {
    if (text.isEmpty())
        return {};
    // An unbounded side becomes a very large number, because the font metrics need a real
    // rectangle to lay the text out in.
    double w = box.width > 0 ? box.width : 1.0e7;
    double h = box.height > 0 ? box.height : 1.0e7;
    if (!QGuiApplication::instance()) {
        // Without the toolkit's fonts a text is taken as one line of half-em characters.
        double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
        // Ten characters at size 20 give 100 by 24. In a box 60 wide the width is cut to 60 but
        // the height stays 24, as wrapping is not modelled here.
        return {std::min(w, text.size() * size * 0.5), size * 1.2};
    }
    QFontMetricsF fm(font);
    int flags = wordWrap ? Qt::TextWordWrap : 0;
    QRectF r = fm.boundingRect(QRectF(0, 0, w, h), flags, text);
    return {r.width(), r.height()};
}

// The order is top, left, bottom, right, matching the TLBR label in the log line of
// initDimensions.
std::string insetsText(const platform::ui::EdgeInsets& i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{%g, %g, %g, %g}", i.top, i.left, i.bottom, i.right);
    return buf;
}

} // namespace

void Metrics::setTextMeasurer(TextMeasurer measurer) {
    measurerSlot() = std::move(measurer);
}

Size Metrics::measureText(const QString& text, const QFont& font, Size box, bool wordWrap) {
    auto& m = measurerSlot();
    return m ? m(text, font, box, wordWrap) : defaultMeasure(text, font, box, wordWrap);
}

Metrics& Metrics::sharedInstance() {
    // Made on first use and kept for the whole run; a static local is made once however
    // many threads ask first.
    static Metrics* instance = new Metrics;
    // The object is never deleted, so references to it stay valid even while statics are destroyed
    // at exit.
    return *instance;
}

Metrics::Metrics() {
    initDimensions(Screen::current().bounds, false, nullptr);
    initColors();
}

// initDimensions sets the flag back to false, so a caller that allows portrait must do so again
// after a recomputation.
unsigned Metrics::supportedOrientations() const {
    return allowPortraitRotation ? platform::ui::kMaskLandscape | platform::ui::kMaskPortrait
                                 : platform::ui::kMaskLandscape;
}

// The second parameter is unnamed and has no effect: the insets are read afresh from the screen on
// each call.
bool Metrics::initDimensions(Size size, bool, const QObject* sender) {
    ScreenDescription screen = Screen::current();
    // The reset matters because the insets below are written only in some cases; without it a left
    // inset from an earlier orientation would survive beside a new right one.
    p_ = Pass{};
    p_.pad = screen.idiom == platform::ui::Idiom::Pad;
    p_.mainScreenWidth = screen.bounds.width;
    p_.mainScreenHeight = screen.bounds.height;

    // A window too small for the layout is laid out at the smallest size it allows.
    double longSide = std::max(size.width, size.height), shortSide = std::min(size.width, size.height);
    if (longSide < Screen::kMinimumLongSide || shortSide < Screen::kMinimumShortSide) {
        ADX_LOG("METRICS size (%f w, %f h) is below the smallest layout; laid out at the minimum size", size.width,
                size.height);
        // The shape is noted before the sides are raised, so a tall window stays tall. A square
        // one counts as wide.
        bool wide = size.width >= size.height;
        longSide = std::max(longSide, Screen::kMinimumLongSide);
        shortSide = std::max(shortSide, Screen::kMinimumShortSide);
        size = wide ? Size{longSide, shortSide} : Size{shortSide, longSide};
    }
    // A desktop window is resized all the time: a size that is not the screen's is noted and
    // the values are computed for the size given.
    bool matches = (size.width == screen.bounds.width && size.height == screen.bounds.height) ||
                   (size.width == screen.bounds.height && size.height == screen.bounds.width);
    if (!matches)
        ADX_LOG("METRICS size (%f w, %f h) differs from the screen's (%f w, %f h); computed for the size given",
                size.width, size.height, screen.bounds.width, screen.bounds.height);

    // Orientation and the landscape frame.
    allowPortraitRotation = false;
    preferredOrientation = platform::ui::kOrientationLandscapeLeft;
    actualScreenFrame = {0, 0, size.width, size.height};
    isLandscape = true;
    landscapeScreenFrame = actualScreenFrame;
    // A size of 390 by 844 keeps that actual frame but gets a landscape frame of 844 by 390. The
    // new height passes through float, so a width of 320.1 becomes about 320.100006.
    if (size.width < size.height) {
        isLandscape = false;
        landscapeScreenFrame = {0, 0, size.height, static_cast<double>(static_cast<float>(size.width))};
    }
    p_.W = landscapeScreenFrame.width;
    p_.H = landscapeScreenFrame.height;
    p_.AW = actualScreenFrame.width;
    p_.AH = actualScreenFrame.height;

    // A landscape height of 400 gives 20 × 0.7 = 14 before rounding.
    helpLabelFontSize = ceilf1(std::sqrt(p_.H) * 0.7);

    // Safe area: top and bottom are kept, and the side the status bar leaves free.
    const auto& in = screen.safeAreaInsets;
    if (in.top + in.left + in.bottom + in.right > 0) {
        p_.T = in.top;
        p_.B = in.bottom;
        if (screen.statusBarOrientation == platform::ui::kOrientationLandscapeRight)
            p_.L = in.left;
        else
            p_.R = in.right;
    }
    // With a landscape frame of 844 by 390, a bottom inset of 21 and a right inset of 47, the safe
    // area is 797 by 369 at the origin.
    landscapeSafeAreaFrame = {p_.L, p_.T, p_.W - p_.L - p_.R, p_.H - p_.T - p_.B};
    p_.SW = landscapeSafeAreaFrame.width;
    p_.SH = landscapeSafeAreaFrame.height;

    std::string senderName = sender ? sender->metaObject()->className() : "Metrics";
    std::string insets = "Window " + insetsText(in);
    // This alters only the logged text; the layout has already taken its insets.
    if (qobject_cast<const platform::ui::ViewController*>(sender))
        insets = insetsText({}) + " , " + insets; // a desktop screen has no insets of its own
    ADX_LOG("METRICS %s   Size: (%f w, %f h)    %s TLBR %s",
            frame::Common::interfaceOrientationToString(screen.statusBarOrientation).c_str(), size.width, size.height,
            senderName.c_str(), insets.c_str());

    p_.S = getHeightOfStatusBar();
    // Taking the smaller and larger side makes these values independent of which way the status
    // bar's frame is turned.
    p_.Smin = std::min(screen.statusBarFrame.width, screen.statusBarFrame.height);
    p_.Smax = std::max(screen.statusBarFrame.width, screen.statusBarFrame.height);
    p_.closedPadlock = platform::ui::Images::sizeOf("Images V2/Padlock.png");
    p_.openPadlock = platform::ui::Images::sizeOf("Images V2/Padlock Open.png");

    modalPresentationStyle = p_.pad ? platform::ui::ViewController::kPresentationFormSheet
                                    : platform::ui::ViewController::kPresentationFullScreen;
    emojiButtonPointSize = p_.pad ? 16 : 14;
    setSizeThatFitsButtonWidthAdjustment = 14;
    setSizeThatFitsButtonHeightAdjustment = 6;

    // The steps take their inputs from p_, so everything above must be filled in before the first
    // one runs.
    computeTitleScreen();
    form_navbarTitleFont = p_.pad ? Font{"Helvetica", 20} : Font{"HelveticaNeue", 18};
    computeBulletinAndViewer();
    computeInformationScreen();
    computeMonitoringScreen();
    computeSupportScreen();
    computeSettingsScreen();
    computeSetupScreen();
    computeListsAndComposer();
    return true;
}

// Depends on neither size nor idiom, so a resize does not call for it again.
void Metrics::initColors() {
    // Turns 0 to 255 components into fractions, so 51 becomes 0.2; the direct fromRGBA calls below
    // already pass fractions.
    auto rgb = [](int r, int g, int b) { return Colour::fromRGBA(r / 255.0, g / 255.0, b / 255.0, 1.0); };
    const Colour systemGrey = Colour::fromRGBA(0.5, 0.5, 0.5, 1.0);
    const Colour systemLightGrey = Colour::fromRGBA(2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 1.0);
    const Colour systemDarkGrey = Colour::fromRGBA(1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1.0);
    const Colour systemBlue = rgb(0, 122, 255);
    const Colour systemRed = rgb(255, 59, 48);
    form_backgroundColor = rgb(255, 243, 230);
    form_shadedBackgroundColor = rgb(205, 182, 176);
    form_navbarBackgroundColor = rgb(48, 29, 5);
    form_navbarTintColor = rgb(244, 213, 185);
    form_navbarTitleColour = rgb(249, 233, 215);
    stateGoodColour = Colour::fromRGBA(0, 0.4, 0.2, 1);
    stateOKColour = Colour::fromRGBA(0.2, 0.2, 0, 1);
    stateFairColour = Colour::fromRGBA(1, 0.4, 0.2, 1);
    statePoorColour = Colour::fromRGBA(1, 0, 0.4, 1);
    stateBadColour = Colour::fromRGBA(1, 0, 0, 1);
    button_UIControlStateHighlighted_Color = systemGrey;
    button_UIControlStateNormal_Color = systemBlue;
    button_ErrorIndicator_Color = systemRed;
    button_Disabled_Color = systemLightGrey;
    button_RemoteMonitoringOngoing_Color = rgb(77, 153, 77);
    button_RemoteMonitoringFinished_Color = rgb(144, 87, 15);
    tableSectionHeader_color = systemDarkGrey;
    sco_informationPopups_background_color = Colour::fromRGBA(1, 1, 0.8, 1);
    sco_informationPopups_text_color = systemGrey;
    sco_view_border_color = systemGrey;
    stg_cellDataEntryColor = Colour::fromRGBA(1, 1, 1, 1);
    // Shares its red with the button error indicator, so changing the local colour changes both.
    stg_cellDataEntryErrorColor = systemRed;
}

} // namespace interface
