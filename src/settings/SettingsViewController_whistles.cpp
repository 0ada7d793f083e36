// The single-whistle and tri-tone whistle rows: twelve fields (frequency, duration and volume
// of the whistle and of each tone), laid out on one line on a tablet and on two on a phone.

#include "settings/SettingsViewController.h"
#include "settings/SettingsKeyboardOrder.h"

#include "frame/StoredNumbers.h"
#include "interface/Metrics.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Screen.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <cmath>

namespace settings {

using platform::ui::Fonts;
using platform::ui::Rect;

namespace {

bool isPhone() {
    return platform::ui::Screen::current().idiom == platform::ui::Idiom::Phone;
}

// Whether the three captions and fields fit on one line before the train button; a narrow
// window gets the two-line layout even on a tablet.
bool fitsOnOneLine(const interface::Metrics& m, const QString& c1, const QString& c2, const QString& c3) {
    // Measured in the font that makeWhistleRow gives its captions. Text measured in another font
    // would let a row be judged to fit and then run under the train button.
    const QFontMetricsF fm(Fonts::font(m.stg_cellFont));
    // Six gaps, because makeWhistleRow leaves one after each caption and one after each field, so
    // the last gap stands before the train button. With captions 300 wide in total, fields 180 and
    // a gap of 10, the width is 540; from a label x of 20 the row needs the button at 560 or
    // further right.
    const double width = fm.horizontalAdvance(c1) + fm.horizontalAdvance(c2) + fm.horizontalAdvance(c3) +
                         m.stg_cellFrequencyTextFieldFrame.width + m.stg_cellDurationTextFieldFrame.width +
                         m.stg_cellVolumeTextFieldFrame.width + 6 * m.stg_cellWhistleXGap;
    return m.stg_cellWhistleLabelFrame.x + width <= m.stg_cellTrainButtonFrame.x;
}

} // namespace

// Builds one row of three fields, fills each from its stored value and reports the bottom and
// height of the last one, from which the caller places the next row. The `phone` flag means the
// two-line layout, which a narrow tablet window also gets. startTag settles both the settings keys
// and whether captions are shown.
void SettingsViewController::makeWhistleRow(SettingsCell* cell, double originY, WhistleFields& fields, int startTag,
                                            bool phone, double* lastItemBottom, double* lastItemHeight) {
    const auto& m = *metrics_;
    QWidget* content = cell->contentView();
    // Start tags 0 (the whistle) and 10 (the first tone) show captions; 20 and 30 do not, as their
    // rows stand under the first tone's captions.
    const bool captions = startTag < 11;
    struct Item {
        const char* longKey;
        const char* shortKey;
        const char* tooltipKey;
        Rect frame;
        // Points at the caller's own member, so that the loop can store each new field there. A
        // QPointer turns null when its widget is destroyed, so a rebuilt cell leaves no dangling
        // field behind.
        QPointer<SettingsTextField>* field;
        double minimumScale;
    };
    const Item items[3] = {
        {"WHISTLE_FREQUENCY", "WHISTLE_FREQUENCY_IPHONE", "WHISTLE_FREQUENCY_TOOLTIP", m.stg_cellFrequencyTextFieldFrame, &fields.frequency, 0.6},
        {"WHISTLE_DURATION", "WHISTLE_DURATION_IPHONE", "WHISTLE_DURATION_TOOLTIP", m.stg_cellDurationTextFieldFrame, &fields.duration, 0.6},
        {"WHISTLE_VOLUME", "WHISTLE_VOLUME_IPHONE", "WHISTLE_VOLUME_TOOLTIP", m.stg_cellVolumeTextFieldFrame, &fields.volume, 0.3},
    };
    // Used by the two-line layout only: the space left of the train button in three equal columns.
    // With the label at 20 and the button at 320, a column is 100 wide and the centres fall at 70,
    // 170 and 270.
    const double columnWidth = (m.stg_cellTrainButtonFrame.x - m.stg_cellWhistleLabelFrame.x) / 3.0;
    double x = m.stg_cellWhistleLabelFrame.x;
    double captionHeight = 0;
    QWidget* last = nullptr;
    for (int i = 0; i < 3; ++i) {
        const Item& it = items[i];
        // Tags run 1 to 3 for the whistle, then 11 to 13, 21 to 23 and 31 to 33 for the tones. The
        // tag chooses the settings key below, so changing the numbering changes which value a
        // field shows.
        const int tag = startTag + i + 1;
        auto* field = makeField(content, tag, true, true);
        *it.field = field;
        // The unit and the scale, which the short caption (or none) leaves out.
        field->setToolTip(text(it.tooltipKey));
        const std::string key = whistleKey(tag);
        // What the sound sequence plays: the stored value within its range.
        if (i == 0)
            field->setText(QString::number(frame::StoredNumbers::readInteger(key)));
        else
            field->setText(QString::fromStdString(formatNumber(frame::StoredNumbers::read(key), -1, services_.locale)));
        field->onBeginEditing = [this](SettingsTextField* f) { textFieldBeginEditing(f); };
        field->onEndEditing = [this](SettingsTextField* f) { textFieldChanged(f); };

        // The caption is measured even where it is not shown, so that the fields form columns.
        auto* caption = new QLabel(text(it.longKey), content);
        caption->setFont(Fonts::font(m.stg_cellFont));
        // Clicks on the caption pass through to whatever lies beneath it.
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        caption->adjustSize();
        m.setSizeThatFits(caption);
        // A caption keeps 10 units of its column free: in a column 100 wide, one of 91 is
        // exchanged for the short text and measured again, since its width centres it and its
        // height places the field below.
        if (phone && caption->width() > columnWidth - 10) {
            caption->setText(text(it.shortKey));
            caption->adjustSize();
            m.setSizeThatFits(caption);
        }
        captionHeight = std::max<double>(captionHeight, caption->height());
        // On one line, x moves past each caption and field in turn. It advances by the caption's
        // width even in rows that show none, which keeps the three tones' fields under each other.
        if (!phone) {
            caption->move(static_cast<int>(x), static_cast<int>(m.stg_cellWhistleLabelFrame.y + originY));
            x += caption->width() + m.stg_cellWhistleXGap;
            field->setGeometry(static_cast<int>(x), static_cast<int>(it.frame.y + originY),
                               static_cast<int>(it.frame.width), static_cast<int>(it.frame.height));
            x += it.frame.width + m.stg_cellWhistleXGap;
        } else {
            const double centre = m.stg_cellWhistleLabelFrame.x + columnWidth * (i + 0.5);
            caption->move(static_cast<int>(centre - caption->width() / 2.0),
                          static_cast<int>(m.stg_cellWhistleLabelFrame.y + originY));
            // Fields go below the captions where there are any. With originY 10, a caption 20 high
            // and a spacing of 5, the line starts at 35; without captions it starts at 10.
            const double lineY = originY + (captions ? captionHeight + m.stg_cellConfigureReprimandInterLineSpacing : 0);
            field->setGeometry(static_cast<int>(centre - it.frame.width / 2.0), static_cast<int>(it.frame.y + lineY),
                               static_cast<int>(it.frame.width), static_cast<int>(it.frame.height));
        }
        // Deleted only now, after its size has served the layout. Deleting a child widget also
        // takes it out of its parent.
        if (!captions)
            delete caption;
        last = field;
    }
    if (last) {
        *lastItemBottom = last->y() + last->height();
        *lastItemHeight = last->height();
    }
}

// Both whistle cells ask here, so the single whistle and the three tones get the same layout. On a
// phone the captions are not measured at all.
bool SettingsViewController::twoLineWhistleRows() const {
    return isPhone() || !fitsOnOneLine(*metrics_, text("WHISTLE_FREQUENCY"), text("WHISTLE_DURATION"),
                                       text("WHISTLE_VOLUME"));
}

SettingsCell* SettingsViewController::makeCellForWhistle() {
    SettingsCell* cell = makePlainCell();
    const auto& m = *metrics_;
    // makeWhistleRow writes through both pointers, so they must be given, though no second row
    // follows here to use them.
    double bottom = 0, height = 0;
    makeWhistleRow(cell, m.stg_cellWhistleLabelFrame.y, whistle_, 0, twoLineWhistleRows(), &bottom, &height);
    whistleTrainButton_ = makeTrainButton(cell->contentView(), trainTitle("PLAY_WHISTLE_BUTTON_TITLE"));
    whistleTrainButton_->setObjectName("whistleTrainButton");
    connect(whistleTrainButton_, &QPushButton::clicked, this, [this] { whistleTrainButtonClicked(); });
    auto* symbol = new QLabel(QString::fromUtf8("\u266A"), cell->contentView());
    const platform::ui::Font emoji = m.stg_cellEmojiFont;
    // One and a half times the emoji font's size, rounded down: 17 becomes 25.
    symbol->setFont(Fonts::font(emoji.name, std::floor(1.5 * emoji.size())));
    symbol->adjustSize();
    // Centred on the button's height, so the button must have its place and the symbol its final
    // size first.
    symbol->move(static_cast<int>(m.stg_cellWhistleIconFrame.x),
                 whistleTrainButton_->y() + (whistleTrainButton_->height() - symbol->height()) / 2);
    verticallyCentre(cell->contentView(), {whistleTrainButton_, symbol});
    return cell;
}

// Stacks three rows, each starting where the previous one's measurements say, then adds one train
// button and one symbol for all of them.
SettingsCell* SettingsViewController::makeCellForTritoneWhistle() {
    SettingsCell* cell = makePlainCell();
    const auto& m = *metrics_;
    const bool phone = twoLineWhistleRows();
    const double spacing = m.stg_cellConfigureReprimandInterLineSpacing;
    double origin = m.stg_cellWhistleLabelFrame.y;
    for (int row = 0; row < 3; ++row) {
        double bottom = 0, height = 0;
        makeWhistleRow(cell, origin, tones_[static_cast<std::size_t>(row)], 10 * (row + 1), phone, &bottom, &height);
        // In two lines the first row also holds the captions, so the next origin comes from its
        // real bottom. Elsewhere a row is as high as its field: from origin 10, with height 30 and
        // spacing 5, one-line rows start at 10, 45 and 80.
        if (phone && row == 0)
            origin = bottom + spacing;
        else
            origin += height + spacing;
    }
    triToneTrainButton_ = makeTrainButton(cell->contentView(), trainTitle("PLAY_WHISTLE_BUTTON_TITLE"));
    triToneTrainButton_->setObjectName("triToneTrainButton");
    // It plays the three tones: walked after them, not between the second and the third.
    triToneTrainButton_->setProperty(SettingsKeyboardOrder::kAfterTheRestProperty, true);
    // One row height below the usual button position, keeping its x. This comes before the symbol
    // is placed, because the symbol takes its y from the button.
    triToneTrainButton_->move(triToneTrainButton_->x(),
                              static_cast<int>(m.stg_cellTrainButtonFrame.y + m.stg_cellSingleItemRowHeight));
    connect(triToneTrainButton_, &QPushButton::clicked, this, [this] { tritoneWhistleTrainButtonClicked(); });
    auto* symbol = new QLabel(QString::fromUtf8("\U0001F3B6"), cell->contentView());
    symbol->setFont(Fonts::font(m.stg_cellEmojiFont));
    symbol->adjustSize();
    symbol->move(static_cast<int>(m.stg_cellWhistleIconFrame.x),
                 triToneTrainButton_->y() + (triToneTrainButton_->height() - symbol->height()) / 2);
    verticallyCentre(cell->contentView(), {triToneTrainButton_, symbol});
    return cell;
}

} // namespace settings
