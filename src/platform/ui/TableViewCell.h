#pragma once
// A table row with the design's cell anatomy: a text label, a detail label and an
// accessory (a standard mark or a view of the caller's) at the right edge. layoutSubviews
// places them; subclasses move things after it. Main thread.

#include <QWidget>

class QLabel;

namespace platform::ui {

class TableViewCell : public QWidget {
public:
    enum class Style { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
    // Numbered as the design numbers its accessory types.
    enum class AccessoryType {
        None = 0,
        DisclosureIndicator = 1,
        DetailDisclosureButton = 2,
        Checkmark = 3,
        DetailButton = 4
    };
    static constexpr int kAccessoryMargin = 15;

    TableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    QLabel* detailTextLabel() const { return detail_; }
    const QString& reuseIdentifier() const { return reuseIdentifier_; }

    AccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(AccessoryType type);
    // The caller's accessory, shown instead of the standard mark; owned by the cell.
    QWidget* accessoryView() const { return accessoryView_; }
    void setAccessoryView(QWidget* view);
    // The standard mark the accessory type shows (it takes no clicks); null until a type
    // that has one is set.
    QWidget* accessoryMark() const;

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);

    // Places the labels and the accessory for the cell's current size.
    virtual void layoutSubviews();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    QString reuseIdentifier_;
    QLabel* text_;
    QLabel* detail_;
    QLabel* mark_ = nullptr; // the standard accessory mark
    QWidget* accessoryView_ = nullptr;
    AccessoryType accessoryType_ = AccessoryType::None;
    bool selected_ = false;
};

} // namespace platform::ui
