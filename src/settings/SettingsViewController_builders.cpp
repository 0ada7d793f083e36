// The row builders and layout helpers every settings row is made with.

#include "settings/SettingsViewController.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/UIColorProperties.h"
#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "interface/SCO_CheckBox.h"
#include "platform/ui/Fonts.h"
#include "settings/CheckBoxState.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

namespace settings {

using platform::ui::Fonts;
using platform::ui::Rect;

namespace {

// The origin is rounded down and the size is cut to whole pixels separately, so a frame can lose a
// little at its right and bottom: x 10.7 with width 20.9 becomes x 10 with width 20, and ends at
// 30 instead of 31.6.
QRect qrect(const Rect& r) {
    return QRect(static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)), static_cast<int>(r.width),
                 static_cast<int>(r.height));
}

// The first free pixel row below the widget, in its parent's coordinates: y 10 with height 20
// gives 30, where QRect::bottom() would give 29.
double bottomOf(const QWidget* w) {
    return w->y() + w->height();
}

} // namespace

// The cell is created without a parent, so ownership passes to the caller. Its one-line height is
// only a starting size, and metrics_ must be set before any builder runs.
SettingsCell* SettingsViewController::makePlainCell() const {
    auto* cell = new SettingsCell;
    const auto& m = *metrics_;
    const double width = m.stg_tableViewFrame.width;
    cell->resize(static_cast<int>(width), static_cast<int>(m.stg_cellSingleItemRowHeight));
    return cell;
}

// The frame is only a starting geometry: text, font and wrapping are set first, then
// setSizeThatFits sizes the label with them in place. Code that places something beside the label
// should therefore read the label's own y and height, as the row builders below do.
QLabel* SettingsViewController::makeLabel(QWidget* parent, Rect frame, const QString& text, bool multiLine) const {
    auto* label = new QLabel(text, parent);
    label->setGeometry(qrect(frame));
    label->setFont(Fonts::font(metrics_->stg_cellFont));
    label->setWordWrap(multiLine);
    // Mouse presses pass through the label to the widget beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    metrics_->setSizeThatFits(label);
    return label;
}

QLabel* SettingsViewController::makeLongLabel(QWidget* parent, const QString& text) const {
    // A long label stops short of the status mark at the right of its row.
    Rect frame = metrics_->stg_cellLongCheckboxLabelFrame;
    // With the train buttons' right edge at 300 and the label starting at 10, the label gets at
    // most 300 - 60 - 10 = 230.
    frame.width = std::min(frame.width, metrics_->stg_cellRHSofTrainButton - kStatusMarkRoom - frame.x);
    return makeLabel(parent, frame, text, true);
}

// Tries the full size first, then steps down by 5% of the original size and stops at the first
// that fits; 20 points with a minimum of 0.8 tries 20, 19, 18, 17 and 16. If none fits, the label
// keeps the smallest size tried. The label needs its final frame beforehand, because the text is
// measured against it.
void SettingsViewController::shrinkToFit(QLabel* label, double minimumScale) {
    if (!label || label->text().isEmpty())
        return;
    const QFont original = label->font();
    const double size = Fonts::pointSize(original);
    // Repeated subtraction of 0.05 is not exact in binary, so the small tolerance keeps the
    // minimum scale itself from being skipped.
    for (double scale = 1.0; scale >= minimumScale - 1e-9; scale -= 0.05) {
        const QFont f = Fonts::withPointSize(original, size * scale);
        const QFontMetricsF fm(f);
        label->setFont(f);
        // A wrapping label is judged by the height its text takes at the label's width, with one
        // pixel of grace; a single-line label is judged by width alone.
        const bool fits =
            label->wordWrap()
                ? fm.boundingRect(QRectF(0, 0, label->width(), 1e4), Qt::TextWordWrap, label->text()).height() <=
                      label->height() + 1
                : fm.horizontalAdvance(label->text()) <= label->width();
        if (fits)
            return;
    }
}

// The caller connects the click; nothing is wired here.
QPushButton* SettingsViewController::makeTrainButton(QWidget* parent, const QString& title) const {
    auto* button = new QPushButton(title, parent);
    button->setGeometry(qrect(metrics_->stg_cellTrainButtonFrame));
    button->setFont(Fonts::font(metrics_->stg_cellTrainButtonFont));
    metrics_->setSizeThatFits(button);
    metrics_->addBordersToObject(button);
    return button;
}

// Right-aligned to the train buttons' edge and centred on besideLabel, which must already have its
// final geometry in the same parent. With the edge at 300, a 40 by 20 mark beside a label at y 10
// of height 30 lands at x 260, y 15.
QLabel* SettingsViewController::makeStatusMark(QWidget* parent, const QString& text, const QWidget* besideLabel) const {
    auto* mark = new QLabel(text, parent);
    mark->setFont(Fonts::font(metrics_->stg_cellTrainButtonFont));
    mark->adjustSize();
    metrics_->setSizeThatFits(mark);
    const double right = metrics_->stg_cellRHSofTrainButton;
    // Without a label to sit beside, the mark's own half height is used, which puts it at y 0.
    const double centre = besideLabel ? besideLabel->y() + besideLabel->height() / 2.0 : mark->height() / 2.0;
    mark->move(static_cast<int>(right - mark->width()), static_cast<int>(std::floor(centre - mark->height() / 2.0)));
    return mark;
}

// The field comes back without geometry, text or edit handlers; the caller supplies these.
SettingsTextField* SettingsViewController::makeField(QWidget* parent, int tag, bool numeric, bool enabled) const {
    auto* field = new SettingsTextField(parent);
    setTag(field, tag);
    field->setFontShrinkingToFit(Fonts::font(metrics_->stg_cellFont), 0.6);
    field->setAlignment(numeric ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    field->setEnabled(enabled);
    field->setColours(Qt::black, Qt::white);
    // Inside this const method `this` is const while endEditing is not, hence the cast.
    field->onReturn = [this] { const_cast<SettingsViewController*>(this)->endEditing(); };
    return field;
}

// Returns the bottom edge of the lower of label and field, measured in the content view, so the
// result already includes y. The text-field variant below returns a height instead, and the two
// must not be mixed when adding up rows.
double SettingsViewController::addOptionPlusNumericFieldRowToCell(SettingsCell* cell, double y, const QString& label,
                                                                  double value, bool allowDecimals, int tag,
                                                                  bool enabled) {
    Rect lf = optionLabelFrame_;
    lf.y += y;
    QLabel* l = makeLabel(cell->contentView(), lf, label, true);
    SettingsTextField* field = makeField(cell->contentView(), tag, true, enabled);
    const Rect& tf = optionTextBoxFrame_;
    field->setGeometry(static_cast<int>(tf.x), static_cast<int>(l->y() + (l->height() - tf.height) / 2.0),
                       static_cast<int>(tf.width), static_cast<int>(tf.height));
    field->setText(QString::fromStdString(formatNumber(value, allowDecimals ? 1 : 0, services_.locale)));
    field->onBeginEditing = [this](SettingsTextField* f) { configureNumericTextFieldBeginEditing(f); };
    field->onEndEditing = [this](SettingsTextField* f) { configureNumericTextFieldChanged(f); };
    return std::max(bottomOf(l), bottomOf(field));
}

// Returns the height of the taller control, without y: a row at y 50 whose label is 30 high and
// field 20 gives 30. `made`, when given, receives the field so that the caller can adjust it
// further.
double SettingsViewController::addOptionAndTextFieldRowToCell(SettingsCell* cell, double y, const QString& label,
                                                              const QString& value, int tag, bool enabled,
                                                              SettingsTextField** made) {
    Rect lf = optionLabelFrame_;
    lf.y += y;
    QLabel* l = makeLabel(cell->contentView(), lf, label, false);
    SettingsTextField* field = makeField(cell->contentView(), tag, false, enabled);
    const Rect& tf = optionTextBoxFrame_;
    field->setGeometry(static_cast<int>(tf.x), static_cast<int>(l->y() + (l->height() - tf.height) / 2.0),
                       static_cast<int>(tf.width), static_cast<int>(tf.height));
    field->setText(value);
    field->onBeginEditing = [this](SettingsTextField* f) { configureStringTextFieldBeginEditing(f); };
    field->onEndEditing = [this](SettingsTextField* f) { configureStringTextFieldChanged(f); };
    if (made)
        *made = field;
    return std::max<double>(l->height(), field->height());
}

// Returns the label; the height of the taller control goes out through rowHeight, which may be
// null.
QLabel* SettingsViewController::addOptionAndCheckboxRowToCell(SettingsCell* cell, double y, const QString& label,
                                                           double* rowHeight, bool value, int tag, bool enabled) {
    Rect lf = optionLabelFrame_;
    lf.y += y;
    // A long option (the secure connection says which port it uses) wraps short of its box.
    lf.width = std::min(lf.width, optionTextBoxFrame_.x - 8.0 - lf.x);
    QLabel* l = makeLabel(cell->contentView(), lf, label, true);
    const Rect& box = metrics_->stg_cellCheckBoxFrame;
    // The box is centred on the label as sized, so a box taller than its label starts above it:
    // height 30 beside a label at y 40 of height 20 starts at 35.
    Rect bf{optionTextBoxFrame_.x, l->y() + (l->height() - box.height) / 2.0, box.width, box.height};
    QWidget* made = makeCheckbox(bf, tag, !enabled, value, QString::fromUtf8("\u25FB\uFE0F"), cell->contentView());
    if (rowHeight)
        *rowHeight = std::max<double>(l->height(), made->height());
    return l;
}

// A locked option gets a plain label with the lock icon, which does not show `checked`. Both kinds
// carry the tag, so callers must test the type before treating the result as a check box.
QWidget* SettingsViewController::makeCheckbox(Rect frame, int tag, bool locked, bool checked, const QString& lockIcon,
                                              QWidget* parent) {
    if (locked) {
        auto* lock = new QLabel(lockIcon, parent);
        lock->setGeometry(qrect(frame));
        lock->setFont(Fonts::withPointSize(Fonts::font(metrics_->stg_cellFont), std::floor(0.7 * frame.height)));
        lock->setAlignment(Qt::AlignCenter);
        // Named after its row once the row is built (SettingsControlNames).
        lock->setObjectName("lockedOption");
        setTag(lock, tag);
        return lock;
    }
    auto* box = new interface::SCO_CheckBox(frame, parent);
    setTag(box, tag);
    setCheckBoxState(box, checked);
    // Connected only after the initial state is set, so that filling in the box is not handled as
    // an edit by the owner.
    connect(box, &interface::SCO_CheckBox::valueChanged, this, [this, box] { checkboxChanged(box); });
    return box;
}

// Moves all items onto the lowest centre line among them: centres at 20 and 26 both end at 26. The
// items must be non-null and share one parent, as their y values are compared directly.
void SettingsViewController::verticallyAlign(const std::vector<QWidget*>& items) {
    if (items.empty())
        return;
    double line = 0;
    for (QWidget* w : items)
        line = std::max(line, w->y() + w->height() / 2.0);
    for (QWidget* w : items)
        w->move(w->x(), static_cast<int>(std::round(line - w->height() / 2.0)));
}

// The height is worked out from the lowest direct child plus the bottom space, not read from the
// view, so call this once the other controls are in place. With the lowest edge at 90 and a space
// of 10, an item 40 high moves to y 30.
void SettingsViewController::verticallyCentre(QWidget* view, const std::vector<QWidget*>& items) const {
    double lowest = 0;
    for (QObject* child : view->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            lowest = std::max(lowest, bottomOf(w));
    const double height = lowest + metrics_->stg_cellSpaceAtBottom;
    for (QWidget* w : items) {
        // Positions are relative to the parent, so an item belonging to another view cannot be
        // centred here; it is reported and left where it is.
        if (!w || w->parent() != view) {
            ADX_FAIL("Logic Error in caller");
            continue;
        }
        w->move(w->x(), static_cast<int>((height - w->height()) * 0.5));
    }
}

// Works on everything below the view but not on the view itself. Check boxes are disabled in every
// case, text fields only when asked.
void SettingsViewController::grayOutOption(QWidget* view, bool disableTextFields) {
    for (QObject* child : view->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w)
            continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Heavier text gets a paler grey: 0.7 for bold, 0.6 for medium, 0.4 otherwise. The
            // family name is checked too, so a family ending in "medium" gets 0.6 even when its
            // weight reads as normal.
            const QString family = label->font().family().toLower();
            const int weight = label->font().weight();
            double grey = 0.4;
            if (weight >= QFont::Bold || family.endsWith("bold"))
                grey = 0.7;
            else if (weight >= QFont::Medium || family.endsWith("medium"))
                grey = 0.6;
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, QColor::fromRgbF(grey, grey, grey, 1.0));
            label->setPalette(p);
        } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            edit->setTextColor(QColor::fromRgbF(0.4, 0.4, 0.4, 1.0));
        } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
            QPalette p = field->palette();
            // Setting the role without a group covers the disabled state too, so the colour still
            // holds after the field is disabled below.
            p.setColor(QPalette::Text, disableTextFields ? QColor(Qt::lightGray) : QColor::fromRgbF(0.4, 0.4, 0.4));
            field->setPalette(p);
            if (disableTextFields)
                field->setEnabled(false);
        } else if (auto* box = qobject_cast<interface::SCO_CheckBox*>(w)) {
            box->setEnabled(false);
        }
        // Descends into every child widget, so controls nested in containers are reached as well.
        grayOutOption(w, disableTextFields);
    }
}

// Looks only in a row already built and never builds one. Other kinds of widget, such as buttons,
// are passed over even if their tag matches.
QWidget* SettingsViewController::controlWithTag(int section, int tag) const {
    SettingsCell* cell = cachedCell(section);
    if (!cell)
        return nullptr;
    for (QWidget* w : cell->contentView()->findChildren<QWidget*>())
        if (tagOf(w) == tag && (qobject_cast<SettingsTextField*>(w) || qobject_cast<interface::SCO_CheckBox*>(w) ||
                                qobject_cast<QLabel*>(w)))
            return w;
    return nullptr;
}

SettingsTextField* SettingsViewController::fieldWithTag(int section, int tag) const {
    SettingsCell* cell = cachedCell(section);
    if (!cell)
        return nullptr;
    for (auto* f : cell->contentView()->findChildren<SettingsTextField*>())
        if (tagOf(f) == tag)
            return f;
    return nullptr;
}

// Also nullptr when the option is locked, since its tag then belongs to a label; controlWithTag
// finds either.
interface::SCO_CheckBox* SettingsViewController::checkBoxWithTag(int section, int tag) const {
    SettingsCell* cell = cachedCell(section);
    if (!cell)
        return nullptr;
    for (auto* b : cell->contentView()->findChildren<interface::SCO_CheckBox*>())
        if (tagOf(b) == tag)
            return b;
    return nullptr;
}

// Tags 1 to 5 map to entries 0 to 4. The result is also nullptr while the mood row is not built or
// after its label is destroyed.
QLabel* SettingsViewController::moodLabel(int tag) const {
    return tag >= 1 && tag <= 5 ? moodRows_[static_cast<std::size_t>(tag - 1)].label.data() : nullptr;
}

// The range check must come before the subtraction: tag 0, which touchedLabelTag_ uses for no
// drag, would otherwise turn into a huge unsigned index.
QWidget* SettingsViewController::moodSample(int tag) const {
    return tag >= 1 && tag <= 5 ? moodRows_[static_cast<std::size_t>(tag - 1)].sample.data() : nullptr;
}

} // namespace settings
