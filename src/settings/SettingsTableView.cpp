/*
 * Stacks one row per section, with its title above and a gap below, between an optional header and
 * footer view inside a scroll area. Fetching and placing are separate steps: fetch asks the data
 * source for a section's cell, heights and title and stores them in rows_, and layoutSections
 * turns those stored numbers into positions. Loading, view changes, a new bottom inset and resizes
 * all end in layoutSections, which also sizes the content and so the scroll range.
 */
#include "settings/SettingsTableView.h"

#include <QApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <cmath>

namespace settings {

SettingsTableView::SettingsTableView(DataSource& dataSource, QWidget* parent)
    : QScrollArea(parent), dataSource_(dataSource), content_(new QWidget) {
    setWidget(content_);
    // The content's size is left to layoutSections; a resizable widget would be stretched to the
    // viewport instead.
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hidden bar still holds the range and value that scrollToSectionAtBottom sets.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_->setAutoFillBackground(false);
    // The table is no stop of its own for Tab: its controls are.
    setFocusPolicy(Qt::NoFocus);
    // A control scrolled out of sight comes into view when it takes the focus, however it
    // took it (Tab from outside the table, a row built anew, a click).
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && content_->isAncestorOf(now))
            ensureWidgetVisible(now, kFocusMarginX, kFocusMarginY);
    });
}

SettingsTableView::~SettingsTableView() {
    // The focus changes once more while the widget goes, after its content has gone.
    disconnect(focusWatch_);
}

// The section must lie within rows_, which the callers ensure. The data source must not reload the
// table from the calls made here, because reloadData replaces the rows that this reference points
// into.
void SettingsTableView::fetch(int section) {
    Row& row = rows_[static_cast<std::size_t>(section)];
    QWidget* cell = dataSource_.cellForRowInSection(section);
    if (row.cell && row.cell != cell)
        row.cell->hide(); // a discarded cell: its owner deletes it
    row.cell = cell;
    if (cell) {
        // A widget given a new parent is hidden by Qt, so show has to follow.
        cell->setParent(content_);
        cell->show();
    }
    row.headerHeight = dataSource_.heightForHeaderInSection(section);
    row.rowHeight = dataSource_.heightForRowInSection(section);
    row.footerHeight = dataSource_.heightForFooterInSection(section);
    if (!row.title) {
        row.title = new QLabel(content_);
        row.title->setWordWrap(true);
        row.title->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        // A title can overlap what lies above it, so clicks pass through to the widget beneath.
        row.title->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row.title->setText(dataSource_.titleForHeaderInSection(section));
    dataSource_.styleHeaderLabel(row.title);
    row.title->setVisible(!row.title->text().isEmpty());
}

// The section count is read only here, so a change in it needs a full reload and not
// reloadSection. Fresh rows make fetch create new labels, and the layout runs once after the last
// section.
void SettingsTableView::reloadData() {
    const int n = dataSource_.numberOfSections();
    for (Row& row : rows_) {
        if (row.title)
            row.title->deleteLater();
    }
    rows_.assign(static_cast<std::size_t>(n), Row{});
    for (int s = 0; s < n; ++s)
        fetch(s);
    layoutSections();
}

void SettingsTableView::reloadSection(int section) {
    if (section < 0 || section >= static_cast<int>(rows_.size()))
        return;
    fetch(section);
    layoutSections();
}

// The running y stays fractional and is rounded only for each placement, so rounding errors do not
// add up down the table. With a header view 60 high, a header height of 40 and a label of 20, the
// title starts at 60 + 40 - 20 - 2 = 78 and the row at 100; a row of 50.5 and a footer of 10 put
// the next section at 160.5.
void SettingsTableView::layoutSections() {
    // The table's own width: its viewport takes it only once the table is shown.
    const int width = contentsRect().width();
    double y = 0;
    if (header_) {
        header_->setGeometry(0, 0, width, header_->height());
        y = header_->height();
    }
    const int titleWidth = headerTitleWidth();
    for (Row& row : rows_) {
        double labelHeight = 0.0;
        if (row.title) {
            const int wrapped = row.title->heightForWidth(titleWidth);
            // A negative result means the label has no height that depends on its width.
            labelHeight = wrapped >= 0 ? wrapped : row.title->sizeHint().height();
        }
        // The title sits on the bottom of its header; it may reach up into the gap above.
        if (row.title)
            row.title->setGeometry(kHeaderTitleInset,
                                   static_cast<int>(std::floor(y + row.headerHeight - labelHeight - 2)), titleWidth,
                                   static_cast<int>(std::ceil(labelHeight)));
        y += row.headerHeight;
        row.y = y;
        if (row.cell)
            row.cell->setGeometry(0, static_cast<int>(std::round(y)), width, static_cast<int>(std::ceil(row.rowHeight)));
        y += row.rowHeight + row.footerHeight;
    }
    if (footer_) {
        footer_->setGeometry(0, static_cast<int>(std::round(y)), width, footer_->height());
        y += footer_->height();
    }
    content_->resize(width, static_cast<int>(std::ceil(y + bottomInset_)));
}

// The view must have its height before it comes here, as the layout sets only its width. A
// replaced view is deleted, passing the same one again is harmless, and null removes it.
void SettingsTableView::setTableHeaderView(QWidget* view) {
    if (header_ && header_ != view)
        header_->deleteLater();
    header_ = view;
    if (view) {
        view->setParent(content_);
        view->show();
    }
    layoutSections();
}

void SettingsTableView::setTableFooterView(QWidget* view) {
    if (footer_ && footer_ != view)
        footer_->deleteLater();
    footer_ = view;
    if (view) {
        view->setParent(content_);
        view->show();
    }
    layoutSections();
}

QWidget* SettingsTableView::shownCell(int section) const {
    if (section < 0 || section >= static_cast<int>(rows_.size()))
        return nullptr;
    return rows_[static_cast<std::size_t>(section)].cell;
}

QLabel* SettingsTableView::headerLabel(int section) const {
    if (section < 0 || section >= static_cast<int>(rows_.size()))
        return nullptr;
    return rows_[static_cast<std::size_t>(section)].title;
}

int SettingsTableView::headerTitleWidth() const {
    return std::max(0, contentsRect().width() - 2 * kHeaderTitleInset);
}

double SettingsTableView::rowY(int section) const {
    if (section < 0 || section >= static_cast<int>(rows_.size()))
        return 0.0;
    return rows_[static_cast<std::size_t>(section)].y;
}

// Call this before scrollToSectionAtBottom: the inset lengthens the content, and the scroll bar
// cuts off values beyond its range.
void SettingsTableView::setBottomInset(double inset) {
    bottomInset_ = std::max(0.0, inset);
    layoutSections();
}

void SettingsTableView::scrollToSectionAtBottom(int section) {
    if (section < 0 || section >= static_cast<int>(rows_.size()))
        return;
    const Row& row = rows_[static_cast<std::size_t>(section)];
    const double visible = viewport()->height() - bottomInset_;
    // With a viewport of 600, an inset of 250 and a row 80 high at y 700, the target is 700 + 80 -
    // 350 = 430. A row near the top gives a negative target, which becomes 0.
    const double target = row.y + row.rowHeight - visible;
    verticalScrollBar()->setValue(static_cast<int>(std::max(0.0, target)));
}

void SettingsTableView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutSections();
}

} // namespace settings
