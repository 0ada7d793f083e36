// The dimension computation for the title screen, the bulletin, the viewer, the information
// screen and the monitoring screen, in the order the computation runs them.

#include "interface/Metrics.h"

#include "interface/MetricsRounding.h"
#include "platform/ui/NavigationBar.h"

#include <algorithm>
#include <cmath>

namespace interface {
namespace {

// Takes parts from 0 to 255 and an alpha already between 0 and 1. The 255.0 keeps the fraction:
// 190 becomes about 0.745, where dividing by a whole 255 would give 0.
Colour rgb(int r, int g, int b, double a = 1.0) {
    return Colour::fromRGBA(r / 255.0, g / 255.0, b / 255.0, a);
}
// The first argument is a grey level, so the result need not be white: white(0, 0.3) is black at
// 30 per cent opacity.
Colour white(double w, double a) {
    return Colour::fromRGBA(w, w, w, a);
}

} // namespace

// Sets the fonts first, because their sizes are read back to build the frames. Each of the four
// cases, pad or phone in landscape or portrait, sets the same five frames, so none is left over
// from an earlier run.
void Metrics::computeTitleScreen() {
    const bool pad = p_.pad;
    const double W = p_.W, H = p_.H, AW = p_.AW, AH = p_.AH;
    main_titleFont = {"Chalkduster", pad ? 104.0 : 42.0};
    main_subtitleFont = {"Chalkduster", pad ? 42.0 : 24.0};
    main_buttonFont = pad ? Font{"Helvetica", 24} : Font{"HelveticaNeue", 18};
    main_promoTitleFont = {"ChalkboardSE-Bold", pad ? 104.0 : 42.0};
    main_buttonVerticalSpacing = pad ? 30 : 12;
    main_promoTitleColor = pad ? rgb(190, 1, 32) : Colour::fromRGBA(1, 0, 0, 1);

    const double ptTitle = main_titleFont.size(), ptSub = main_subtitleFont.size(), ptBtn = main_buttonFont.size();
    if (pad) {
        if (isLandscape) {
            main_titleFrame = {floorf1(W * 0.45), 10, W, ptTitle};
            // The title begins at y = 10, so adding 20 to its height leaves a gap of 10: at size
            // 104 it ends at 114 and the subtitle starts at 124.
            main_subtitleFrame = {main_titleFrame.x, main_titleFrame.height + 20, W, ptSub};
            main_remoteMonitoringButtonFrame = {W * 0.4, H - 1.6 * ptBtn, 400, 1.5 * ptBtn};
            main_infoButtonFrame = {W * 0.96, H * 0.94, 30, 30};
        } else {
            // The left margin grows with the title's size: 104 * 1.28 + 10 = 143.12 gives 144. The
            // widths are what remains of AW, so both frames end at the same right edge.
            double x0 = std::ceil(ptTitle * 1.28 + 10);
            main_titleFrame = {x0, 10, AW - x0, ptTitle * 1.28};
            main_subtitleFrame = {x0, main_titleFrame.height + 20, AW - x0, ptSub};
            main_remoteMonitoringButtonFrame = {AW * 0.4, AH - 1.6 * ptBtn, 400, 1.5 * ptBtn};
            main_infoButtonFrame = {AW - 30, AH - 30, 30, 30};
        }
        main_buttonFrame = {p_.L + 20, floorf1(H * 0.6), 200, 24};
    } else if (isLandscape) {
        main_titleFrame = {W * 0.45, 0, W, 72};
        main_subtitleFrame = {W * 0.5, 48, W, 48};
        main_remoteMonitoringButtonFrame = {W * 0.4, H - 1.7 * ptBtn - p_.B, 400, 1.5 * ptBtn};
        main_infoButtonFrame = {W * 0.95, H * 0.9, 25, 25};
        if (p_.R > 0) {
            main_infoButtonFrame.x -= 30;
            main_infoButtonFrame.y -= 10;
        }
        // The smallest phone screen (480 x 320) puts the buttons higher.
        double y = p_.mainScreenWidth + p_.mainScreenHeight == 800 ? H * 0.4 : H * 0.45;
        // The test above sums the two sides, so it holds whichever is longer. With H = 320 a sum
        // of 800 gives y = 128, other sums 144.
        main_buttonFrame = {p_.L + 5, y, 200, 24};
    } else {
        double x0 = std::ceil(ptTitle * 1.28 + 10);
        main_titleFrame = {x0, p_.T + 10, AW - x0, ptTitle * 1.28};
        main_subtitleFrame = {x0, p_.T + 10 + main_titleFrame.height + 10, AW - x0, ptSub};
        main_remoteMonitoringButtonFrame = {AW * 0.4, AH - 1.6 * ptBtn - p_.B, 400, 1.5 * ptBtn};
        main_infoButtonFrame = {AW - 30 - p_.R, AH - 30 - p_.B, 30, 30};
        main_buttonFrame = {5, AH * 0.42, 200, 24};
    }
}

void Metrics::computeBulletinAndViewer() {
    const double W = p_.W, H = p_.H;
    bulletin_font = {"HelveticaNeue", p_.pad ? 24.0 : 12.0};
    irv_navbarTitleFont = p_.pad ? Font{"Helvetica", 12} : Font{"HelveticaNeue", 12};
    if (p_.pad) {
        bulletin_viewFrame = {std::floor(W * 0.1), std::floor(H * 0.1), std::floor(W * 0.8), std::floor(H * 0.8)};
        // The fractions centre the text within the bulletin view: 0.05 + 0.7 + 0.05 makes the 0.8
        // that the view takes of W and H, so change both frames together. On the phone the view
        // takes all of W and H, and the fractions add up to 1.
        bulletin_textViewFrame = {std::floor(W * 0.05), std::floor(H * 0.05), std::floor(W * 0.7), std::floor(H * 0.7)};
        irv_viewFrame = {20, 20, W - 40, H - 40};
        irv_navigationBarFrame = {0, 0, W - 40, 32};
    } else {
        bulletin_viewFrame = {0, 0, W, H};
        bulletin_textViewFrame = {std::floor(W * 0.1), std::floor(H * 0.15), std::floor(W * 0.8), std::floor(H * 0.7)};
        // Not computed on a phone; a window that left the pad's layout must not keep it.
        irv_viewFrame = {};
        irv_navigationBarFrame = {0, 0, W, 32};
    }
    bulletin_padding = {3, 3, 3, 3};
}

// The pad is laid out from p_.W and p_.H, the phone from p_.SW and p_.SH. Both branches must set
// the same fonts, frames and insets, or a value from the other layout would stay behind.
void Metrics::computeInformationScreen() {
    if (p_.pad) {
        const double W = p_.W, H = p_.H;
        info_titleLabelFont = {"HelveticaNeue-Bold", 36};
        info_info_graphHeadingFont = {"HelveticaNeue", 20};
        info_frequencyAnalysisDetailsFont = info_generalInformationFont = info_monitorGraphDetailsFont =
            Font{"HelveticaNeue", 16};
        info_summaryGraphDetailsFont = {"HelveticaNeue", 16};
        info_doneButtonFrame = {W * 0.9, H * 0.6, 100, 20};
        info_titleFrame = {50, 1, W * 0.5, 36};
        info_graphHeadingFrame = {W * 0.6, H * 0.06, W * 0.3, 20};
        info_frequencyAnalysisDetailsFrame = {25, H * 0.08, std::ceil(W * 0.4), H * 0.4};
        // Takes its width from the frame set just before, so that the text frames share both side
        // edges; that frame must be assigned first.
        info_generalInformationFrame = {25, H * 0.18, info_frequencyAnalysisDetailsFrame.width, std::ceil(H * 0.4)};
        info_monitorGraphDetailsFrame = {25, H * 0.35, info_frequencyAnalysisDetailsFrame.width, H * 0.4};
        info_summaryGraphDetailsFrame = {W * 0.52, H * 0.86, W * 0.45, H * 0.2};
        info_textViewEdgeInsets = {4, 4, 4, 4};
    } else {
        const double SW = p_.SW, SH = p_.SH;
        info_titleLabelFont = {"HelveticaNeue-Bold", 16};
        info_info_graphHeadingFont = {"HelveticaNeue", 14};
        info_frequencyAnalysisDetailsFont = info_generalInformationFont = info_monitorGraphDetailsFont =
            Font{"AvenirNextCondensed-Regular", 14};
        info_summaryGraphDetailsFont = {"AvenirNextCondensed-Regular", 12};
        info_doneButtonFrame = {SW * 0.9, SH * 0.6, 100, 20};
        info_titleFrame = {50, 5, SW * 0.5, 18};
        info_graphHeadingFrame = {SW * 0.6, SH * 0.05, SW * 0.3, 16};
        info_frequencyAnalysisDetailsFrame = {5, SH * 0.1, SW * 0.43, SH * 0.4};
        info_generalInformationFrame = {5, SH * 0.79, std::ceil(SW * 0.49), std::ceil(SH * 0.4)};
        info_monitorGraphDetailsFrame = {5, SH * 0.3, info_frequencyAnalysisDetailsFrame.width, SH * 0.4};
        info_summaryGraphDetailsFrame = {SW * 0.52, SH * 0.82, SW * 0.46, SH * 0.22};
        info_textViewEdgeInsets = {1, 1, 1, 1};
    }
    const Colour whiteColour = Colour::fromRGBA(1, 1, 1, 1);
    info_frequencyAnalysisDetailsBackgroundColour = info_summaryGraphDetailsBackgroundColour =
        info_generalInformationBackgroundColour = info_monitorGraphDetailsBackgroundColour = whiteColour;
}

// Works from both ends towards the middle. From the top, the bars, live graph, legend and summary
// graph each take their place from what stands above. From the bottom, the feedback line positions
// the buttons and the microphone row, and the tool bar positions the playback slider. Frames are
// read back from the members, so a step moved ahead of one it depends on would use values from an
// earlier run.
void Metrics::computeMonitoringScreen() {
    const bool pad = p_.pad;
    const double AW = p_.AW, AH = p_.AH, T = p_.T, L = p_.L, B = p_.B, R = p_.R;
    if (pad) {
        mon_instantaneousMonitorLabelFont = mon_summaryMonitorLabelFont = Font{"Helvetica-Bold", 16};
        mon_playbackFileLabelFont = {"Helvetica-Bold", 18};
        mon_legendFont = {"Helvetica", 16};
        mon_feedbackLabelFont = mon_controlButtonFont = mon_microPhoneSensitivityLabelFont = Font{"Helvetica", 16};
        mon_playbackSpinnerLabelFont = mon_recordingTimeLabelFont = Font{"Helvetica", 16};
        mon_hourMarkerLabelFont = {"Helvetica", 12};
    } else {
        mon_instantaneousMonitorLabelFont = mon_summaryMonitorLabelFont = Font{"HelveticaNeue", 14};
        mon_playbackFileLabelFont = {"HelveticaNeue-Bold", 16};
        mon_legendFont = {"AvenirNextCondensed-Regular", 12};
        mon_feedbackLabelFont = mon_controlButtonFont = mon_microPhoneSensitivityLabelFont = Font{"HelveticaNeue", 14};
        mon_playbackSpinnerLabelFont = mon_recordingTimeLabelFont = Font{"HelveticaNeue", 16};
        mon_hourMarkerLabelFont = {"HelveticaNeue", 10};
    }
    mon_distanceMovedFont = {"Helvetica", 12};

    // Status and navigation bars.
    double A = 0;
    const double navHeight = platform::ui::NavigationBar::standardHeight(
        pad ? platform::ui::Idiom::Pad : platform::ui::Idiom::Phone, isLandscape);
    if (pad) {
        // A p_.Smin of 0 still reserves 20 points on a pad, which puts the navigation bar at y =
        // 20; the phone takes 0 as it is.
        mon_statusBarHeight = p_.Smin == 0 ? 20 : p_.Smin;
        mon_statusBarWidth = p_.Smax;
        mon_navigationBarFrame = {0, mon_statusBarHeight, AW, navHeight};
    } else {
        mon_statusBarHeight = p_.Smin;
        mon_statusBarWidth = p_.Smax;
        A = isLandscape ? T : ceilf1(T * 0.5);
        mon_navigationBarFrame = {0, p_.Smin + A, AW, navHeight};
    }
    mon_navigationBarHeight = navHeight;

    // The graph column.
    double x0 = std::floor(AW * 0.02), columnWidth = std::floor(AW * 0.96);
    // On a phone in landscape the column gives way to L or R. With AW = 800 and R = 44, x0 stays
    // 16 and the width is 740, ending at 756, which is AW - R. With L = 44 the column runs from 44
    // to 784, keeping the 2 per cent margin on the right; R plays no part in that case.
    if (!pad && isLandscape && L + R != 0) {
        if (L == 0) {
            columnWidth = AW * 0.98 - R;
        } else {
            x0 = L;
            columnWidth = AW * 0.98 - L;
        }
    }

    // Live graph and its labels.
    if (pad) {
        // The offset is a fixed 44 + 10 and does not follow navHeight: under a status bar of 20
        // the label starts at 74 and the graph at 109.
        mon_instantaneousMonitorLabelFrame = {x0, mon_statusBarHeight + 44 + 10, 100, 25};
        mon_instantaneousMonitorGraphFrame = {x0, mon_instantaneousMonitorLabelFrame.y + 35, std::floor(AW * 0.96),
                                              std::floor(AH * (isLandscape ? 0.35 : 0.4))};
    } else {
        double y = p_.Smin + navHeight + (isLandscape ? 0 : A);
        mon_instantaneousMonitorGraphFrame = {x0, y, columnWidth, std::floor(AH * (isLandscape ? 0.3 : 0.4))};
        // On the phone the label lies inside the graph's upper left corner, so the graph is placed
        // first; on the pad the label stands above the graph and the order is reversed.
        mon_instantaneousMonitorLabelFrame = {mon_instantaneousMonitorGraphFrame.x + 6,
                                              mon_instantaneousMonitorGraphFrame.y + 1, 100, 25};
    }
    const Rect& label = mon_instantaneousMonitorLabelFrame;
    const Rect& graph = mon_instantaneousMonitorGraphFrame;
    // The file label starts where the monitor label ends. On the pad it leaves the same space on
    // the right: AW = 1000 gives fx = 120 and a width of 760, ending at 880.
    double fx = label.x + label.width;
    double ptFile = mon_playbackFileLabelFont.size();
    mon_playbackFileLabelFrame =
        pad ? Rect{fx, label.y, AW - 2 * fx, 1.3 * ptFile} : Rect{fx, label.y - 2, graph.width - 2 * fx, 1.3 * ptFile};
    if (pad) {
        mon_instantaneousMonitorLabelTextColor = mon_summaryMonitorLabelTextColor = Colour::fromRGBA(0, 0, 0, 1);
        mon_instantaneousMonitorLabelBackgroundColor = mon_summaryMonitorLabelBackgroundColor =
            Colour::fromRGBA(0, 0, 0, 0);
        mon_playbackFileLabelTextColor = rgb(48, 29, 5);
        mon_playbackFileLabelBackgroundColor = Colour::fromRGBA(0, 0, 0, 0);
    } else {
        // The phone's labels are drawn over the graphs, hence light text on a faint dark ground;
        // the pad's stand outside them and need no background.
        mon_instantaneousMonitorLabelTextColor = mon_summaryMonitorLabelTextColor = white(1, 0.7);
        mon_instantaneousMonitorLabelBackgroundColor = mon_summaryMonitorLabelBackgroundColor = white(0, 0.3);
        mon_playbackFileLabelTextColor = white(1, 0.5);
        mon_playbackFileLabelBackgroundColor = white(0, 0.2);
    }

    // Legend.
    mon_legendStartingFrame = {graph.x, graph.maxY() + 2, 250, pad ? 20.0 : 12.0};
    mon_legendStripeWidth = pad ? 20 : 15;
    mon_legendStripeHeight = 1;
    mon_legendItemGap = pad ? 10 : 4;
    mon_legendStripeContainerGap = pad ? 3 : 2;

    // Summary graph.
    if (pad) {
        mon_summaryMonitorLabelFrame = {x0, mon_legendStartingFrame.maxY() + 10, 250, 25};
        // Only the position and width given here last, on the pad as on the phone. The height is
        // provisional and is replaced at the end of the method.
        mon_summaryMonitorGraphFrame = {x0, mon_summaryMonitorLabelFrame.y + 35, std::floor(AW * 0.96),
                                        std::floor(AH * 0.25)};
    } else {
        mon_summaryMonitorGraphFrame = {x0, mon_legendStartingFrame.maxY() + 5, columnWidth, std::floor(AH * 0.2)};
        mon_summaryMonitorLabelFrame = {mon_summaryMonitorGraphFrame.x + 6, mon_summaryMonitorGraphFrame.y, 250, 25};
    }
    const Rect& summary = mon_summaryMonitorGraphFrame;

    // Feedback line, control buttons and the audio tool bar.
    double h = ceilf1(1.2 * mon_feedbackLabelFont.size());
    mon_feedbackLabelFrame = {summary.x, AH - h - 2, summary.width, h};
    if (!pad)
        mon_feedbackLabelFrame.y -= 0.6 * B;
    // Read after the phone's lift of 0.6 * B, so that whatever is placed from it rises too. The
    // control buttons are then lifted once more, the progress view is not: with B = 20 the view
    // rises by 12 and the buttons by 24.
    const double feedbackY = mon_feedbackLabelFrame.y;
    mon_controlButtonFrame = {0, feedbackY - 32, 200, 30};
    if (!pad)
        mon_controlButtonFrame.y -= 0.6 * B;
    mon_terminationProgressViewFrame = {0, feedbackY - 32, 400, 20};
    mon_controlButtonsGap = pad ? 20 : 10;
    mon_controlButtonsBottomParkingGap = 5;
    double toolbarWidth = pad ? 390 : 360;
    mon_audioToolBarFrame = {(AW - toolbarWidth) / 2, AH - 37, toolbarWidth, 35};
    const Rect& toolbar = mon_audioToolBarFrame;
    if (pad) {
        // Reaches 14 points past the graph at both ends; the added width must stay twice the shift
        // to remain centred on it.
        mon_playbackSliderFrame = {summary.x - 14, toolbar.y - 15, summary.width + 28, 15};
    } else {
        double y0 = isLandscape ? toolbar.y : toolbar.y - 30;
        mon_playbackSliderFrame = {summary.x - 7, y0 - 15, summary.width + 14, 15};
    }
    // 5.5 is half of 35 - 24, which centres the spinner and its label in the height of the tool
    // bar.
    mon_playbackSpinnerFrame = {toolbar.x, toolbar.y + 5.5, 24, 24};
    mon_playbackSpinnerLabelFrame = {toolbar.x + 30, toolbar.y + 5.5, toolbarWidth, 24};

    // Microphone slider, its label and padlocks.
    const Size closed = p_.closedPadlock, open = p_.openPadlock;
    if (pad) {
        mon_microphoneSliderFrame = {60, feedbackY - 20, floorf1(AW * (isLandscape ? 0.6 : 0.5)), 15};
        const Rect& s = mon_microphoneSliderFrame;
        mon_microphoneLabelFrame = {s.x, s.y - 10, s.width, 16};
        // Each padlock is placed by its own width, so its right edge stays 15 points left of the
        // slider whatever the image's size.
        mon_microphoneSliderLockedFrame = {s.x - closed.width - 15, s.y - s.height / 2, closed.width, closed.height};
        mon_microphoneSliderUnLockedFrame = {s.x - open.width - 15, s.y - s.height / 2, open.width, open.height};
    } else {
        // Leaves room for the padlock at 80 per cent of its size with summary.x on either side. A
        // closed padlock 20 wide and summary.x = 8 put the padlock from 8 to 24 and the slider at
        // 32.
        mon_microphoneSliderFrame = {floorf1(0.8 * closed.width) + 2 * summary.x,
                                     feedbackY - 15 - (isLandscape ? 5 : 25), floorf1(AW * (isLandscape ? 0.55 : 0.5)),
                                     15};
        const Rect& s = mon_microphoneSliderFrame;
        mon_microphoneLabelFrame = {s.x, s.y - 8, s.width, 14};
        mon_microphoneSliderLockedFrame = {summary.x, s.y - 4, floorf1(0.8 * closed.width),
                                           floorf1(0.8 * closed.height)};
        mon_microphoneSliderUnLockedFrame = {summary.x, s.y - 4, floorf1(0.8 * open.width), floorf1(0.8 * open.height)};
    }
    const Rect& slider = mon_microphoneSliderFrame;
    double p = mon_microPhoneSensitivityLabelFont.size();
    mon_microphoneSensitivityResetButtonFrame = {slider.maxX() + 4, slider.y, 3 * p, 3 * p};
    const Rect& reset = mon_microphoneSensitivityResetButtonFrame;
    // 16 is half the button's height of 32, so the button is centred on the slider's middle line.
    mon_microphoneAutoButtonFrame = {reset.maxX() + 6, slider.y + slider.height / 2 - 16, 59, 32};

    mon_hourMarkerWidth = pad ? 2 : 1;
    mon_hourMarkerHeight = pad ? 12 : 10;
    double ptDistance = mon_distanceMovedFont.size();
    mon_distanceMovedFrame = {0, 0, 5 * ptDistance, 1.2 * ptDistance};

    // Last, the summary graph takes the height left above the slider rows.
    double top = std::min(mon_microphoneLabelFrame.y, mon_playbackSliderFrame.y);
    // Either row can be the higher one, so the smaller y is the limit. On the pad, a limit of 948
    // and a graph starting at 576 give 948 - 576 - 17 = 355. This must follow the last change to
    // both rows and to the graph's y.
    mon_summaryMonitorGraphFrame.height = top - mon_summaryMonitorGraphFrame.y - (pad ? 17 : 15);
}

} // namespace interface
