// The rows that shape a correction and the mood colours: which sounds make up a correction and
// in what order, the seven timing rules, colour analysis, and the five mood frequencies with
// their colour samples, their padlock and their drag.

#include "settings/SettingsViewController.h"

#include "frame/AppDelegate.h"
#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "frame/UIColorProperties.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Images.h"
#include "platform/ui/WidgetStyle.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace settings {

using platform::ui::Fonts;
using platform::ui::Rect;
namespace keys = settings_keys;

namespace {

platform::UserDefaults& store() {
    return platform::UserDefaults::standard();
}

// Gives the lowest and highest frequency of the mapping, in that order. Without a shared hub the
// default limits stand in, so the rows can still be built and coloured.
std::pair<double, double> frequencyRange() {
    if (auto* hub = frame::AppDelegateHub::shared())
        return {hub->frequencyMapping_minFrequency(), hub->frequencyMapping_maxFrequency()};
    return {frame::AppDelegateHub::kDefaultMinFrequency, frame::AppDelegateHub::kDefaultMaxFrequency};
}

// Saturation, brightness and opacity are fixed at full, so the frequency changes the hue and
// nothing else. The legend and the mood samples both come through here, which keeps their colours
// comparable.
QColor hueColour(double frequency) {
    return interface::toQColor(
        frame::Colour::fromHSBA(frame::UIColorProperties::getHueFromFrequency(frequency), 1.0, 1.0, 1.0));
}

// The frequency legend: the hues of the mapping range from left to right.
QPixmap rainbow(int width, int height) {
    // A pixmap with a zero side is null and cannot be painted on, so each side is at least 1
    // pixel.
    QPixmap pixmap(std::max(1, width), std::max(1, height));
    QPainter painter(&pixmap);
    const auto [lo, hi] = frequencyRange();
    // One column per pixel: the first gets the lowest frequency and the last the highest. With a
    // range of 100 to 1100 and a width of 101, column 50 gets 100 + 1000 * 50 / 100 = 600. A width
    // of 1 would divide by zero without the inner max.
    for (int x = 0; x < pixmap.width(); ++x)
        painter.fillRect(x, 0, 1, pixmap.height(), hueColour(lo + (hi - lo) * x / std::max(1, pixmap.width() - 1)));
    return pixmap;
}

QPushButton* padlockButton(QWidget* parent, const Rect& frame, const char* image) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setGeometry(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
                        static_cast<int>(frame.height));
    const QImage picture = platform::ui::Images::named(std::string("Images V2/") + image);
    button->setIcon(QIcon(QPixmap::fromImage(picture)));
    // The icon size is copied from the button, so the geometry has to be set before this line.
    button->setIconSize(button->size());
    return button;
}

} // namespace

// ---- Playback order -------------------------------------------------------------------------------------

SettingsCell* SettingsViewController::makeCellForReprimandPlaybackOrder() {
    // Lays out four groups from left to right: the whistles before the reprimand, the reprimand,
    // the whistles before the praise, and the praise. The widgets are all created first, because
    // the gap between the groups depends on their measured widths.
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    const auto& m = *metrics_;
    auto& s = store();
    const std::string commands = frame::AppDelegateHub::shared() ? frame::AppDelegateHub::shared()->appDirRecordedCommands() : "";
    // A command without its recording gets a locked box further down. Its tick is still read from
    // the store, so the lock does not change the stored choice.
    const bool reprimandPresent = frame::AppDelegate::doesFile("ReprimandRecording.m4a", commands);
    const bool praisePresent = frame::AppDelegate::doesFile("PraiseRecording.m4a", commands);
    const QString lockIcon = QString::fromUtf8("\u25FD\uFE0F");
    const Rect box = m.stg_cellEmojiFrame;
    // The tag ties a box to its entry in the check box table, through which checkboxChanged finds
    // the key to write. That handler also names boxes 1, 2, 4 and 5 in its switch for exclusive
    // pairs, so renumbering a box means changing both places.
    auto makeBox = [&](int tag, bool locked, std::string_view key) {
        return makeCheckbox(box, tag, locked, s.boolForKey(std::string(key)), lockIcon, content);
    };
    chkBox1_ = makeBox(1, false, keys::kSetting_BeforeWhistleEnabled);
    chkBox2_ = makeBox(2, false, keys::kSetting_BeforeTritoneWhistleEnabled);
    chkBox3_ = makeBox(3, !reprimandPresent, keys::kSetting_ReprimandEnabled);
    chkBox4_ = makeBox(4, false, keys::kSetting_AfterWhistleEnabled);
    chkBox5_ = makeBox(5, false, keys::kSetting_AfterTritoneWhistleEnabled);
    chkBox6_ = makeBox(6, !praisePresent, keys::kSetting_PraiseEnabled);
    // The whistle boxes are captioned with notes only: they say what they switch in words.
    const std::pair<QWidget*, const char*> boxWords[] = {
        {chkBox1_, "CORRECTION_WHISTLE_BEFORE_REPRIMAND_TOOLTIP"},
        {chkBox2_, "CORRECTION_TRITONE_BEFORE_REPRIMAND_TOOLTIP"},
        {chkBox4_, "CORRECTION_WHISTLE_BEFORE_PRAISE_TOOLTIP"},
        {chkBox5_, "CORRECTION_TRITONE_BEFORE_PRAISE_TOOLTIP"},
    };
    for (const auto& [boxWidget, key] : boxWords) {
        boxWidget->setToolTip(text(key));
        boxWidget->setAccessibleName(text(key));
    }

    // Each whistle box says in words which whistle it switches, its note beside them.
    auto caption = [&](const char* glyph, const char* key) {
        auto* l = new QLabel(QString::fromUtf8(glyph) + " " + text(key), content);
        l->setFont(Fonts::font(m.stg_cellFont));
        l->adjustSize();
        return l;
    };
    QLabel* note1 = caption("\u266A", "CORRECTION_WHISTLE_CAPTION");
    QLabel* tri1 = caption("\U0001F3B6", "CORRECTION_TRITONE_CAPTION");
    QLabel* note2 = caption("\u266A", "CORRECTION_WHISTLE_CAPTION");
    QLabel* tri2 = caption("\U0001F3B6", "CORRECTION_TRITONE_CAPTION");
    // Both whistle groups carry the same two captions, so the wider one of the first group gives
    // the column width for both.
    const double captionWidth = std::max(note1->width(), tri1->width());
    // A command label may take at most 18% of the table's width: in a table 500 wide that is 90,
    // however wide the metrics' frame is.
    auto commandLabel = [&](const char* key) {
        Rect f = m.stg_cellCheckboxLabelFrame;
        f.width = std::min(f.width, m.stg_tableViewFrame.width * 0.18);
        QLabel* l = makeLabel(content, f, text(key), true);
        shrinkToFit(l, 0.8);
        return l;
    };
    QLabel* reprimandLabel = commandLabel("PLAY_REPRIMAND_COMMAND_BUTTON_TITLE");
    QLabel* praiseLabel = commandLabel("PLAY_PRAISE_COMMAND_BUTTON_TITLE");

    realisticTrainButton_ = makeTrainButton(content, trainTitle("PLAY_CORRECTION_BUTTON_TITLE"));
    realisticTrainButton_->setObjectName("realisticTrainButton");
    connect(realisticTrainButton_, &QPushButton::clicked, this, [this] { playrealisticTrainButtonClicked(); });

    const double adj = m.stg_cellPlaybackCheckboxAdjustment;
    // The groups close up where the usual gap would run the praise under the train button; where
    // even that leaves no room between them, the train button goes below them, at the right.
    constexpr double kNarrowestGap = 6.0;
    const double tableWidth = m.stg_tableViewFrame.width;
    // Everything the four groups occupy except the three gaps between them, which is why the room
    // left over is divided by 3 below.
    const double groupsWithoutGaps = m.stg_cellPlaybackOriginX + 4.0 * (box.width + adj) + 2.0 * captionWidth +
                                     reprimandLabel->width() + praiseLabel->width() + m.stg_cellWhistleXGap;
    double rightmost = tableWidth - realisticTrainButton_->width() - 4.0;
    // With a table 600 wide and a button 96 wide, the groups must end by 600 - 96 - 4 = 500. If
    // they need 488, each gap would be 12 / 3 = 4, under the minimum of 6, so the button moves
    // below and the groups may reach 596.
    const bool buttonBelow = (rightmost - groupsWithoutGaps) / 3.0 < kNarrowestGap;
    if (buttonBelow)
        rightmost = tableWidth - 4.0;
    // The usual gap applies unless the room left is smaller; then the three gaps share that room
    // equally.
    const double gap = std::min(playbackOrderGroupGap(tableWidth, m.stg_cellPlaybackOriginX, box.width, adj,
                                                      captionWidth, reprimandLabel->width()),
                                (rightmost - groupsWithoutGaps) / 3.0);
    const double top = m.stg_cellPlaybackOriginY;
    const double lower = top + m.stg_cellPlaybackOffsetLastY;
    double x = m.stg_cellPlaybackOriginX;
    // Places a box and caption above a second box and caption, then moves x on to the next group.
    // x is shared with the single boxes placed in between, so the order of these calls is the
    // order on screen.
    auto placePair = [&](QWidget* upper, QLabel* upperCaption, QWidget* bottom, QLabel* bottomCaption) {
        upper->move(static_cast<int>(x), static_cast<int>(top));
        upperCaption->move(static_cast<int>(x + box.width + adj), static_cast<int>(top));
        bottom->move(static_cast<int>(x), static_cast<int>(lower));
        bottomCaption->move(static_cast<int>(x + box.width + adj), static_cast<int>(lower));
        x += box.width + adj + captionWidth + gap;
    };
    placePair(chkBox1_, note1, chkBox2_, tri1);
    chkBox3_->move(static_cast<int>(x), static_cast<int>(top));
    reprimandLabel->move(static_cast<int>(x + box.width + adj), static_cast<int>(top));
    x += box.width + adj + reprimandLabel->width() + gap;
    placePair(chkBox4_, note2, chkBox5_, tri2);
    chkBox6_->move(static_cast<int>(x), static_cast<int>(top));
    praiseLabel->move(static_cast<int>(x + box.width + adj), static_cast<int>(top));
    if (buttonBelow) {
        // The centring comes before the loop, which reads the final positions of these widgets to
        // find the lowest edge. The button then goes below that edge.
        verticallyCentre(content, {chkBox3_, reprimandLabel, chkBox6_, praiseLabel});
        double bottom = 0;
        for (QWidget* w : {static_cast<QWidget*>(tri1), static_cast<QWidget*>(tri2), static_cast<QWidget*>(reprimandLabel),
                           static_cast<QWidget*>(praiseLabel), chkBox2_.data(), chkBox5_.data()})
            bottom = std::max<double>(bottom, w->y() + w->height());
        realisticTrainButton_->move(static_cast<int>(rightmost - realisticTrainButton_->width()),
                                    static_cast<int>(bottom + m.stg_cellConfigureReprimandInterLineSpacing));
        return cell;
    }
    // The praise group ends a little left of the train button.
    const double praiseRight = praiseLabel->x() + praiseLabel->width();
    // The button keeps its usual place unless the praise label reaches too far, and it does not
    // pass the right limit. With the praise ending at 410, a gap of 10, a usual x of 400 and a
    // limit of 500, it lands at 420.
    realisticTrainButton_->move(
        static_cast<int>(std::min(rightmost, std::max(praiseRight + m.stg_cellWhistleXGap, m.stg_cellTrainButtonFrame.x))),
        realisticTrainButton_->y());
    verticallyCentre(content, {chkBox3_, reprimandLabel, chkBox6_, praiseLabel, realisticTrainButton_});
    return cell;
}

// ---- Timing ----------------------------------------------------------------------------------------------

SettingsCell* SettingsViewController::makeCellForConfigurePlayingOfReprimandAndPraiseCommands() {
    // Builds one row per timing rule from the table below. The tag leads to the rule's stored
    // value here and to its key and limits when configureNumericTextFieldChanged handles an edit.
    SettingsCell* cell = makePlainCell();
    // The row builder is passed no frames, so these two members are set before the first row is
    // added.
    optionLabelFrame_ = metrics_->stg_cellConfigureReprimandLabelFrame;
    optionTextBoxFrame_ = metrics_->stg_cellConfigureReprimandTextboxFrame;
    struct Row {
        int tag;
        const char* labelKey;
        bool decimals;
    };
    // Each tag needs an entry in the numeric field table, because the lookup in the loop is
    // dereferenced unchecked. Tags are numbered per kind of control: 1 is also a check box and a
    // mood elsewhere in this class.
    static const Row rows[] = {
        {1, "CORRECTION_SECONDS_BEFORE_FIRST_REPRIMAND", false},
        {2, "CORRECTION_SECONDS_BETWEEN_REPRIMANDs", false},
        {3, "CORRECTION_NUMBER_OF_BARKS_BEFORE_REPRIMAND", false},
        {4, "CORRECTION_MONITOR_INTERVAL_FOR_REPRIMAND", true},
        {5, "CORRECTION_QUIET_ELAPSED_BEFORE_REPRIMAND", true},
        {6, "CORRECTION_PLAY_PRAISE_IF_SILENT_FOR_INTERVAL", true},
        {7, "CORRECTION_PLAY_PRAISE_IF_WITHIN_ELAPSED_SINCE_REPRIMAND", true},
    };
    double y = 0;
    for (const Row& r : rows) {
        const double value = storedNumber(*numericField(r.tag));
        // Each call returns where its row ends, and the next row starts one spacing further down:
        // a row ending at 30 with a spacing of 8 puts the next at 38.
        y = addOptionPlusNumericFieldRowToCell(cell, y, text(r.labelKey, "Tessivon"), value, r.decimals, r.tag, true) +
            metrics_->stg_cellConfigureReprimandInterLineSpacing;
    }
    return cell;
}

// ---- Colour analysis ----------------------------------------------------------------------------------------

SettingsCell* SettingsViewController::makeCellForEnablingColorAudioAnalysis() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    const auto& m = *metrics_;
    chkBoxColorAudioAnalysis_ = makeCheckbox(m.stg_cellCheckBoxFrame, 8, false,
                                             store().boolForKey(std::string(keys::kSetting_colorAudioAnalysis)),
                                             QString(), content);
    const double x = m.stg_cellCheckboxLabelFrame.x;
    // The space up to the train button's right edge is halved between label and picture, less a
    // gap each. With x at 50, the edge at 350 and a gap of 10, each is 140 wide: the label spans
    // 50 to 190 and the picture 200 to 340.
    const double width = (m.stg_cellRHSofTrainButton - x) / 2.0 - m.stg_cellWhistleXGap;
    QLabel* label = makeLabel(content, {x, m.stg_cellCheckboxLabelFrame.y, width, 4 * m.stg_cellFont.size()},
                              text("COLOR_ANALYSIS_SWITCH_LABEL", "Tessivon"), true);
    // A strip of the mood colours stands for the coloured graph.
    auto* picture = new QLabel(content);
    picture->setGeometry(static_cast<int>(x + width + m.stg_cellWhistleXGap), 1, static_cast<int>(width),
                         static_cast<int>(m.stg_cellSingleItemRowHeight - 2));
    const QImage image = platform::ui::Images::ifPresent("Images V2/MoodAnalysisDisplay.png");
    // If the picture file is absent, the strip is drawn from the current mapping range. The
    // drawing takes its size from the label, so the geometry is set first.
    picture->setPixmap(image.isNull() ? rainbow(picture->width(), picture->height()) : QPixmap::fromImage(image));
    picture->setScaledContents(true);
    verticallyAlign({chkBoxColorAudioAnalysis_, label, picture});
    return cell;
}

// ---- Mood frequencies -----------------------------------------------------------------------------------------

void SettingsViewController::colourSample(QWidget* sample, std::int64_t frequency) {
    // Callers pass the sample on without checking it, so a missing one is ignored here.
    if (!sample)
        return;
    platform::ui::WidgetStyle::setBackgroundColor(sample, hueColour(static_cast<double>(frequency)));
    platform::ui::WidgetStyle::setBorder(sample, 2, Qt::black);
}

// Builds five mood rows in two columns, with the frequency legend in the place a sixth would take.
// The widgets are kept in moodRows_ at index tag - 1, where the drag looks them up again.
SettingsCell* SettingsViewController::makeCellToConfigureMoodFrequencies() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    const auto& m = *metrics_;
    const Rect& lf = m.stg_cellConfigureMoodFrequenciesLabelFrame;
    const Rect& tf = m.stg_cellConfigureMoodFrequenciesTextboxFrame;
    const Rect& sf = m.stg_cellConfigureMoodFrequenciesSampleColorFrame;
    // Moves a whole row so that its label starts one column spacing after the first column's
    // sample. With labels at 10, samples ending at 150 and a spacing of 20, the shift is 160 and
    // the second column starts at 170.
    const double secondColumnShift = sf.maxX() + m.stg_cellConfigureMoodFrequenciesInterColumnSpacing - lf.x;
    auto addRow = [&](int tag, double y, bool secondColumn) {
        // The result is used unchecked, so addRow may be called only with tags that have an entry
        // in the mood table.
        const MoodField* mood = moodField(tag);
        const double dx = secondColumn ? secondColumnShift : 0.0;
        // Shown as the monitoring screen's legend places it: within the mapping's range.
        const std::int64_t value = frame::StoredNumbers::readInteger(mood->key);
        MoodRow& row = moodRows_[static_cast<std::size_t>(tag - 1)];
        row.label = makeLabel(content, {lf.x + dx, lf.y + y, lf.width, lf.height},
                              text(std::string(mood->legendKey).c_str()), false);
        // The label gets the full column width and at least the row's height, but stays taller if
        // its text made it so. handlePanGesture tests the press against the label's rectangle, so
        // this also sets where a drag can start.
        row.label->setGeometry(static_cast<int>(lf.x + dx), static_cast<int>(lf.y + y), static_cast<int>(lf.width),
                               std::max(row.label->height(), static_cast<int>(lf.height)));
        // handlePanGesture reads this tag back to learn which mood was pressed.
        setTag(row.label, tag);
        shrinkToFit(row.label, 0.6);
        row.field = makeField(content, tag, true, true);
        row.field->setGeometry(static_cast<int>(tf.x + dx), static_cast<int>(tf.y + y), static_cast<int>(tf.width),
                               static_cast<int>(tf.height));
        row.field->setText(QString::number(value));
        row.field->onBeginEditing = [this](SettingsTextField* f) { configureLabelFrequencyTextFieldBeginEditing(f); };
        row.field->onEndEditing = [this](SettingsTextField* f) { configureLabelFrequencyTextFieldChanged(f); };
        row.sample = new QWidget(content);
        row.sample->setGeometry(static_cast<int>(sf.x + dx), static_cast<int>(sf.y + y), static_cast<int>(sf.width),
                                static_cast<int>(sf.height));
        colourSample(row.sample, value);
        // Returns the lower of the two bottom edges, so a legend that needs more height than its
        // field pushes the next line down.
        return std::max<double>(row.label->y() + row.label->height(), row.field->y() + row.field->height());
    };
    const double g = m.stg_cellConfigureReprimandInterLineSpacing;
    // Each line starts below the taller row of the line above. The two calls in a max may run in
    // either order, as each fills its own entry of moodRows_.
    double line1 = std::max(addRow(1, 0, false), addRow(2, 0, true));
    double line2 = std::max(addRow(3, line1 + g, false), addRow(4, line1 + g, true));
    addRow(5, line2 + g, false);

    auto* legend = new QLabel(content);
    legend->setGeometry(static_cast<int>(lf.x + secondColumnShift), static_cast<int>(lf.y + line2 + g),
                        static_cast<int>(sf.maxX() - lf.x), static_cast<int>(lf.height));
    legend->setPixmap(rainbow(legend->width(), legend->height()));

    // The two padlocks share one state, and the one on show tells it: closed means the drag is
    // locked. A click on either calls the action that swaps them.
    moodFrequencyLockPanButton_ =
        padlockButton(content, m.stg_cellConfigureMoodFrequenciesLockedPanButtonFrame, "Padlock.png");
    moodFrequencyLockPanButton_->setObjectName("moodFrequencyLockPanButton");
    connect(moodFrequencyLockPanButton_, &QPushButton::clicked, this, [this] { actionUnlockMoodFrequenciesPan(); });
    moodFrequencyUnLockPanButton_ =
        padlockButton(content, m.stg_cellConfigureMoodFrequenciesUnlockedPanButtonFrame, "Padlock Open.png");
    moodFrequencyUnLockPanButton_->setObjectName("moodFrequencyUnLockPanButton");
    connect(moodFrequencyUnLockPanButton_, &QPushButton::clicked, this, [this] { actionLockMoodFrequenciesPan(); });
    // The row starts locked, also when it is built again, because isMoodPanUnlocked goes by which
    // padlock is hidden.
    moodFrequencyUnLockPanButton_->hide();
    verticallyCentre(content, {moodFrequencyLockPanButton_, moodFrequencyUnLockPanButton_});

    auto* arrows = new QLabel(QString::fromUtf8("\u2190\u2192"), content);
    arrows->setFont(Fonts::font(m.stg_cellConfigureMoodFrequenciesDoubleArrowFont));
    arrows->adjustSize();
    // Centres the arrows on the closed padlock: a button at 300 that is 40 wide and arrows 24 wide
    // give 308. This reads the padlock's position, so it follows the centring above.
    arrows->move(moodFrequencyLockPanButton_->x() + (moodFrequencyLockPanButton_->width() - arrows->width()) / 2,
                 moodFrequencyLockPanButton_->y() + moodFrequencyLockPanButton_->width());
    arrows->stackUnder(moodFrequencyLockPanButton_);
    // The arrows lie under the padlock and let the mouse through, so they take no click from it
    // and a press on them reaches what is behind.
    arrows->setAttribute(Qt::WA_TransparentForMouseEvents);

    // A plain label ignores mouse presses, so a press on a legend travels up to the content
    // widget, with its position in that widget's coordinates. eventFilter picks it up there.
    content->installEventFilter(this);
    // No mood is being dragged in a newly built row, so a tag left from an earlier row must not
    // carry over.
    touchedLabelTag_ = 0;
    return cell;
}

void SettingsViewController::actionUnlockMoodFrequenciesPan() {
    if (!moodFrequencyLockPanButton_ || !moodFrequencyUnLockPanButton_)
        return;
    // The closed padlock is toggled first and the open one is set to its opposite, so one of them
    // is left on show. isHidden reads the widget's own flag, so this also works while the row
    // itself is off screen.
    moodFrequencyLockPanButton_->setHidden(!moodFrequencyLockPanButton_->isHidden());
    moodFrequencyUnLockPanButton_->setHidden(!moodFrequencyLockPanButton_->isHidden());
}

void SettingsViewController::actionLockMoodFrequenciesPan() {
    if (!moodFrequencyLockPanButton_ || !moodFrequencyUnLockPanButton_)
        return;
    // The mirror of the unlock action: here the open padlock is toggled and the closed one
    // follows.
    moodFrequencyUnLockPanButton_->setHidden(!moodFrequencyUnLockPanButton_->isHidden());
    moodFrequencyLockPanButton_->setHidden(!moodFrequencyUnLockPanButton_->isHidden());
}

// Before the row is built there is no padlock, and that counts as locked.
bool SettingsViewController::isMoodPanUnlocked() const {
    return moodFrequencyLockPanButton_ && moodFrequencyLockPanButton_->isHidden();
}

// Takes one drag through its states: Began finds the mood, Changed moves its frequency and Ended
// saves. The position matters only at the start; after that the sideways part of the translation,
// measured from the press, does the work.
void SettingsViewController::handlePanGesture(PanState state, platform::ui::Point position,
                                               platform::ui::Point translation) {
    if (!isMoodPanUnlocked())
        return;
    if (state == PanState::Began) {
        // A drag moves the mood whose legend it starts on; one that starts elsewhere moves none.
        touchedLabelTag_ = 0;
        for (const MoodRow& row : moodRows_) {
            if (!row.label)
                continue;
            const double x = position.x - row.label->x(), y = position.y - row.label->y();
            // The edges count as inside. Where two legends touch, the first in row order wins,
            // since the search stops there.
            if (x >= 0 && y >= 0 && x <= row.label->width() && y <= row.label->height()) {
                touchedLabelTag_ = tagOf(row.label);
                break;
            }
        }
        // Clears the movement of the previous drag, so the first step is measured from this press.
        // The press is then handled as a first change as well.
        lastPannedMovementAmount_ = {0, 0};
        state = PanState::Changed;
    }
    if (state == PanState::Changed) {
        if (touchedLabelTag_ == 0)
            return;
        const MoodRow& row = moodRows_[static_cast<std::size_t>(touchedLabelTag_ - 1)];
        if (!row.field)
            return;
        // The translation is the total since the press, so the last total is subtracted to get the
        // new part: totals of 5 and then 12 give steps of 5 and 7. The total is noted before the
        // step is tried, so a step without a result is not added to the next one.
        const double step = translation.x - lastPannedMovementAmount_.x;
        lastPannedMovementAmount_ = translation;
        const auto [lo, hi] = frequencyRange();
        // The drag goes on from the number shown in the field, not from the stored one. Text that
        // is not a whole number reads as 0.
        const std::int64_t current = row.field->text().toLongLong();
        const auto next = moodDragStep(current, step, lo, hi);
        // No result means this step changes nothing: field, sample and store stay as they are.
        if (!next)
            return;
        row.field->setText(QString::number(*next));
        colourSample(row.sample, *next);
        // Each step is written to the store at once, while the synchronize waits for the end of
        // the drag.
        if (const MoodField* mood = moodField(touchedLabelTag_))
            store().setInteger(std::string(mood->key), *next);
        return;
    }
    if (state == PanState::Ended && touchedLabelTag_ != 0)
        store().synchronize();
    // Forgets the mood, so later movement has no effect until a new press lands on a legend.
    touchedLabelTag_ = 0;
}

bool SettingsViewController::eventFilter(QObject* watched, QEvent* event) {
    // This applies to whatever object is watched, and the event is not consumed: it still reaches
    // the base class below.
    if (event->type() == QEvent::EnabledChange)
        giveFocusToUnlockedButton(watched);
    // The cell may not have been built yet. Comparing with the cached cell limits the drag to the
    // mood row, as the filter also receives events of other objects.
    SettingsCell* moods = cachedCell(kSectionMoodFrequencies);
    if (moods && watched == moods->contentView()) {
        // One finger's drag on the row: the press begins it, moves change it, the release ends it.
        const platform::ui::Point& from = panPressedAt_;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            // The press point is kept as the origin for the moves that follow. After a press at
            // (40, 10), a move to (52, 11) gives a translation of (12, 1).
            panPressedAt_ = {e->position().x(), e->position().y()};
            handlePanGesture(PanState::Began, panPressedAt_, {0, 0});
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // A move without the left button held changes nothing, though it is consumed like the
            // others.
            if (e->buttons() & Qt::LeftButton)
                handlePanGesture(PanState::Changed, {e->position().x(), e->position().y()},
                                 {e->position().x() - from.x, e->position().y() - from.y});
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            handlePanGesture(PanState::Ended, {e->position().x(), e->position().y()},
                             {e->position().x() - from.x, e->position().y() - from.y});
            return true;
        }
        default:
            break;
        }
    }
    return ViewController::eventFilter(watched, event);
}

} // namespace settings
