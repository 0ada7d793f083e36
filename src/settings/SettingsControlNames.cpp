/*
 * Gives the controls below a root widget an accessible name, and a tooltip to those that show no
 * words and have none. The pass in nameControls tries its sources in order: a fixed phrase for the
 * object name, the tooltip, the control's own text, and last the labels beside it in its parent.
 * The choice among those labels works on plain coordinates, apart from the widgets. A control that
 * already has a name is passed over, so the pass can be repeated after rows are added.
 */
#include "settings/SettingsControlNames.h"

#include "interface/SCO_CheckBox.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <cmath>
#include <limits>
#include <map>

namespace settings {

// The string is walked in UTF-16 units, so a picture outside the basic plane comes as two
// surrogates, neither a letter nor a digit. A button showing such a picture alone thus has no
// words, while "2" has.
bool SettingsControlNames::hasWords(const std::string& text) {
    for (const QChar c : QString::fromStdString(text))
        if (c.isLetterOrNumber())
            return true;
    return false;
}

std::string SettingsControlNames::describe(const std::string& objectName) {
    static const std::map<std::string, std::string> words{
        {"testTrainButton", "Play the whole correction, as the dog will hear it"},
        {"whistleTrainButton", "Play the whistle"},
        {"triToneTrainButton", "Play the tri-tone whistle"},
        {"realisticTrainButton", "Play the correction in its order, as the dog will hear it"},
        {"recordReprimandButton", "Record the reprimand (your voice telling the dog off)"},
        {"recordPraiseButton", "Record the praise (your voice praising the dog)"},
        {"playbackReprimandButton", "Play the recorded reprimand"},
        {"playbackPraiseButton", "Play the recorded praise"},
        {"trashReprimandButton", "Delete the recorded reprimand"},
        {"trashPraiseButton", "Delete the recorded praise"},
        {"boostReprimandTrainButton", "Play the reprimand at the volume it is played with"},
        {"boostPraiseTrainButton", "Play the praise at the volume it is played with"},
        {"moodFrequencyLockPanButton", "Unlock the dog-mood frequencies to drag them"},
        {"moodFrequencyUnLockPanButton", "Lock the dog-mood frequencies"},
        {"webmailHelpButton", "How to use a webmail account as the mail server"},
        {"lockedOption", "Not available with the current settings"},
    };
    const auto it = words.find(objectName);
    return it == words.end() ? std::string() : it->second;
}

// Two passes: labels that share some height with the control, then, if there were none, labels
// above it. In the first, side beats distance: for a control at left 100, a label at 20 wins over
// one at 110, though 80 is further than 10.
std::optional<std::string> SettingsControlNames::nameFromRow(const std::vector<RowLabel>& labels, double top,
                                                             double bottom, double left) {
    const RowLabel* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    bool bestIsLeft = false;
    for (const auto& l : labels) {
        // Touching edges do not overlap: a label from 0 to 20 is not beside a control from 20 to
        // 40 and waits for the second pass.
        if (!hasWords(l.text) || l.bottom <= top || l.top >= bottom)
            continue;
        const bool isLeft = l.left <= left;
        const double distance = std::abs(left - l.left);
        // A label to the left of the control names it before one to its right.
        if (!best || (isLeft && !bestIsLeft) || (isLeft == bestIsLeft && distance < bestDistance)) {
            best = &l;
            bestDistance = distance;
            bestIsLeft = isLeft;
        }
    }
    if (best)
        return best->text;
    // A field under its label: the nearest label just above it names it.
    const double reach = 2.0 * (bottom - top) + 12.0;
    // A control 20 high looks up to 2 * 20 + 12 = 52 above its top. Of the captions within reach,
    // the one with the lowest bottom edge wins.
    for (const auto& l : labels) {
        if (!hasWords(l.text) || l.bottom > top + 1.0 || top - l.bottom > reach)
            continue;
        if (!best || l.bottom > best->bottom)
            best = &l;
    }
    if (!best)
        return std::nullopt;
    return best->text;
}

namespace {

bool isControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || w->objectName() == "lockedOption";
}

// A text field or slider gives no words here: its content is a value, not a name, so the name has
// to come from elsewhere.
std::string ownWords(const QWidget* w) {
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text().toStdString();
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return l->text().toStdString();
    return {};
}

// The row's labels: the labels beside the control in its parent.
std::vector<SettingsControlNames::RowLabel> rowLabels(const QWidget* parent, const QWidget* except) {
    std::vector<SettingsControlNames::RowLabel> out;
    // Direct children only: their positions are relative to the same parent as the control's own,
    // so the two can be compared.
    for (QObject* child : parent->children()) {
        auto* label = qobject_cast<QLabel*>(child);
        if (!label || label == except || label->objectName() == "lockedOption")
            continue;
        out.push_back({label->text().toStdString(), double(label->y()), double(label->y() + label->height()),
                       double(label->x())});
    }
    return out;
}

} // namespace

void SettingsControlNames::nameControls(QWidget* root) {
    if (!root)
        return;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!isControl(w) || !w->accessibleName().isEmpty())
            continue;
        const std::string own = ownWords(w);
        std::string name = describe(w->objectName().toStdString());
        if (name.empty() && !w->toolTip().isEmpty())
            name = w->toolTip().toStdString();
        if (name.empty() && hasWords(own))
            name = own;
        const bool locked = w->objectName() == "lockedOption";
        // Without a usable label in the row, a locked option keeps the phrase from describe.
        if ((name.empty() || locked) && w->parentWidget()) {
            // A locked option is named after its row too: which option is not available.
            if (auto fromRow = nameFromRow(rowLabels(w->parentWidget(), qobject_cast<QLabel*>(w)), w->y(),
                                           w->y() + w->height(), w->x()))
                name = locked ? *fromRow + " (not available with the current settings)" : *fromRow;
        }
        if (name.empty())
            continue;
        w->setAccessibleName(QString::fromStdString(name));
        if (!hasWords(own) && w->toolTip().isEmpty())
            w->setToolTip(QString::fromStdString(name));
    }
}

} // namespace settings
