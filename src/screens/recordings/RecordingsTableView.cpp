/*
 * Shows the recordings as a scrolling column of row widgets, and hands clicks, keys and deletions
 * to callbacks that its owner sets. A reload throws the rows away and builds new ones, lets the
 * owner fill them, then stacks them between an optional header and footer; a row's place in cells_
 * is its row number. Row heights follow from the width: a long name wraps while it is only shown
 * and goes back to one line while it has the focus, so a change of width means a new layout. The
 * list keeps a current row apart from the keyboard focus, and the ring round a row is worked out
 * from both.
 */
#include "screens/recordings/RecordingsTableView.h"

#include "platform/Localization.h"
#include "screens/recordings/RecordingsListRules.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace screens::recordings {

// ---- NameField -----------------------------------------------------------------------------------

NameField::NameField(QWidget* parent) : QLineEdit(parent) {
    // textEdited comes from the user's edits and not from setText, so the corrected text that
    // filterEdit puts back does not call it again.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { filterEdit(text); });
    setFrame(false);
}

void NameField::filterEdit(const QString& text) {
    const std::string raw = text.toStdString();
    const std::string clean = filterTypedText(raw);
    if (clean == raw) {
        lastClean_ = text;
        return;
    }
    // Keep the cursor where the typing left it, less the characters taken out before it.
    const int cursor = cursorPosition();
    // The text left of the cursor is filtered by itself to find the new position: with "ab/c"
    // before the cursor and "d" after it, the cursor goes from 4 to 3. The length is taken from
    // the QString because cursor positions count its units, not UTF-8 bytes.
    const std::string before = filterTypedText(text.left(cursor).toStdString());
    // setText moves the cursor to the end, so the position is set after it.
    setText(QString::fromStdString(clean));
    setCursorPosition(static_cast<int>(QString::fromStdString(before).size()));
    // Said, not silently dropped: the owner sees why the typed character did not appear.
    if (onCharactersLeftOut)
        onCharactersLeftOut(raw);
}

void NameField::setEditingBackground(bool editing) {
    // setBordered writes the style sheet anew, which also takes away an earlier white background.
    // Without it each call would append one more rule to the sheet.
    setBordered(bordered_);
    if (editing)
        setStyleSheet(styleSheet() + QStringLiteral("QLineEdit { background: white; }"));
}

void NameField::setBordered(bool bordered) {
    bordered_ = bordered;
    setFrame(bordered);
    setStyleSheet(bordered ? QStringLiteral("QLineEdit { border: 1px solid #b0b0b0; border-radius: 5px; "
                                            "background: transparent; padding-left: 3px; }")
                           : QStringLiteral("QLineEdit { border: none; background: transparent; }"));
}

void NameField::setOneLineHeight(int height) {
    // 0 stands for no height given; heightForWidth then falls back on the size hint.
    oneLineHeight_ = std::max(0, height);
    updateGeometry();
}

// The rectangle the text gets in a field of the given size, which need not be its present one.
// Measuring, wrapping and painting all go through here, so a name breaks in the painted field
// where the height was reckoned for it.
QRect NameField::textRectFor(QSize size) const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    option.rect = QRect(QPoint(0, 0), size);
    // As the field places its own text: inside its frame and margins, 2 and 1 pixels in.
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, this)
        .marginsRemoved(textMargins())
        .adjusted(2, 1, -2, -1);
}

QStringList NameField::linesForWidth(int width) const {
    const int room = textRectFor(QSize(width, std::max(1, oneLineHeight_))).width();
    // With no room to measure against, the name counts as one line, and heightForWidth answers the
    // plain one-line height.
    if (width <= 0 || room <= 0)
        return {text()};
    const QFontMetrics metrics = fontMetrics();
    QStringList lines;
    for (const std::string& line : nameLines(text().toStdString(), [&](const std::string& piece) {
             return metrics.horizontalAdvance(QString::fromStdString(piece)) <= room;
         }))
        lines.push_back(QString::fromStdString(line));
    return lines;
}

// The one-line height less its text area gives what surrounds the text, and the wrapped lines are
// added to that. With a one-line height of 30, a text area 24 high and a line spacing of 17, three
// lines take 6 + 51 = 57.
int NameField::heightForWidth(int width) const {
    const int one = oneLineHeight_ > 0 ? oneLineHeight_ : sizeHint().height();
    const qsizetype lines = linesForWidth(width).size();
    if (lines <= 1)
        return one;
    // The frame and margins round the text, and a line's spacing for each line.
    const int around = one - textRectFor(QSize(width, one)).height();
    return std::max(one, around + static_cast<int>(lines) * fontMetrics().lineSpacing());
}

void NameField::focusInEvent(QFocusEvent* event) {
    // Renamed on one line, where the first of its shown lines stood.
    setAlignment(Qt::AlignLeft | (linesForWidth(width()).size() > 1 ? Qt::AlignTop : Qt::AlignVCenter));
    QLineEdit::focusInEvent(event);
    if (onBeginEditing)
        onBeginEditing();
}

void NameField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Undoes the top alignment that focusInEvent may have set, and repaints, since a long name now
    // goes back to its wrapped lines.
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    update();
}

// With the focus, or with a name that fits, the line edit paints itself. A wrapped name is drawn
// by hand: first the panel with the style's border and background, then the lines at the same
// spacing heightForWidth counted with.
void NameField::paintEvent(QPaintEvent* event) {
    const QStringList lines = hasFocus() ? QStringList{text()} : linesForWidth(width());
    if (lines.size() <= 1) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    const QRect room = textRectFor(size());
    const QFontMetrics metrics = fontMetrics();
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.setClipRect(room);
    int y = room.top();
    for (const QString& line : lines) {
        painter.drawText(QRect(room.left(), y, room.width(), metrics.height()), Qt::AlignLeft | Qt::AlignTop, line);
        y += metrics.lineSpacing();
    }
}

void NameField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // A disabled field lets a click through to its row, which then chooses the row.
    if (event->type() == QEvent::EnabledChange)
        setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
}

// ---- RecordingCell -----------------------------------------------------------------------------

RecordingCell::RecordingCell(QWidget* parent)
    : AdxTableViewCell(Style::Default, QStringLiteral("cell'"), parent), icon1(new QLabel(this)),
      icon2(new QLabel(this)), nameField(new NameField(this)), note(new QLabel(this)),
      deleteButton(new QPushButton(this)) {
    // The icons and the note let the mouse through, so a press on them reaches the row's own
    // mousePressEvent and counts as a click on the row.
    setAutoFillBackground(true);
    for (QLabel* icon : {icon1, icon2}) {
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        icon->setAlignment(Qt::AlignCenter);
    }
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    note->setWordWrap(true);
    note->hide();
    deleteButton->setText(QString::fromStdString(platform::localizedString("DELETE_RECORDING_BUTTON_TITLE")));
    // The border is there, transparent, before the button has the focus, so gaining the focus
    // colours it without changing the button's size.
    deleteButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #e0302a; color: white; border: 2px solid transparent; "
                       "border-radius: 4px; padding: 2px 8px; }"
                       "QPushButton:focus { border: 2px solid %1; }")
            .arg(QApplication::palette().color(QPalette::Active, QPalette::Highlight).darker(140).name()));
    deleteButton->hide();
    QObject::connect(deleteButton, &QPushButton::clicked, this, [this] {
        if (onDelete)
            onDelete(row);
    });
    textLabel()->hide();
}

// The row takes the view over: the one it replaces is deleted, while the same view given again is
// kept. A null view just clears the place. setParent hides a widget, hence the show after it.
void RecordingCell::setTrailingView(QWidget* view) {
    if (trailing_ && trailing_ != view)
        trailing_->deleteLater();
    trailing_ = view;
    if (view) {
        view->setParent(this);
        view->show();
        view->raise();
        placeTrailing();
    }
}

void RecordingCell::removeTrailingView() {
    if (trailing_)
        trailing_->deleteLater();
    trailing_ = nullptr;
}

void RecordingCell::placeTrailing() {
    if (!trailing_)
        return;
    // Centred on a point 5 from the right edge for a spinner, 45 from it for a progress bar.
    const QSize s = trailing_->size();
    // A view wider than 30 has its left edge 45 from the row's right edge; a narrower one has its
    // right edge 5 from it. In a row 400 wide, a view 40 wide stands at x 355 and one 20 wide at
    // 375.
    const int x = s.width() > 30 ? width() - 45 : width() - 5 - s.width();
    trailing_->move(x, (height() - s.height()) / 2);
}

void RecordingCell::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onClicked)
        onClicked(row);
    // Every press ends here, whichever button it was, and is not passed on to the widgets behind
    // the row.
    event->accept();
}

void RecordingCell::resizeEvent(QResizeEvent* event) {
    AdxTableViewCell::resizeEvent(event);
    placeTrailing();
}

void RecordingCell::setFocusMark(bool marked) {
    if (focusMark_ == marked)
        return;
    focusMark_ = marked;
    update();
}

void RecordingCell::paintEvent(QPaintEvent* event) {
    AdxTableViewCell::paintEvent(event);
    if (!focusMark_)
        return;
    // Around the row's edge, clear of its icons and name, which leave a margin above and below.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), kFocusRingWidth));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on the line it draws, so the rectangle is drawn in by half the pen's
    // width; otherwise the outer half of the ring would be cut off at the row's edge.
    const double inset = kFocusRingWidth / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4.0, 4.0);
}

// ---- RecordingsTableView -----------------------------------------------------------------------

RecordingsTableView::RecordingsTableView(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
    setWidget(content_);
    // layoutRows sizes the content itself, to the viewport's width and the summed heights.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Must follow setWidget, which turns this property on for the widget it is given.
    content_->setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus); // a stop of Tab once it has rows
    // A row's control that takes the focus comes into view, however it took it.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && content_->isAncestorOf(now))
            ensureWidgetVisible(now, 0, 0);
        updateFocusMarks();
    });
}

RecordingsTableView::~RecordingsTableView() {
    // The focus changes once more while the widget goes, after its rows have gone.
    disconnect(focusWatch_);
    // Only the pointers are dropped; the rows are children of content_ and are deleted with it.
    cells_.clear();
}

// Replaces all rows. The old ones are hidden at once but deleted later, because a reload may be
// started from a row's own click or delete callback, which is still running inside that row.
void RecordingsTableView::reloadData() {
    for (RecordingCell* cell : cells_) {
        cell->hide();
        cell->deleteLater();
    }
    cells_.clear();
    const int rows = numberOfRows ? std::max(0, numberOfRows()) : 0;
    for (int r = 0; r < rows; ++r) {
        auto* cell = new RecordingCell(content_);
        cell->row = r;
        // The owner hears of the click first and may change the current row or reload the list in
        // answer. The row count is therefore read afterwards, and focusInEvent scrolls to the row
        // that is current by then.
        cell->onClicked = [this](int row) {
            if (didClickRow)
                didClickRow(row);
            // A list takes the keys when a row of it is clicked, as any list does.
            if (rowCount() > 0 && !holdsKeyboard())
                setFocus(Qt::MouseFocusReason);
        };
        cell->onDelete = [this](int row) {
            if (commitDelete)
                commitDelete(row);
        };
        // The row is listed and has its width before configureCell runs, so cellForRow already
        // finds it there.
        cells_.push_back(cell);
        cell->resize(viewport()->width(), rowHeight_);
        if (configureCell)
            configureCell(*cell, r);
        cell->show();
    }
    setEditing(editing_);
    layoutRows();
    // An empty list is no stop of Tab: there is nothing in it to act on.
    setFocusPolicy(rows > 0 ? Qt::StrongFocus : Qt::NoFocus);
    // The current row is a position, not a recording: it keeps its number over a reload and is
    // only drawn back to the last row. Row 7 becomes row 4 when five rows are left, and none when
    // the list is empty.
    if (currentRow_ && *currentRow_ >= rows)
        currentRow_ = rows > 0 ? std::optional<int>(rows - 1) : std::nullopt;
    updateFocusMarks();
}

RecordingCell* RecordingsTableView::cellForRow(int row) const {
    return row >= 0 && row < rowCount() ? cells_[static_cast<std::size_t>(row)] : nullptr;
}

// Gives -1 for a field that belongs to no present row, such as one whose row a reload has
// replaced.
int RecordingsTableView::rowOfNameField(const QLineEdit* field) const {
    for (const RecordingCell* cell : cells_)
        if (cell->nameField == field)
            return cell->row;
    return -1;
}

void RecordingsTableView::setRowHeight(int height) {
    // This is the least height of a row; layoutRows makes a row taller when its name or note needs
    // it.
    rowHeight_ = std::max(1, height);
    layoutRows();
}

// Takes the view over as a child of the content and deletes the header it replaces; null removes
// the header. The footer is handled the same way.
void RecordingsTableView::setTableHeaderView(QWidget* view) {
    if (header_ && header_ != view)
        header_->deleteLater();
    header_ = view;
    if (view) {
        view->setParent(content_);
        view->show();
    }
    layoutRows();
}

void RecordingsTableView::setTableFooterView(QWidget* view) {
    if (footer_ && footer_ != view)
        footer_->deleteLater();
    footer_ = view;
    if (view) {
        view->setParent(content_);
        view->show();
    }
    layoutRows();
}

void RecordingsTableView::setEditing(bool editing) {
    editing_ = editing;
    for (RecordingCell* cell : cells_) {
        // Without a canEditRow callback no row offers its delete button.
        const bool show = editing && canEditRow && canEditRow(cell->row);
        cell->deleteButton->setVisible(show);
    }
    layoutRows();
}

void RecordingsTableView::layoutRows() {
    const int w = viewport()->width();
    // Comes first, since the heights of the header and the footer may depend on the width and are
    // added up below.
    if (layoutHeaderAndFooter)
        layoutHeaderAndFooter(w);
    int y = 0;
    if (header_) {
        header_->move(0, 0);
        y += header_->height();
    }
    for (RecordingCell* cell : cells_) {
        // Back to the least height on each pass, so a row that had grown can shrink again when the
        // list gets wider or its name shorter.
        cell->setGeometry(0, y, w, rowHeight_);
        if (layoutCell)
            layoutCell(*cell);
        if (cell->deleteButton->isVisible()) {
            cell->deleteButton->adjustSize();
            const QSize s = cell->deleteButton->size();
            // Centred in the least row height, not in the grown one, so in a taller row the button
            // stays up beside the first lines.
            cell->deleteButton->move(w - s.width() - 10, (rowHeight_ - s.height()) / 2);
            cell->deleteButton->raise();
            // The name and the note stop short of the button (on more lines, where they need them).
            for (QWidget* part : {static_cast<QWidget*>(cell->nameField), static_cast<QWidget*>(cell->note)}) {
                // Only ever narrows the width layoutCell left, and not below 10. With the button
                // at x 320 and the name at x 60, the name gets at most 320 - 8 - 60 = 252, and its
                // height is then reckoned anew for that width.
                const int width = std::max(10, std::min(part->width(), cell->deleteButton->x() - 8 - part->x()));
                part->resize(width, part->heightForWidth(width));
            }
            // The narrowed name may have gained lines, so the note is moved to just under it.
            cell->note->move(cell->note->x(), cell->nameField->geometry().bottom() + 1);
        }
        // A name on more lines, and the note under it, make the row as much taller: the margin
        // above the name is kept below what stands lowest.
        int lowest = cell->nameField->geometry().bottom() + 1;
        if (!cell->note->isHidden())
            lowest = std::max(lowest, cell->note->geometry().bottom() + 1);
        // With a least height of 44 and a name that starts at 8 and is 57 high, the lowest point
        // is 65 and the row becomes 73 high.
        const int height = std::max(rowHeight_, lowest + cell->nameField->y());
        if (height != rowHeight_)
            cell->resize(w, height);
        y += height;
    }
    if (footer_) {
        footer_->move(0, y);
        y += footer_->height();
    }
    content_->resize(w, y + bottomInset_);
}

void RecordingsTableView::scrollToRow(int row) {
    if (RecordingCell* cell = cellForRow(row))
        ensureWidgetVisible(cell, 0, 0);
}

void RecordingsTableView::setBottomInset(int inset) {
    bottomInset_ = std::max(0, inset);
    layoutRows();
}

void RecordingsTableView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // This event also comes when a vertical scroll bar takes width from the viewport, so the rows
    // are laid out again for the width that is left.
    layoutRows();
}

// ---- The keyboard ------------------------------------------------------------------------------

void RecordingsTableView::setCurrentRow(std::optional<int> row) {
    // A row outside the list counts as none, and markedRow then falls back on the first row.
    if (row && (*row < 0 || *row >= rowCount()))
        row.reset();
    currentRow_ = row;
    if (row)
        scrollToRow(*row);
    updateFocusMarks();
}

// The row the keyboard stands on: the current one, or the first while none has been set.
// currentRow_ itself stays unset in that case.
std::optional<int> RecordingsTableView::markedRow() const {
    if (rowCount() == 0)
        return std::nullopt;
    return currentRow_.value_or(0);
}

int RecordingsTableView::rowsPerPage(bool down) const {
    std::vector<int> heights;
    heights.reserve(cells_.size());
    // The heights are those layoutRows gave, so wrapped names and notes count towards the page.
    for (const RecordingCell* cell : cells_)
        heights.push_back(cell->height());
    return rowsAPageAway(heights, markedRow().value_or(0), viewport()->height(), down);
}

bool RecordingsTableView::holdsKeyboard() const {
    // Shown even before the window is activated (a window under an X server without a window
    // manager may never be).
    return hasFocus() || (window() && window()->focusWidget() == this);
}

void RecordingsTableView::updateFocusMarks() {
    // A name field or delete button with the focus is not the list itself, so no row is ringed
    // then. When the window merely loses activation, the list is still its focus widget and the
    // ring stays.
    const std::optional<int> marked = holdsKeyboard() ? markedRow() : std::nullopt;
    for (RecordingCell* cell : cells_)
        cell->setFocusMark(marked && cell->row == *marked);
}

void RecordingsTableView::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    if (const auto row = markedRow())
        scrollToRow(*row);
    updateFocusMarks();
}

void RecordingsTableView::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    updateFocusMarks();
}

void RecordingsTableView::keyPressEvent(QKeyEvent* event) {
    std::optional<ListKey> key;
    // Keys with Shift, Ctrl or Alt go to the scroll area. The keypad modifier is let through
    // because the keypad's Enter and arrows carry it.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Up: key = ListKey::Up; break;
        case Qt::Key_Down: key = ListKey::Down; break;
        case Qt::Key_Home: key = ListKey::Home; break;
        case Qt::Key_End: key = ListKey::End; break;
        case Qt::Key_PageUp: key = ListKey::PageUp; break;
        case Qt::Key_PageDown: key = ListKey::PageDown; break;
        case Qt::Key_Return:
        case Qt::Key_Enter: key = ListKey::Open; break;
        case Qt::Key_Delete: key = ListKey::Delete; break;
        default: break;
        }
    }
    // A key the list answers does not reach the scroll area, which would otherwise scroll on its
    // own besides what the owner does; without a didPressKey callback that plain scrolling is what
    // remains.
    if (!key || !didPressKey) {
        QScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    didPressKey(*key);
}

} // namespace screens::recordings
