#pragma once
// The settings screen's grouped table: a vertical scroll area holding, for each section, a
// header with the section's title, the section's one row and a footer gap, between an optional
// header view and footer view. The table shows the cells its data source gives it and asks for
// heights and titles when it is (re)loaded; it never builds or owns a cell's content (the data
// source keeps its cells and may give the same one again). The table itself takes no keyboard
// focus; a control of its rows that takes it is scrolled into view, with room around it for its
// neighbours. Main thread.

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <vector>

class QLabel;

namespace settings {

class SettingsTableView : public QScrollArea {
public:
    class DataSource {
    public:
        virtual ~DataSource() = default;
        virtual int numberOfSections() const = 0;
        virtual QString titleForHeaderInSection(int section) = 0;
        virtual double heightForHeaderInSection(int section) = 0;
        virtual double heightForFooterInSection(int section) = 0;
        virtual double heightForRowInSection(int section) = 0;
        virtual QWidget* cellForRowInSection(int section) = 0;
        // The look of a header title.
        virtual void styleHeaderLabel(QLabel* label) {}
    };

    SettingsTableView(DataSource& dataSource, QWidget* parent = nullptr);
    ~SettingsTableView() override;

    // Asks for every section again.
    void reloadData();
    // Asks for one section's cell and heights again and moves the rows below.
    void reloadSection(int section);
    // Places the sections for the current width (after a resize).
    void layoutSections();

    void setTableHeaderView(QWidget* view);
    QWidget* tableHeaderView() const { return header_; }
    void setTableFooterView(QWidget* view);
    QWidget* tableFooterView() const { return footer_; }

    // The cell the table shows for a section (nullptr before the first load).
    QWidget* shownCell(int section) const;
    QLabel* headerLabel(int section) const;
    // The width a section's title is shown at (it wraps within it); its data source measures
    // the header's height at this width.
    static constexpr int kHeaderTitleInset = 18;
    // The room kept around a control scrolled into view when it takes the focus.
    static constexpr int kFocusMarginX = 8, kFocusMarginY = 40;
    int headerTitleWidth() const;
    // The section's row's top edge in the table's content.
    double rowY(int section) const;
    // Space kept free below the content (the keyboard's height), and scrolling a row into view
    // at the bottom of the visible area.
    void setBottomInset(double inset);
    double bottomInset() const { return bottomInset_; }
    void scrollToSectionAtBottom(int section);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row {
        QPointer<QWidget> cell;
        QLabel* title = nullptr;
        double headerHeight = 0, rowHeight = 0, footerHeight = 0;
        double y = 0;
    };
    void fetch(int section);

    DataSource& dataSource_;
    QWidget* content_;
    QPointer<QWidget> header_;
    QPointer<QWidget> footer_;
    std::vector<Row> rows_;
    double bottomInset_ = 0;
    QMetaObject::Connection focusWatch_;
};

} // namespace settings
