/*
 * Corrects the accessory's horizontal position after the base layout, leaving its height in the
 * cell alone.
 */
#include "interface/AdxTableViewCell.h"

#include <QWidget>

namespace interface {

AdxTableViewCell::AdxTableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent)
    : TableViewCell(style, reuseIdentifier, parent) {}

void AdxTableViewCell::setSelected(bool selected, bool animated) {
    TableViewCell::setSelected(selected, animated);
}

void AdxTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    if (accessoryType() == AccessoryType::Checkmark) {
        // An absolute position, so repeated layouts agree: a cell 320 wide puts the mark at 290.
        if (QWidget* mark = accessoryMark())
            mark->move(width() - kCheckmarkInsetFromRight, mark->y());
        return;
    }
    QWidget* accessory = accessoryView();
    // Relative to the current x, so it counts on the base layout having placed the view afresh.
    if (accessory && !accessory->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
        accessory->move(accessory->x() + kAccessoryViewShift, accessory->y());
}

} // namespace interface
