#pragma once
// The recordings list's table cell: after the platform has laid it out, a checkmark row moves
// its mark to 30 points from the right edge, and any other row moves a composite accessory
// view 60 points to the right. Main thread.

#include "platform/ui/TableViewCell.h"

namespace interface {

class AdxTableViewCell : public platform::ui::TableViewCell {
public:
    // Where a checkmark row's mark starts: this far in from the cell's right edge.
    static constexpr int kCheckmarkInsetFromRight = 30;
    // How far right a composite accessory view goes past where the platform put it.
    static constexpr int kAccessoryViewShift = 60;

    AdxTableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent = nullptr);

    void setSelected(bool selected, bool animated) override;
    void layoutSubviews() override;
};

} // namespace interface
