#pragma once
// The one place where the geometry, fonts and colours of every screen are decided. Screens
// read their frames, fonts, colours and gaps here and never invent their own. Every value is
// computed from one full-screen size, the screen description (idiom, safe-area insets, status
// bar) and two padlock images, and recomputed when a screen reports a change of size.
//
// The computation itself needs no display: frames are plain rectangles, fonts are names and
// sizes, colours are plain colours; the one text measure it takes goes through a replaceable
// measurer. The sizing and drawing helpers at the end work on widgets.
//
// Main thread only (the screens call it from their layout and resize handlers).

#include "frame/Colour.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QObject;
class QTextDocument;
class QWidget;

namespace platform::ui {
class NavigationBar;
class NavigationController;
} // namespace platform::ui

namespace interface {

using platform::ui::EdgeInsets;
using platform::ui::Font;
using platform::ui::Rect;
using platform::ui::Size;
using Colour = frame::Colour;

class Metrics {
public:
    // Measures `text` in `font` inside `box` (a non-positive side is unbounded), wrapping words
    // when asked; gives the bounding size. The default uses the toolkit's font metrics.
    using TextMeasurer = std::function<Size(const QString& text, const QFont& font, Size box, bool wordWrap)>;
    static void setTextMeasurer(TextMeasurer measurer); // nullptr: the default
    static Size measureText(const QString& text, const QFont& font, Size box, bool wordWrap);

    static Metrics& sharedInstance();
    // Computes the dimensions for the current screen's bounds, then the colours.
    Metrics();

    // Recomputes every frame, number and font (and the idiom's colours) for a full-screen size.
    // `sender` is the screen that asks (it may be nullptr). Always true.
    bool initDimensions(Size size, bool safeAreaInsetsDidChange, const QObject* sender);
    void initColors();

    unsigned supportedOrientations() const;
    void setAllowPortraitRotation(bool allow) { allowPortraitRotation = allow; }

    // ---- Sizing and drawing helpers (widgets; main thread) ----
    void setSizeThatFits(QWidget* control) const;
    void adjustsFontToFit(QWidget* control, double minimumScaleFactor) const;
    Size heightThatFitsForString(const QString& text, double width, EdgeInsets padding, const QFont& font) const;
    Size heightThatFitsForAttributedString(const QTextDocument& text, double width, EdgeInsets padding,
                                           const std::optional<QFont>& font) const;
    Size widthThatFitsForString(const QString& text, double width, double height, EdgeInsets padding,
                                const QFont& font) const;
    double getHeightOfStatusBar() const;
    // The bar's standard height for the orientation (0: the current status-bar orientation);
    // a controller's own bar gives the height of the current orientation.
    double getHeightOfNavigationBar(const platform::ui::NavigationController* controller, int orientation) const;
    double getHeightOfStatusAndNavigationBar(const platform::ui::NavigationController* controller,
                                             int orientation) const;
    Rect getViewFrameWithCorrectOrientation(const QWidget* view) const;
    void addBordersToObject(QWidget* view) const;
    QWidget* createBorderedViewWithFrame(Rect frame, const QString& title, const QColor& backgroundColor) const;
    void setNavigationBarTitleColorAndFont(platform::ui::NavigationBar* bar) const;
    void setButtonColor(QAbstractButton* button) const;
    void setButton(QAbstractButton* button, bool selected) const;
    void setButtonDisabledColor(QAbstractButton* button) const;
    void clearButtonColor(QAbstractButton* button) const;
    void setBarButtonDisabledItemColor(QAbstractButton* item) const;
    // Margins and relative sizes in percent of the container; NaN: not given.
    void positionObject(QWidget* object, const QWidget* container, double leftMargin, double rightMargin,
                        double topMargin, double bottomMargin, double relativeWidth, double relativeHeight) const;
    void positionObjectCentredBelow(QWidget* object, const QWidget* reference, double offset) const;
    void positionObjectVerticallyCentredToRightOf(QWidget* object, const QWidget* reference, double offset) const;
    void positionObjectVerticallyCentredToLeftOf(QWidget* object, const QWidget* reference, double offset) const;
    std::string getLocalCurrencySymbol() const;

    // The fields are named by the screen they lay out:
    //   main_      title screen                 bulletin_  bulletin pop-up of the title screen
    //   irv_       remote-monitoring viewer     info_      information screen of the title screen
    //   mon_       monitoring and playback      svc_       support screen
    //   stg_       settings screen              msp_       monitoring set-up screen
    //   rlg_       a log list                   fpp_       recordings list (file picker)
    //   ape_       relay e-mail composer        form_      every form screen (colours, bar)
    //   button_    button colours by state      sco_       information pop-ups and borders
    // Fields without a prefix serve every screen.

    // ---- Global ----
    bool allowPortraitRotation = false;
    int preferredOrientation = 0;
    Rect actualScreenFrame;
    bool isLandscape = false;
    Rect landscapeScreenFrame;
    Rect landscapeSafeAreaFrame;
    double helpLabelFontSize = 0;
    int modalPresentationStyle = 0;
    double emojiButtonPointSize = 0;
    double setSizeThatFitsButtonWidthAdjustment = 0;
    double setSizeThatFitsButtonHeightAdjustment = 0;

    // ---- Title screen ----
    Rect main_titleFrame;
    Font main_titleFont;
    Font main_promoTitleFont;
    Colour main_promoTitleColor;
    Rect main_subtitleFrame;
    Font main_subtitleFont;
    Rect main_buttonFrame;
    Font main_buttonFont;
    double main_buttonVerticalSpacing = 0;
    Rect main_infoButtonFrame;
    Rect main_remoteMonitoringButtonFrame;

    // ---- Bulletin pop-up ----
    Rect bulletin_viewFrame;
    Rect bulletin_textViewFrame;
    Font bulletin_font;
    EdgeInsets bulletin_padding;

    // ---- Remote-monitoring viewer ----
    Rect irv_viewFrame;
    Rect irv_navigationBarFrame;
    Font irv_navbarTitleFont;

    // ---- Information screen ----
    Rect info_doneButtonFrame;
    Rect info_titleFrame;
    Font info_titleLabelFont;
    Rect info_graphHeadingFrame;
    Font info_info_graphHeadingFont;
    Rect info_frequencyAnalysisDetailsFrame;
    Font info_frequencyAnalysisDetailsFont;
    Colour info_frequencyAnalysisDetailsBackgroundColour;
    Rect info_summaryGraphDetailsFrame;
    Font info_summaryGraphDetailsFont;
    Colour info_summaryGraphDetailsBackgroundColour;
    Rect info_generalInformationFrame;
    Font info_generalInformationFont;
    Colour info_generalInformationBackgroundColour;
    Rect info_monitorGraphDetailsFrame;
    Font info_monitorGraphDetailsFont;
    Colour info_monitorGraphDetailsBackgroundColour;
    EdgeInsets info_textViewEdgeInsets;

    // ---- Monitoring and playback screen ----
    double mon_statusBarHeight = 0;
    double mon_statusBarWidth = 0;
    double mon_navigationBarHeight = 0;
    Rect mon_navigationBarFrame;
    Rect mon_instantaneousMonitorGraphFrame;
    Rect mon_instantaneousMonitorLabelFrame;
    Font mon_instantaneousMonitorLabelFont;
    Colour mon_instantaneousMonitorLabelTextColor;
    Colour mon_instantaneousMonitorLabelBackgroundColor;
    Rect mon_playbackFileLabelFrame;
    Font mon_playbackFileLabelFont;
    Colour mon_playbackFileLabelTextColor;
    Colour mon_playbackFileLabelBackgroundColor;
    Rect mon_summaryMonitorGraphFrame;
    Rect mon_summaryMonitorLabelFrame;
    Font mon_summaryMonitorLabelFont;
    Colour mon_summaryMonitorLabelTextColor;
    Colour mon_summaryMonitorLabelBackgroundColor;
    Rect mon_legendStartingFrame;
    double mon_legendStripeWidth = 0;
    double mon_legendStripeHeight = 0;
    double mon_legendStripeContainerGap = 0;
    double mon_legendItemGap = 0;
    Font mon_legendFont;
    Font mon_recordingTimeLabelFont;
    Rect mon_playbackSliderFrame;
    Rect mon_playbackSpinnerFrame;
    Rect mon_playbackSpinnerLabelFrame;
    Font mon_playbackSpinnerLabelFont;
    Rect mon_audioToolBarFrame;
    Rect mon_microphoneSliderFrame;
    Rect mon_microphoneLabelFrame;
    Rect mon_microphoneSliderLockedFrame;
    Rect mon_microphoneSliderUnLockedFrame;
    Rect mon_microphoneSensitivityResetButtonFrame;
    Rect mon_microphoneAutoButtonFrame;
    Font mon_microPhoneSensitivityLabelFont;
    Rect mon_feedbackLabelFrame;
    Font mon_feedbackLabelFont;
    Font mon_controlButtonFont;
    Rect mon_controlButtonFrame;
    Rect mon_terminationProgressViewFrame;
    double mon_controlButtonsGap = 0;
    double mon_controlButtonsBottomParkingGap = 0;
    double mon_hourMarkerHeight = 0;
    double mon_hourMarkerWidth = 0;
    Font mon_hourMarkerLabelFont;
    Font mon_distanceMovedFont;
    Rect mon_distanceMovedFrame;

    // ---- Support screen ----
    Rect svc_viewFrame;
    Rect svc_navbarFrame;
    Rect svc_tableViewFrame;
    Font svc_tableViewHeaderFont;
    double svc_heightForHeaderInSection = 0;
    double svc_heightForRowAtIndexPath = 0;
    Font svc_cellFont;
    Rect svc_cellNameFrame;
    Rect svc_cellValueFrame;
    Rect svc_cellValueButtonFrame;
    Font svc_cellButtonFont;

    // ---- Settings screen ----
    Rect stg_viewFrame;
    Rect stg_navbarFrame;
    Rect stg_tableViewFrame;
    Rect stg_tableViewHeaderFrame;
    Rect stg_tableViewFooterFrame;
    Rect stg_tableHeaderTextFrame;
    Font stg_tableSectionHeaderTextFont;
    Rect stg_tableSectionHeaderTextFrame;
    Font stg_tableViewHeaderFont;
    double stg_heightForHeaderInSection = 0;
    Font stg_cellButtonFont;
    Font stg_cellFont;
    Rect stg_cellWhistleIconFrame;
    Rect stg_cellWhistleLabelFrame;
    Rect stg_cellFrequencyTextFieldFrame;
    Rect stg_cellDurationTextFieldFrame;
    Rect stg_cellVolumeTextFieldFrame;
    double stg_cellWhistleXGap = 0;
    double stg_cellWhistleYGap = 0;
    double stg_cellSpaceAtBottom = 0;
    double stg_cellSingleItemRowHeight = 0;
    Rect stg_cellRecordMessageFrame;
    double stg_cellRecordMessagesYGap = 0;
    double stg_cellRecordMessagesRowHeight = 0;
    double stg_cellRecordMessageTrashPosnX = 0;
    Rect stg_cellPlaybackLabelFrame;
    double stg_cellPlaybackOriginY = 0;
    double stg_cellPlaybackOriginX = 0;
    double stg_cellPlaybackOffsetMiddleY = 0;
    double stg_cellPlaybackOffsetLastY = 0;
    double stg_cellPlaybackCheckboxAdjustment = 0;
    double stg_cellPlaybackLabelAdjustmentY = 0;
    Font stg_cellTrainButtonFont;
    Font stg_cellTrainButtonItalicFont;
    Rect stg_cellTrainButtonFrame;
    double stg_cellRHSofTrainButton = 0;
    Colour stg_cellDataEntryColor;
    Colour stg_cellDataEntryErrorColor;
    Rect stg_cellCheckBoxFrame;
    Rect stg_cellEmojiFrame;
    Font stg_cellEmojiFont;
    Rect stg_cellCheckboxLabelFrame;
    Rect stg_cellLongCheckboxLabelFrame;
    Rect stg_cellConfigureReprimandLabelFrame;
    Rect stg_cellConfigureReprimandTextboxFrame;
    double stg_cellConfigureReprimandInterLineSpacing = 0;
    Rect stg_cellConfigureMoodFrequenciesLabelFrame;
    Rect stg_cellConfigureMoodFrequenciesTextboxFrame;
    Rect stg_cellConfigureMoodFrequenciesSampleColorFrame;
    double stg_cellConfigureMoodFrequenciesInterColumnSpacing = 0;
    Rect stg_cellConfigureMoodFrequenciesLockedPanButtonFrame;
    Rect stg_cellConfigureMoodFrequenciesUnlockedPanButtonFrame;
    Font stg_cellConfigureMoodFrequenciesDoubleArrowFont;
    double stg_cellRemoteMonitoringRowHeight = 0;
    Rect stg_cellConfigureRemoteMonitoringLabelFrame;
    Rect stg_cellConfigureRemoteMonitoringTextboxFrame;
    Rect stg_cellConfigureEmailServerLabelFrame;
    Rect stg_cellConfigureEmailServerTextboxFrame;
    Rect stg_cellAlertEmailsLabelFrame;
    Rect stg_cellAlertEmailsTextboxFrame;
    double stg_cellAlertEmailsInterLineSpacing = 0;
    Rect stg_cellAlertEmailsAddressFrame;
    Rect stg_cellAlertEmailsConfirmationFrame;
    Rect stg_cellAlertEmailsConfirmationSendFrame;
    Font stg_cellAlertEmailsAddressTitleFont;

    // ---- Monitoring set-up screen ----
    double msp_verticalInitialOffset = 0;
    double msp_verticalObjectGap = 0;
    Rect msp_viewFrame;
    Rect msp_navbarFrame;
    Font msp_viewNameFont;
    Colour msp_viewNameTextColor;
    Rect msp_speakerBorderedFrame;
    Rect msp_volumeViewFrame;
    Rect msp_minVolIconFrame;
    Rect msp_maxVolIconFrame;
    Font msp_volIconFont;
    Rect msp_speakerNameLabelFrame;
    Font msp_speakerNameLabelFont;
    Rect msp_microphoneBorderedFrame;
    Rect msp_microphoneCheckboxFrame;
    Font msp_microphoneLabelFont;
    Rect msp_microphoneLabelFrame;
    double msp_microphoneGapBetweenY = 0;
    Rect msp_diskSpaceBorderedFrame;
    Font msp_diskSpaceLabelFont;
    Rect msp_diskSpaceLabelFrame;
    Rect msp_batteryLifeBorderedFrame;
    Font msp_batteryLifeLabelFont;
    Rect msp_batteryLifeLabelFrame;
    Rect msp_optionsBorderedFrame;
    Rect msp_optionsCheckboxFrame;
    Font msp_optionsLabelFont;
    Rect msp_optionsLabelFrame;
    double msp_optionsGapBetweenY = 0;
    Rect msp_connectRemoteButtonFrame;
    Rect msp_startMonitoringButtonFrame;
    Font msp_buttonFont;

    // ---- Log list ----
    Rect rlg_viewFrame;
    Font rlg_cellFont;
    Rect rlg_cellDateFrame;
    Rect rlg_cellElapsedFrame;
    Rect rlg_cellMessageFrame;
    Rect rlg_cellStatusFrame;

    // ---- Recordings list ----
    Rect fpp_viewFrame;
    Font fpp_filenameFont;
    Font fpp_infoFont;
    Colour fpp_infoColor;
    Font fpp_legendFont;
    Font fpp_legendCommentFont;

    // ---- Relay e-mail composer ----
    Rect ape_viewFrame;
    EdgeInsets ape_cellInsets;
    double ape_labelGap = 0;
    Font ape_labelFont;
    Font ape_fixedContentFont;
    Font ape_fixedContentItalicFont;
    Font ape_variableContentFont;
    Colour ape_labelColor;
    Colour ape_fixedContentColor;
    Colour ape_variableContentColor;
    int ape_labelAlignment = 0;
    Font ape_buttonFont;

    // ---- Every form screen ----
    Colour form_backgroundColor;
    Colour form_shadedBackgroundColor;
    Colour form_navbarBackgroundColor;
    Colour form_navbarTintColor;
    Colour form_navbarTitleColour;
    Font form_navbarTitleFont;

    // ---- Button states ----
    Colour button_UIControlStateHighlighted_Color;
    Colour button_UIControlStateNormal_Color;
    Colour button_ErrorIndicator_Color;
    Colour button_Disabled_Color;
    Colour button_RemoteMonitoringOngoing_Color;
    Colour button_RemoteMonitoringFinished_Color;

    // ---- Information pop-ups and borders ----
    Colour sco_informationPopups_background_color;
    Colour sco_informationPopups_text_color;
    Colour sco_view_border_color;

    // ---- Others ----
    Colour tableSectionHeader_color;
    Colour stateGoodColour;
    Colour stateOKColour;
    Colour stateFairColour;
    Colour statePoorColour;
    Colour stateBadColour;

private:
    // The computation's steps, in the order they run.
    void computeTitleScreen();
    void computeBulletinAndViewer();
    void computeInformationScreen();
    void computeMonitoringScreen();
    void computeSupportScreen();
    void computeSettingsScreen();
    void computeSetupScreen();
    void computeListsAndComposer();

    // Inputs of one computation.
    struct Pass {
        bool pad = false;
        double W = 0, H = 0, AW = 0, AH = 0, SW = 0, SH = 0;
        double T = 0, L = 0, B = 0, R = 0;
        double S = 0; // status-bar height for layout
        double Smin = 0, Smax = 0;
        Size closedPadlock, openPadlock;
        double mainScreenWidth = 0, mainScreenHeight = 0;
    };
    Pass p_;
};

} // namespace interface
