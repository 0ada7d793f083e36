#pragma once
// The recordings list's table cell: after the platform has laid it out, a checkmark row moves
// its own non-interactive button to 30 points from the right edge, and any other row moves a
// composite accessory view 60 points to the right. Main thread.

#include "platform/ui/TableViewCell.h"

namespace interface {

class AdxTableViewCell : public platform::ui::TableViewCell {
public:
    AdxTableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent = nullptr);

    void setSelected(bool selected, bool animated) override;
    void layoutSubviews() override;
};

} // namespace interface
