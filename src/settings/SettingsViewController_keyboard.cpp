// The settings screen from the keyboard: Tab walks every control in the order it is seen, a
// control scrolled out of sight comes into view when it takes the focus (SettingsTableView), and
// the focus survives a row built anew while one of its controls has it.

#include "settings/SettingsViewController.h"

#include "settings/SettingsCells.h"
#include "settings/SettingsKeyboardOrder.h"

#include <QApplication>
#include <QPushButton>
#include <algorithm>

namespace settings {

namespace {

// A focus policy is a set of bits, so the whole Tab mask is compared: StrongFocus, which holds Tab
// and click, passes, while ClickFocus alone and NoFocus fail.
bool takesTab(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

} // namespace

// Fills two vectors in step, widget and box at the same index, so the indices readingOrder returns
// can pick the widgets out again. A null row gives an empty list, so callers may pass a section
// that has no row.
std::vector<QWidget*> SettingsViewController::controlsInReadingOrder(const QWidget* row) {
    std::vector<QWidget*> controls;
    std::vector<SettingsKeyboardOrder::Box> boxes;
    if (!row)
        return controls;
    // The search goes through all depths of children and does not skip hidden or disabled ones;
    // giveFocusBack tests for those itself.
    for (QWidget* w : row->findChildren<QWidget*>()) {
        if (!takesTab(w))
            continue;
        // Controls may sit in different parents, so their corners are brought into the row's
        // coordinates before they are compared.
        const QPoint at = w->mapTo(row, QPoint(0, 0));
        controls.push_back(w);
        boxes.push_back({static_cast<double>(at.x()), static_cast<double>(at.y()), static_cast<double>(w->width()),
                         static_cast<double>(w->height()),
                         w->property(SettingsKeyboardOrder::kAfterTheRestProperty).toBool()});
    }
    std::vector<QWidget*> ordered;
    ordered.reserve(controls.size());
    for (std::size_t i : SettingsKeyboardOrder::readingOrder(boxes))
        ordered.push_back(controls[i]);
    return ordered;
}

std::vector<QWidget*> SettingsViewController::keyboardOrder() const {
    std::vector<QWidget*> order;
    if (doneButton_)
        order.push_back(doneButton_);
    if (tableHeaderView_)
        for (QWidget* w : controlsInReadingOrder(tableHeaderView_))
            order.push_back(w);
    // Shown rows are used here, whereas focusedControlInRows and giveFocusBack look in the cached
    // ones.
    if (settingsTableView_)
        for (int s = 0; s < kNumberOfSections; ++s)
            for (QWidget* w : controlsInReadingOrder(settingsTableView_->shownCell(s)))
                order.push_back(w);
    return order;
}

void SettingsViewController::orderKeyboardFocus() {
    const std::vector<QWidget*> order = keyboardOrder();
    // Links neighbours front to back: A, B, C gives (A, B), then (B, C). Starting at 1 means an
    // empty list or a single control links nothing.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// Describes the focused control by section, name, class, tag and place instead of keeping its
// pointer, which would not outlive the row. giveFocusBack takes the description and looks for the
// counterpart in the new row.
std::optional<SettingsViewController::FocusedControl> SettingsViewController::focusedControlInRows() const {
    QWidget* focus = window() ? window()->focusWidget() : nullptr;
    if (!focus)
        return std::nullopt;
    for (int s = 0; s < kNumberOfSections; ++s) {
        const QWidget* row = cachedCell(s);
        if (!row || !row->isAncestorOf(focus))
            continue;
        FocusedControl c;
        c.section = s;
        c.objectName = focus->objectName();
        c.className = focus->metaObject()->className();
        c.tag = tagOf(focus);
        const std::vector<QWidget*> controls = controlsInReadingOrder(row);
        const auto it = std::find(controls.begin(), controls.end(), focus);
        // The place is -1 when the focused widget does not take Tab and so is not in the list.
        c.index = it == controls.end() ? -1 : static_cast<int>(it - controls.begin());
        return c;
    }
    return std::nullopt;
}

void SettingsViewController::giveFocusBack(const FocusedControl& control) {
    const std::vector<QWidget*> controls = controlsInReadingOrder(cachedCell(control.section));
    if (controls.empty())
        return;
    QWidget* counterpart = nullptr;
    // By name (a named button), then by kind and tag (a field or a box), then by its place.
    for (QWidget* w : controls)
        if (!control.objectName.isEmpty() && w->objectName() == control.objectName &&
            control.className == w->metaObject()->className()) {
            counterpart = w;
            break;
        }
    // Tag 0 counts as no tag; matching on it would take the first untagged control of the same
    // class.
    if (!counterpart && control.tag != 0)
        for (QWidget* w : controls)
            if (tagOf(w) == control.tag && control.className == w->metaObject()->className()) {
                counterpart = w;
                break;
            }
    // With no counterpart the old place is cut to the new row's length: place 4 in a row that now
    // has 3 controls starts the search at 2. A place of -1 starts it at 0.
    std::size_t at = 0;
    if (counterpart)
        at = static_cast<std::size_t>(std::find(controls.begin(), controls.end(), counterpart) - controls.begin());
    else if (control.index >= 0)
        at = std::min<std::size_t>(static_cast<std::size_t>(control.index), controls.size() - 1);
    // The new row may have locked that control: the nearest one after it that takes keys, else
    // the nearest before it.
    const auto usable = [](const QWidget* w) { return w->isVisibleTo(w->window()) && w->isEnabled(); };
    for (std::size_t i = at; i < controls.size(); ++i)
        if (usable(controls[i])) {
            controls[i]->setFocus(Qt::OtherFocusReason);
            return;
        }
    // The index is unsigned, so it is tested before it is lowered: from 2 this visits 1 and 0, and
    // from 0 it does not run.
    for (std::size_t i = at; i-- > 0;)
        if (usable(controls[i])) {
            controls[i]->setFocus(Qt::OtherFocusReason);
            return;
        }
}

// Answers only for the button setOtherButtons remembered, once it is enabled, and only while the
// screen itself or nothing holds the focus, so a control the owner has moved to keeps it.
void SettingsViewController::giveFocusToUnlockedButton(QObject* button) {
    auto* w = qobject_cast<QWidget*>(button);
    if (!w || w != focusBeforeLock_.data() || !w->isEnabled())
        return;
    QWidget* now = window() ? window()->focusWidget() : nullptr;
    if (!now || now == this)
        w->setFocus(Qt::OtherFocusReason);
}

} // namespace settings
