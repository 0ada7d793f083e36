// The dimension computation for the form screens: support, settings, set-up, log list,
// recordings list and relay composer, run after the monitoring screen in the same pass.

#include "interface/Metrics.h"

#include "interface/MetricsRounding.h"
#include "interface/TrainButtonTitle.h"
#include "platform/Localization.h"
#include "platform/ui/Fonts.h"

#include <algorithm>
#include <cmath>

namespace interface {
namespace {

// The width a rounded-rectangle button of this frame takes when sized to its caption.
double fittedButtonWidth(const char* caption, const Font& font, const Rect& frame, double widthAdjustment) {
    // The text is measured in a box ten times as wide as the frame, so a caption longer than the
    // frame is still measured at its own length. setSizeThatFits gives a button the same kind of
    // box, so the two arrive at matching widths.
    Size m = Metrics::measureText(QString::fromUtf8(caption), platform::ui::Fonts::font(font),
                                  {10 * frame.width, frame.height}, false);
    // The adjustment is added after the rounding, as in setSizeThatFits: a text 41.2 wide counts
    // as 42 plus the adjustment.
    return ceilf1(m.width) + widthAdjustment;
}

// The settings rows' train buttons show a speaker and the words of what they play; their
// column is as wide as the widest of them. The column kept free at the right of it is sized by a
// sample caption (only its width counts).
constexpr const char* kTrainTitleKeys[] = {"PLAY_WHISTLE_BUTTON_TITLE", "PLAY_CORRECTION_BUTTON_TITLE",
                                           "PLAY_RECORDING_BUTTON_TITLE"};
constexpr const char* kReserveCaption = "\U0001F507 \U0001F415";

// Takes the maximum over the localized captions, so the column follows the language in use. A new
// train button title has to be added to kTrainTitleKeys, or its caption may turn out wider than
// the column.
double widestTrainButtonWidth(const Font& font, const Rect& frame, double widthAdjustment) {
    double widest = 0;
    for (const char* key : kTrainTitleKeys) {
        // The caption is held in a named string because c_str() points into it until the
        // measurement returns.
        const std::string caption = trainButtonTitle(platform::localizedString(key));
        widest = std::max(widest, fittedButtonWidth(caption.c_str(), font, frame, widthAdjustment));
    }
    return widest;
}

} // namespace

// Works from the outside in: the view frame comes from p_, the bar and table from the view, the
// cell columns from the table's width. Moving a later block up would make it read sizes not yet
// set in this pass.
void Metrics::computeSupportScreen() {
    const double W = p_.W, H = p_.H;
    if (p_.pad) {
        svc_tableViewHeaderFont = {"Helvetica-Bold", 20};
        svc_cellFont = svc_cellButtonFont = Font{"Helvetica", 16};
        svc_viewFrame = {W * 0.2, H * 0.2, W * 0.5, H * 0.5};
    } else {
        svc_tableViewHeaderFont = {"AvenirNextCondensed-Bold", 24};
        svc_cellFont = svc_cellButtonFont = Font{"AvenirNextCondensed-Regular", 18};
        svc_viewFrame = {0, 0, W, H};
    }
    svc_navbarFrame = {0, 0, svc_viewFrame.width, 44};
    // On the pad the table starts 10 below the 44-point bar and ends 10 above the bottom of the
    // view: a view 400 high gives 400 - 20 - 44 = 336, and 54 + 336 = 390.
    svc_tableViewFrame = {10, 54, svc_viewFrame.width - 20, p_.pad ? svc_viewFrame.height - 20 - 44 : H - 10 - p_.S};
    svc_heightForRowAtIndexPath = 35;
    svc_heightForHeaderInSection = 20;
    const double tw = svc_tableViewFrame.width;
    if (p_.pad) {
        svc_cellNameFrame = {30, 0, tw * 0.8 - 30, 35};
        svc_cellValueFrame = {tw * 0.8 - 30, 0, tw * 0.3 - 30, 35};
        svc_cellValueButtonFrame = {svc_cellValueFrame.x + 1, 5, svc_cellValueFrame.width - 2, 33};
    } else {
        // With a table 300 wide the name runs from 2 to 210 and the value from 208 to 296, which
        // leaves 4 points free at the right edge.
        svc_cellNameFrame = {2, 0, tw * 0.7 - 2, 35};
        svc_cellValueFrame = {tw * 0.7 - 2, 0, tw * 0.3 - 2, 35};
        // The button lies one point inside the value column on both sides, and 2 + 33 brings it
        // exactly to the bottom of the 35-point row.
        svc_cellValueButtonFrame = {svc_cellValueFrame.x + 1, 2, svc_cellValueFrame.width - 2, 33};
    }
}

// The order matters here: the train button's font and the table frame are needed to measure the
// train column, and most row frames further down are then derived from that column's left edge and
// from the margin M.
void Metrics::computeSettingsScreen() {
    const bool pad = p_.pad;
    const double W = p_.W, H = p_.H;
    if (pad) {
        stg_cellTrainButtonFont = {"Helvetica", 16};
        stg_cellTrainButtonItalicFont = {"Helvetica-Oblique", 16};
        stg_tableViewHeaderFont = {"Helvetica-Oblique", 18};
        stg_cellButtonFont = {"Helvetica", 14};
        stg_cellFont = {"Helvetica", 16};
        stg_cellConfigureMoodFrequenciesDoubleArrowFont = {"Helvetica", 18};
    } else {
        stg_cellTrainButtonFont = {"HelveticaNeue", 16};
        stg_cellTrainButtonItalicFont = {"HelveticaNeue-Italic", 16};
        stg_tableViewHeaderFont = {"HelveticaNeue-Italic", 16};
        stg_cellButtonFont = {"HelveticaNeue", 14};
        stg_cellFont = {"HelveticaNeue", 14};
        stg_cellConfigureMoodFrequenciesDoubleArrowFont = {"HelveticaNeue-Medium", 16};
    }
    stg_tableSectionHeaderTextFont = {"HelveticaNeue", 18};
    stg_cellEmojiFont = {"AppleColorEmoji", 18};
    stg_cellAlertEmailsAddressTitleFont = {"HelveticaNeue-Medium", 16};

    // M is the left margin of the rows. On the phone it is the larger of p_.L and p_.R, so one
    // value is enough for either side.
    double M;
    if (pad) {
        // The pad's view reaches the right and bottom ends of the W by H area, since 0.2 + 0.8 and
        // 0.1 + 0.9 both make 1. The table is then inset by 10 at the left, right and bottom.
        stg_viewFrame = {W * 0.2, H * 0.1, W * 0.8, H * 0.9};
        stg_navbarFrame = {0, 0, stg_viewFrame.width, 40};
        stg_tableViewFrame = {10, 40, stg_viewFrame.width - 20, stg_viewFrame.height - 50};
        M = 30;
    } else {
        stg_viewFrame = {0, 0, W, H};
        stg_navbarFrame = {0, 0, W, 42};
        stg_tableViewFrame = {0, 42, W, H - 42};
        M = std::max(p_.L, p_.R);
    }
    const double tw = stg_tableViewFrame.width;

    // The train button sits left of a column kept free for the widest row control.
    stg_cellTrainButtonFrame = {std::floor(tw * 0.8), 2, std::floor(tw * 0.1), 20};
    // The frame set just above is provisional: its width and height serve as the measuring box,
    // and its x is replaced once the column widths are known.
    double Wt = widestTrainButtonWidth(stg_cellTrainButtonFont, stg_cellTrainButtonFrame,
                                       setSizeThatFitsButtonWidthAdjustment);
    // The reserve is measured with the train button's own font and adjustment, so both columns
    // grow together when either is changed.
    double Wr = fittedButtonWidth(kReserveCaption, stg_cellTrainButtonFont, stg_cellTrainButtonFrame,
                                  setSizeThatFitsButtonWidthAdjustment);
    // X is the left edge of the reserved column. On a phone with tw 400, Wr 50 and M 20 it is 330.
    // The pad keeps just 2 points at the right because its table is already inset within the view.
    const double X = pad ? tw - Wr - 2 : tw - Wr - M;
    stg_cellRHSofTrainButton = X - 10;
    // Leaves room for the widest caption plus a gap of 10 before the reserve: X 330 and Wt 120
    // give x 200, and the widest button then ends at 320, which is stg_cellRHSofTrainButton. The
    // frame's width stays a tenth of the table, so Wt has to be taken into account here.
    stg_cellTrainButtonFrame.x = X - Wt - 10;
    const Rect& train = stg_cellTrainButtonFrame;

    // Heights of header texts are multiples of the font size, so they follow the fonts chosen
    // above: 5 * 18 = 90 here, and 3.5 * 18 = 63 for the pad's table header text.
    stg_tableSectionHeaderTextFrame = {0, 0, pad ? tw - 20 : W - 40, 5 * stg_tableSectionHeaderTextFont.size()};
    stg_tableViewHeaderFrame = {0, 0, tw, 10};
    stg_tableHeaderTextFrame = {18, 15, train.x - 10, 3.5 * stg_tableViewHeaderFont.size()};
    stg_tableViewFooterFrame = {0, 0, tw, 400};
    stg_heightForHeaderInSection = 15;

    // Whistle rows.
    stg_cellWhistleIconFrame = {pad ? 5 : M, 3, 60, 18};
    stg_cellWhistleLabelFrame = {pad ? 30 : M + 15, 3, pad ? tw * 0.7 - 30 : tw * 0.7 - M, 18};
    // These three text fields get their y and size here, while x stays 0 and carries no column
    // position.
    stg_cellFrequencyTextFieldFrame = {0, 2, 60, 20};
    stg_cellDurationTextFieldFrame = {0, 2, 40, 20};
    stg_cellVolumeTextFieldFrame = {0, 2, 40, 20};
    stg_cellWhistleXGap = 15;
    stg_cellWhistleYGap = 10;
    stg_cellSpaceAtBottom = 2;
    // The 24 equals a 20-point control at y 2 plus the stg_cellSpaceAtBottom of 2; the button
    // height adjustment comes on top of it.
    stg_cellSingleItemRowHeight = setSizeThatFitsButtonHeightAdjustment + 24;

    // Voice-command rows.
    stg_cellRecordMessageFrame = {M, 2, tw * 0.1, 20};
    stg_cellRecordMessagesRowHeight = 74;
    stg_cellRecordMessagesYGap = 15;
    stg_cellRecordMessageTrashPosnX = tw * 0.4;
    stg_cellPlaybackOriginX = M;
    stg_cellPlaybackOriginY = 4;
    stg_cellPlaybackOffsetMiddleY = 24;
    stg_cellPlaybackOffsetLastY = 34;
    stg_cellPlaybackLabelAdjustmentY = 2;
    stg_cellPlaybackCheckboxAdjustment = 3;
    const Rect& whistleLabel = stg_cellWhistleLabelFrame;
    stg_cellPlaybackLabelFrame = {whistleLabel.x, whistleLabel.y, X, whistleLabel.height};

    // Check boxes.
    stg_cellCheckBoxFrame = {M, 2, 22, 22};
    stg_cellEmojiFrame = {M, 1, 23, pad ? 23.0 : 22.0};
    // The label begins 10 points right of the 22-point box, at M + 32, which is 62 on the pad.
    double labelX = stg_cellCheckBoxFrame.maxX() + 10;
    // On the pad the 82 is the label's start of 62 plus a gap of 20, so the text ends 20 points
    // before the train button. On a phone with M 20 it ends 10 points before it. The phone's label
    // may be twice as high, giving wrapped text more lines.
    stg_cellCheckboxLabelFrame = {labelX, 3, pad ? train.x - 82 : train.x - 22 - 2 * M, pad ? 80.0 : 160.0};
    stg_cellLongCheckboxLabelFrame = stg_cellCheckboxLabelFrame;
    // The long label is measured against X instead of the train button, so it runs on through the
    // train column; on the pad it ends at X - 20. Position and height stay those of the ordinary
    // label.
    stg_cellLongCheckboxLabelFrame.width = pad ? X - 82 : X - 88;

    // Number rows.
    double x1 = pad ? train.x - 60 : stg_cellRHSofTrainButton - 60;
    // The box is 50 wide and starts 60 before its limit, leaving 10 free. That limit is the train
    // button's left edge on the pad, but the right end of the train column on the phone: with 320
    // there, the box covers 260 to 310.
    stg_cellConfigureReprimandTextboxFrame = {x1, 2, 50, 20};
    // Fills the space from the margin to 10 points before the text box: x1 260 and M 20 give a
    // width of 230, ending at 250.
    stg_cellConfigureReprimandLabelFrame = {M, 3, x1 - 10 - M, 60};
    // Has to be set before the remote monitoring row height, which is built from it: four lines of
    // 6 + 20 plus 4 make 108.
    stg_cellConfigureReprimandInterLineSpacing = 6;
    stg_cellConfigureMoodFrequenciesInterColumnSpacing = 15;

    // Mood-frequency rows.
    double xs = M + (train.x - M - 15) / 2 - 20;
    // The space left of the train button is split into two columns with 15 between them, and the
    // colour sample closes the first one. With M 30 and train.x 445 each column is 200 wide, the
    // sample covers 210 to 230, the text box 150 to 200 and the label 30 to 140. The literal 15 in
    // xs has to change together with stg_cellConfigureMoodFrequenciesInterColumnSpacing.
    stg_cellConfigureMoodFrequenciesSampleColorFrame = {xs, 2, 20, 20};
    stg_cellConfigureMoodFrequenciesTextboxFrame = {xs - 60, 2, 50, 20};
    stg_cellConfigureMoodFrequenciesLabelFrame = {M, 3, stg_cellConfigureMoodFrequenciesTextboxFrame.x - 10 - M, 18};
    const Size closed = p_.closedPadlock, open = p_.openPadlock;
    // Both padlock positions are offsets in widths of the closed padlock, even for the open one:
    // with a closed width of 20 and train.x 200, the locked button starts at 230 and the unlocked
    // one at 220.
    stg_cellConfigureMoodFrequenciesLockedPanButtonFrame = {train.x + 1.5 * closed.width, train.y, closed.width,
                                                            closed.height};
    stg_cellConfigureMoodFrequenciesUnlockedPanButtonFrame = {train.x + closed.width, train.y, open.width, open.height};

    // Remote monitoring and e-mail rows.
    stg_cellRemoteMonitoringRowHeight = (stg_cellConfigureReprimandInterLineSpacing + 20) * 4 + 4;
    // Copied from the number rows, so these frames must already be final; the label then gives up
    // 20 points and its gap to the text box grows from 10 to 30.
    stg_cellConfigureRemoteMonitoringLabelFrame = stg_cellConfigureReprimandLabelFrame;
    stg_cellConfigureRemoteMonitoringLabelFrame.width -= 20;
    stg_cellConfigureRemoteMonitoringTextboxFrame = stg_cellConfigureReprimandTextboxFrame;
    const Rect& rmLabel = stg_cellConfigureRemoteMonitoringLabelFrame;
    const Rect& rmText = stg_cellConfigureRemoteMonitoringTextboxFrame;
    // Half of the span from the label's left edge to the text box's right edge, less a gap of 10.
    // For 20 and 310 that is (310 - 20 - 10) / 2 = 140, shared by the server label and its text
    // box.
    double half = std::floor((rmText.maxX() - rmLabel.x - 10) / 2);
    stg_cellConfigureEmailServerLabelFrame = {rmLabel.x + 20, rmLabel.y, half, rmLabel.height};
    stg_cellConfigureEmailServerTextboxFrame = {rmLabel.x + 20 + half + 10, rmText.y, half, rmText.height};
    // The alert e-mail rows put their text box where the number rows have their label and the
    // other way round.
    stg_cellAlertEmailsLabelFrame = stg_cellConfigureReprimandTextboxFrame;
    stg_cellAlertEmailsTextboxFrame = stg_cellConfigureReprimandLabelFrame;
    stg_cellAlertEmailsInterLineSpacing = 6;
    double Mprime = pad ? 30 : M;
    // The 70 stands for the 50-point send button and the two gaps of 10 between the three
    // controls: train.x 500 and a margin of 30 give two address fields of 200.
    double aw = (train.x - Mprime - 70) / 2;
    stg_cellAlertEmailsAddressFrame = {rmLabel.x + 20, 0, aw, 20};
    stg_cellAlertEmailsConfirmationFrame = {stg_cellAlertEmailsAddressFrame.x + aw + 10, 0, aw, 20};
    stg_cellAlertEmailsConfirmationSendFrame = {stg_cellAlertEmailsConfirmationFrame.x + aw + 10, 0, 50, 20};
}

// Font sizes serve as the unit for most offsets inside the panels, so the fonts come first, then
// the panels, then what lies in them. The panels share y 45, the 40-point bar plus the initial
// offset of 5; that sum is written out, so it has to follow a change of either.
void Metrics::computeSetupScreen() {
    const bool pad = p_.pad;
    const double W = p_.W, H = p_.H, L = p_.L, R = p_.R;
    if (pad) {
        msp_viewNameFont = msp_volIconFont = Font{"Helvetica", 18};
        msp_microphoneLabelFont = msp_diskSpaceLabelFont = msp_batteryLifeLabelFont = msp_optionsLabelFont =
            msp_buttonFont = Font{"Helvetica", 16};
    } else {
        msp_viewNameFont = msp_volIconFont = Font{"HelveticaNeue", 14};
        msp_microphoneLabelFont = msp_diskSpaceLabelFont = msp_batteryLifeLabelFont = msp_optionsLabelFont =
            msp_buttonFont = Font{"HelveticaNeue", 14};
    }
    msp_speakerNameLabelFont = {"HelveticaNeue", 14};
    msp_viewNameTextColor = Colour::fromRGBA(0.2, 0.2, 0.2, 1);
    const double v = msp_viewNameFont.size();
    // 1.3 times the font size, rounded up: 20.8 becomes 21 on the pad and 18.2 becomes 19 on the
    // phone.
    const double buttonHeight = ceilf1(1.3 * msp_buttonFont.size());

    if (pad) {
        msp_viewFrame = {0, 0, W * 0.8, H * 0.5};
        const double vw = msp_viewFrame.width;
        msp_navbarFrame = {0, 0, vw, 40};
        msp_verticalInitialOffset = 5;
        msp_verticalObjectGap = 5;
        msp_microphoneBorderedFrame = msp_diskSpaceBorderedFrame = msp_optionsBorderedFrame =
            Rect{35, 45, vw * 0.4, 110};
        msp_speakerBorderedFrame = msp_batteryLifeBorderedFrame = Rect{vw * 0.6, 45, vw * 0.4, 110};
        msp_connectRemoteButtonFrame = {v / 2 + 35, 45, vw * 0.4, buttonHeight};
        msp_startMonitoringButtonFrame = {v / 2 + vw * 0.6, 45, vw * 0.4, buttonHeight};
    } else {
        msp_viewFrame = {0, 0, W, H};
        msp_navbarFrame = {0, 0, W, 40};
        msp_verticalInitialOffset = 5;
        msp_verticalObjectGap = 3;
        // Two panels of 47 percent leave a rest that becomes the margins and the gap between them.
        // With W 375 and no insets, P is 176.25 rounded up to 177 and G is (375 - 354) / 3 = 7.
        // When L is above 0 it is used as the gap instead.
        const double P = ceilf1((W - L - R) * 0.47);
        const double G = L > 0 ? L : floorf1((W - 2 * P) / 3);
        msp_microphoneBorderedFrame = msp_diskSpaceBorderedFrame = msp_optionsBorderedFrame = Rect{G, 45, P, 110};
        // G is counted twice because the microphone panel's x already holds the left margin: 7 + 7
        // + 177 = 191, so the panel ends at 368, again 7 from the edge.
        msp_speakerBorderedFrame = {G + msp_microphoneBorderedFrame.x + P, 45, P, 100};
        msp_batteryLifeBorderedFrame = {msp_speakerBorderedFrame.x, 45, P, 110};
        msp_connectRemoteButtonFrame = {G + v / 2, 45, W * 0.4, buttonHeight};
        msp_startMonitoringButtonFrame = {msp_speakerBorderedFrame.x + 10, 45, W * 0.4, buttonHeight};
    }

    // Inside the speaker panel.
    const double speakerWidth = msp_speakerBorderedFrame.width;
    // The icon font and the view name font are assigned together above, so i equals v: 18 on the
    // pad and 14 on the phone.
    const double i = msp_volIconFont.size();
    if (pad) {
        // These frames are relative to the panel. With v 18 the slider starts at 33 and ends 57
        // before the panel's right edge, 6 points short of the loud icon, which starts 51 before
        // it.
        msp_volumeViewFrame = {ceilf1(1.8 * v), ceilf1(0.8 * v), speakerWidth - ceilf1(5 * v), 100};
        msp_minVolIconFrame = {ceilf1(0.2 * v), ceilf1(1.1 * v), 50, ceilf1(1.1 * i)};
        msp_maxVolIconFrame = {speakerWidth - ceilf1(2.8 * v), ceilf1(1.1 * v), 50, ceilf1(1.2 * i)};
    } else {
        // With a size of 14 the slider starts at 21 and ends 41 before the right edge; the loud
        // icon starts 37 before it, leaving 4 points between them.
        msp_volumeViewFrame = {ceilf1(1.5 * i), ceilf1(0.5 * i), speakerWidth - 3 * i - 20, 100};
        msp_minVolIconFrame = {0, ceilf1(v), 50, ceilf1(1.2 * i)};
        msp_maxVolIconFrame = {speakerWidth - ceilf1(1.2 * i) - 20, ceilf1(v), 50, ceilf1(1.2 * i)};
    }
    const Rect& volume = msp_volumeViewFrame;
    const double speakerNameHeight = ceilf1(1.2 * msp_speakerNameLabelFont.size());
    msp_speakerNameLabelFrame = pad ? Rect{volume.x, volume.height * 0.55, volume.width * 0.7, speakerNameHeight}
                                    : Rect{volume.x, volume.height * 0.5, volume.width * 0.6, speakerNameHeight};

    // Check boxes and their labels.
    auto padStyleLabel = [](const Rect& box, double panelWidth, double p) {
        // The label starts 15 after the box and keeps two font sizes free at the right: a box at
        // 4, 18 wide, gives cx 37, and in a panel of 320 with font size 16 the width is 320 - (37
        // + 32) = 251.
        double cx = box.x + box.width + 15;
        return Rect{cx, box.y, panelWidth - (cx + ceilf1(2 * p)), ceilf1(1.2 * p)};
    };
    const double pm = msp_microphoneLabelFont.size();
    if (pad) {
        msp_microphoneCheckboxFrame = {ceilf1(0.2 * v), ceilf1(v), 18, 18};
        msp_microphoneLabelFrame = padStyleLabel(msp_microphoneCheckboxFrame, msp_microphoneBorderedFrame.width, pm);
    } else {
        // The phone's box is centred on its label, which follows the box.
        Rect box{ceilf1(0.5 * v), 0, 15, 15};
        // The label needs the box's x and width, and the box's y needs the label, so y is left 0
        // until the label is known. Twice the box width makes the gap as wide as the box: 7 + 30 =
        // 37.
        double cx = box.x + 2 * box.width;
        msp_microphoneLabelFrame = {cx, ceilf1(v), msp_microphoneBorderedFrame.width - (cx + ceilf1(2 * pm)),
                                    ceilf1(1.2 * pm)};
        // Centres the 15-point box on the label: a label at 14 with height 17 puts it at 14 + 1 =
        // 15.
        box.y = msp_microphoneLabelFrame.y + (msp_microphoneLabelFrame.height - 15) / 2;
        msp_microphoneCheckboxFrame = box;
    }
    // The options box has the same rule on phone and pad, 18 points wide, so its label can use the
    // pad-style helper in both cases.
    msp_optionsCheckboxFrame = {ceilf1(0.2 * v), ceilf1(v), 18, 18};
    msp_optionsLabelFrame =
        padStyleLabel(msp_optionsCheckboxFrame, msp_optionsBorderedFrame.width, msp_optionsLabelFont.size());
    msp_microphoneGapBetweenY = pad ? 10 : 2;
    msp_optionsGapBetweenY = 10;
    // Room for five lines. One line's height is rounded up before it is multiplied: on the phone
    // 18.2 becomes 19 and the label 95 high, which from y 15 just fills a panel of 110.
    auto infoLabel = [pad](const Rect& panel, double p) {
        return pad ? Rect{25, 25, panel.width * 0.8, ceilf1(1.3 * p) * 5}
                   : Rect{15, 15, panel.width * 0.9, ceilf1(1.3 * p) * 5};
    };
    msp_diskSpaceLabelFrame = infoLabel(msp_diskSpaceBorderedFrame, msp_diskSpaceLabelFont.size());
    msp_batteryLifeLabelFrame = infoLabel(msp_batteryLifeBorderedFrame, msp_batteryLifeLabelFont.size());
}

void Metrics::computeListsAndComposer() {
    const bool pad = p_.pad;
    const double W = p_.W, H = p_.H, R = p_.R;
    rlg_cellFont = pad ? Font{"Helvetica", 14} : Font{"HelveticaNeue", 14};
    rlg_viewFrame = {0, 0, W * 0.8, H * 0.8};
    const double r = rlg_cellFont.size();
    rlg_cellDateFrame = {1, 1, 30, r};
    rlg_cellElapsedFrame = {51, 1, 15, r};
    // The columns are 20 points apart. In a view 800 wide the message runs from 86 to 760 and the
    // status from 780 to 800, so the 126 and 106 must be changed together.
    rlg_cellMessageFrame = {86, 1, rlg_viewFrame.width - 126, r};
    rlg_cellStatusFrame = {rlg_cellMessageFrame.width + 106, 1, 20, r};

    if (pad) {
        fpp_filenameFont = {"Helvetica", 16};
        fpp_infoFont = {"Helvetica-Oblique", 14};
        fpp_legendFont = {"Helvetica-Oblique", 16};
        fpp_legendCommentFont = {"Helvetica-Oblique", 16};
        fpp_viewFrame = {0, 0, W * 0.8, H * 0.8};
    } else {
        fpp_filenameFont = {"HelveticaNeue", 16};
        fpp_infoFont = {"HelveticaNeue-Italic", 14};
        fpp_legendFont = {"HelveticaNeue-Italic", 16};
        fpp_legendCommentFont = {"HelveticaNeue-Italic", 14};
        // With an inset at the right the view stops 5 points before it, so W 800 and R 40 give
        // 755; without one, 10 points are left free.
        fpp_viewFrame = R > 0 ? Rect{0, 0, W - R - 5, H} : Rect{0, 0, W - 10, H};
    }
    fpp_infoColor = Colour::fromRGBA(0.5, 0.5, 0.5, 1);

    if (pad) {
        ape_labelFont = {"Helvetica-Bold", 16};
        ape_fixedContentFont = ape_variableContentFont = Font{"Helvetica", 16};
        ape_fixedContentItalicFont = {"Helvetica-Oblique", 16};
        ape_buttonFont = {"Helvetica", 16};
        ape_viewFrame = {0, 0, W * 0.8, H * 0.8};
    } else {
        ape_labelFont = {"HelveticaNeue", 16};
        ape_fixedContentFont = ape_variableContentFont = Font{"HelveticaNeue", 14};
        ape_fixedContentItalicFont = {"HelveticaNeue-Italic", 14};
        ape_buttonFont = {"HelveticaNeue", 16};
        ape_viewFrame = {0, 0, W, H};
    }
    ape_cellInsets = {2, 10, 2, 10};
    ape_labelGap = 10;
    ape_labelColor = ape_fixedContentColor = Colour::fromRGBA(0, 0, 0, 1);
    ape_variableContentColor = Colour::fromRGBA(0.5, 0.5, 0.5, 1);
    ape_labelAlignment = 2;
}

} // namespace interface
