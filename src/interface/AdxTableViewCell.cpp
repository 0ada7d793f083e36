#include "interface/AdxTableViewCell.h"

#include <QAbstractButton>

namespace interface {

AdxTableViewCell::AdxTableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent)
    : TableViewCell(style, reuseIdentifier, parent) {}

void AdxTableViewCell::setSelected(bool selected, bool animated) {
    TableViewCell::setSelected(selected, animated);
}

void AdxTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    if (accessoryType() == AccessoryType::Checkmark) {
        QList<QWidget*> subviews = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        if (subviews.isEmpty())
            return;
        // A button that takes no touches is the row's own mark.
        auto* button = qobject_cast<QAbstractButton*>(subviews.last());
        if (button && button->testAttribute(Qt::WA_TransparentForMouseEvents))
            button->move(width() - 30, button->y());
        return;
    }
    QWidget* accessory = accessoryView();
    if (accessory && !accessory->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
        accessory->move(accessory->x() + 60, accessory->y());
}

} // namespace interface
