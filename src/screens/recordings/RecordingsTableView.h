#pragma once
// The recordings list's table: one section of rows in a scrolling area, a header and a footer
// view of the screen's making, and an editing ("trash") mode that shows a delete button on
// each row the screen allows. It holds no list of its own: reloadData() asks its data source
// for the row count and to configure each row. Rows are made afresh on every reload (a list of
// recordings is short), so a row never carries another row's progress view or spinner.
//
// A row (RecordingCell) has named parts: two icon labels, the name field, the note under the
// name (shown only on a row that has something to say; the row is as much taller), the delete
// button, and an optional trailing view (the spinner or the progress bar of the export and mail
// work). Main thread.
//
// From the keyboard the table is one stop of Tab (while it has rows). It keeps the row the
// keyboard stands on (the current row) and draws a ring around it while the table has the
// focus; the keys it answers (arrows, Home, End, pages, Return, Delete) go to its owner as
// ListKeys, which decides what they do (RecordingsListRules). A control of a row that takes the
// focus (a name field, a delete button) is scrolled into view.

#include "interface/AdxTableViewCell.h"
#include "screens/recordings/RecordingsListRules.h"

#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <optional>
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

    // A name longer than the field's width is shown on more lines (nameLines) while it is not
    // being edited; the field is as tall as they need. `height`: the field's height for one line.
    void setOneLineHeight(int height);
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    // The lines the name is shown on at the field's width (one: the name as the field edits it).
    QStringList shownLines() const { return linesForWidth(width()); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void filterEdit(const QString& text);
    QStringList linesForWidth(int width) const;
    // Where the text stands inside the field when it is `size` (less its frame and margins).
    QRect textRectFor(QSize size) const;
    QString lastClean_;
    bool bordered_ = false;
    int oneLineHeight_ = 0;
};

class RecordingCell : public interface::AdxTableViewCell {
public:
    explicit RecordingCell(QWidget* parent = nullptr);

    int row = -1;
    QLabel* icon1;
    QLabel* icon2;
    NameField* nameField;
    // Under the name; hidden on a row with nothing to say. A shown note adds its height to the
    // row's.
    QLabel* note;
    QPushButton* deleteButton;

    // The spinner or progress bar at the row's right end; replaces (and deletes) the last one.
    void setTrailingView(QWidget* view);
    QWidget* trailingView() const { return trailing_.data(); }
    void removeTrailingView();

    std::function<void(int row)> onClicked;
    std::function<void(int row)> onDelete;

    // The ring of the row the keyboard stands on, while its table has the focus.
    void setFocusMark(bool marked);
    bool hasFocusMark() const { return focusMark_; }
    static constexpr double kFocusRingWidth = 2.0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeTrailing();
    QPointer<QWidget> trailing_;
    bool focusMark_ = false;
};

class RecordingsTableView : public QScrollArea {
public:
    explicit RecordingsTableView(QWidget* parent = nullptr);
    ~RecordingsTableView() override;

    // The data source and the row events (set by the screen).
    std::function<int()> numberOfRows;
    std::function<void(RecordingCell& cell, int row)> configureCell;
    // Places a row's parts for the row's width (every layout pass; never touches the name).
    std::function<void(RecordingCell& cell)> layoutCell;
    // Sizes the header and the footer for the rows' width (the viewport's: a scroll bar shown
    // takes its width from them too), before the rows are laid out under the header.
    std::function<void(int width)> layoutHeaderAndFooter;
    std::function<bool(int row)> canEditRow;
    std::function<void(int row)> didClickRow;
    std::function<void(int row)> commitDelete;
    // A key the list answers, pressed while the table has the focus.
    std::function<void(ListKey key)> didPressKey;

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

    // The row the keyboard stands on (nullopt before any); setting it scrolls it into view.
    std::optional<int> currentRow() const { return currentRow_; }
    void setCurrentRow(std::optional<int> row);
    // The row that shows the ring while the table has the focus: the current row, else the first.
    std::optional<int> markedRow() const;
    // How many rows one page key moves from the row the keyboard stands on (the first before
    // any), down or up, by the rows' real heights.
    int rowsPerPage(bool down) const;
    // The table has the keys: the focus, or the focus of its window before that is activated.
    bool holdsKeyboard() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateFocusMarks();
    QWidget* content_;
    QWidget* header_ = nullptr;
    QWidget* footer_ = nullptr;
    std::vector<RecordingCell*> cells_;
    int rowHeight_ = 44;
    int bottomInset_ = 0;
    bool editing_ = false;
    std::optional<int> currentRow_;
    QMetaObject::Connection focusWatch_;
};

} // namespace screens::recordings
