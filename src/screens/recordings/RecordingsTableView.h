#pragma once
// The recordings list's table: one section of rows in a scrolling area, a header and a footer
// view of the screen's making, and an editing ("trash") mode that shows a delete button on
// each row the screen allows. It holds no list of its own: reloadData() asks its data source
// for the row count and to configure each row. Rows are made afresh on every reload (a list of
// recordings is short), so a row never carries another row's progress view or spinner.
//
// A row (RecordingCell) has named parts: two icon labels, the name field, the delete button,
// and an optional trailing view (the spinner or the progress bar of the export and mail
// work). Main thread.

#include "interface/AdxTableViewCell.h"

#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace screens::recordings {

// A row's name: what is typed or pasted is filtered (filterTypedText) before it stays in the
// field, so a forbidden character never reaches a file name.
class NameField : public QLineEdit {
public:
    explicit NameField(QWidget* parent = nullptr);
    std::function<void()> onBeginEditing;
    // Typing or a paste brought characters the filter took out: `typed` is the field's text
    // as it was before the filter.
    std::function<void(const std::string& typed)> onCharactersLeftOut;
    // Shows the field as a changeable one (border) or as plain text.
    void setBordered(bool bordered);
    bool isBordered() const { return bordered_; }
    // The white background of a name being edited, and back to the plain look.
    void setEditingBackground(bool editing);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void filterEdit(const QString& text);
    QString lastClean_;
    bool bordered_ = false;
};

class RecordingCell : public interface::AdxTableViewCell {
public:
    explicit RecordingCell(QWidget* parent = nullptr);

    int row = -1;
    QLabel* icon1;
    QLabel* icon2;
    NameField* nameField;
    QPushButton* deleteButton;

    // The spinner or progress bar at the row's right end; replaces (and deletes) the last one.
    void setTrailingView(QWidget* view);
    QWidget* trailingView() const { return trailing_.data(); }
    void removeTrailingView();

    std::function<void(int row)> onClicked;
    std::function<void(int row)> onDelete;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeTrailing();
    QPointer<QWidget> trailing_;
};

class RecordingsTableView : public QScrollArea {
public:
    explicit RecordingsTableView(QWidget* parent = nullptr);

    // The data source and the row events (set by the screen).
    std::function<int()> numberOfRows;
    std::function<void(RecordingCell& cell, int row)> configureCell;
    // Places a row's parts for the row's width (every layout pass; never touches the name).
    std::function<void(RecordingCell& cell)> layoutCell;
    std::function<bool(int row)> canEditRow;
    std::function<void(int row)> didClickRow;
    std::function<void(int row)> commitDelete;

    void reloadData();
    int rowCount() const { return static_cast<int>(cells_.size()); }
    // The row's cell, or nullptr when there is no such row.
    RecordingCell* cellForRow(int row) const;
    // The row whose name field this is, or -1.
    int rowOfNameField(const QLineEdit* field) const;

    void setRowHeight(int height);
    int rowHeight() const { return rowHeight_; }
    // The views above and below the rows; owned by the table.
    void setTableHeaderView(QWidget* view);
    void setTableFooterView(QWidget* view);
    QWidget* tableHeaderView() const { return header_; }
    QWidget* tableFooterView() const { return footer_; }

    bool isEditing() const { return editing_; }
    void setEditing(bool editing);

    // Lays the rows, header and footer out at the table's width.
    void layoutRows();
    void scrollToRow(int row);
    // Room kept free below the last row (the on-screen keyboard).
    void setBottomInset(int inset);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    QWidget* header_ = nullptr;
    QWidget* footer_ = nullptr;
    std::vector<RecordingCell*> cells_;
    int rowHeight_ = 44;
    int bottomInset_ = 0;
    bool editing_ = false;
};

} // namespace screens::recordings
