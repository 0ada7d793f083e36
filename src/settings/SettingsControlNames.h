#pragma once
// Every control of the settings screen says what it does: buttons drawn as pictures (a speaker
// and a dog, a microphone, a bin) get a tooltip in words, and every button, tick box, field and
// slider an accessible name, taken from its own words, from its tooltip, or from the label
// beside it in its row. Plain rules first (tested as tables), then the pass over a row's widgets.
//
// Thread: main (the pass); the rules any.

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace settings {

struct SettingsControlNames {
    // Whether `text` holds a word (a letter or a digit), not pictures and marks alone.
    static bool hasWords(const std::string& text);
    // The words for a control known by its object name ("" when it has none of its own).
    static std::string describe(const std::string& objectName);
    // A label of the control's row: its words and its vertical extent.
    struct RowLabel {
        std::string text;
        double top = 0, bottom = 0, left = 0;
    };
    // The label naming a control whose vertical extent is [top, bottom] and whose left edge is
    // `left`: among the labels with words that overlap it vertically, the nearest one to its
    // left (else the nearest at all); when none overlaps, the label just above it (a field
    // under its caption); nullopt when there is neither.
    static std::optional<std::string> nameFromRow(const std::vector<RowLabel>& labels, double top, double bottom,
                                                  double left);

    // Names the controls below `root` that have no accessible name yet; a control with no words
    // of its own gets its name as a tooltip too.
    static void nameControls(QWidget* root);
};

} // namespace settings
