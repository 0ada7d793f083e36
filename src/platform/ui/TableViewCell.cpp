/*
 * A table row built from two labels and, at its right edge, either a caller's accessory view or a
 * glyph. The accessory setters and each resize end in layoutSubviews, which places the accessory
 * first and gives the labels the width that is left. A caller's view takes precedence over the
 * glyph, which stays hidden while the view is set. Selection is merely a flag that the paint step
 * reads.
 */
#include "platform/ui/TableViewCell.h"

#include "platform/ui/Fonts.h"

#include <QLabel>
#include <QPainter>

namespace platform::ui {

TableViewCell::TableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent)
    : QWidget(parent), style_(style), reuseIdentifier_(reuseIdentifier), text_(new QLabel(this)),
      detail_(new QLabel(this)) {
    text_->setFont(Fonts::systemFont(17));
    detail_->setFont(Fonts::systemFont(style == Style::Subtitle ? 12 : 17));
    detail_->setVisible(style != Style::Default);
    resize(320, 44);
}

void TableViewCell::setAccessoryType(AccessoryType type) {
    accessoryType_ = type;
    const char* glyph = nullptr;
    switch (type) {
    case AccessoryType::None:
        break;
    case AccessoryType::DisclosureIndicator:
        glyph = "\u203A";
        break;
    case AccessoryType::Checkmark:
        glyph = "\u2713";
        break;
    case AccessoryType::DetailDisclosureButton:
    case AccessoryType::DetailButton:
        glyph = "\u24D8";
        break;
    }
    // The glyph label is made the first time a type needs one and then reused; going back to None
    // blanks and hides it.
    if (glyph && !mark_) {
        mark_ = new QLabel(this);
        mark_->setFont(Fonts::systemFont(17));
        // Lets presses on the glyph fall through to the cell.
        mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (mark_) {
        mark_->setText(glyph ? QString::fromUtf8(glyph) : QString());
        mark_->setVisible(glyph && !accessoryView_);
    }
    layoutSubviews();
}

void TableViewCell::setAccessoryView(QWidget* view) {
    // The cell disposes of the view it replaces, so callers must not keep using it. Setting the
    // same view again keeps it.
    if (accessoryView_ && accessoryView_ != view)
        accessoryView_->deleteLater();
    accessoryView_ = view;
    if (view) {
        view->setParent(this);
        // Needed because setParent hides a widget, even one that was visible before.
        view->show();
    }
    // Removing the view brings back the glyph of the current type.
    if (mark_)
        mark_->setVisible(!view && accessoryType_ != AccessoryType::None);
    layoutSubviews();
}

QWidget* TableViewCell::accessoryMark() const {
    return mark_;
}

void TableViewCell::setSelected(bool selected, bool) {
    selected_ = selected;
    update();
}

// Works from the right edge inwards: an accessory 24 wide takes 32 from the labels, counting the
// 8-point gap.
void TableViewCell::layoutSubviews() {
    int right = width() - kAccessoryMargin;
    if (accessoryView_) {
        QSize s = accessoryView_->size();
        accessoryView_->move(right - s.width(), (height() - s.height()) / 2);
        right -= s.width() + 8;
    } else if (mark_ && mark_->isVisible()) {
        mark_->adjustSize();
        mark_->move(right - mark_->width(), (height() - mark_->height()) / 2);
        right -= mark_->width() + 8;
    }
    int left = kAccessoryMargin;
    if (style_ == Style::Subtitle) {
        // Two stacked halves with 4 points free at top and bottom: in a cell 44 high the text
        // spans 4 to 22 and the detail 22 to 40.
        text_->setGeometry(left, 4, right - left, height() / 2 - 4);
        detail_->setGeometry(left, height() / 2, right - left, height() / 2 - 4);
    } else if (style_ == Style::Default) {
        text_->setGeometry(left, 0, right - left, height());
    } else {
        // The remaining styles share the width in halves, with the detail aligned to the right.
        text_->setGeometry(left, 0, (right - left) / 2, height());
        detail_->setGeometry(left + (right - left) / 2, 0, (right - left) / 2, height());
        detail_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
}

void TableViewCell::resizeEvent(QResizeEvent*) {
    layoutSubviews();
}

void TableViewCell::paintEvent(QPaintEvent*) {
    if (!selected_)
        return;
    // Qt paints child widgets after their parent, so the labels and accessory stay on top of this
    // fill.
    QPainter(this).fillRect(rect(), QColor(217, 217, 217));
}

} // namespace platform::ui
