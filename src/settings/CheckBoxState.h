#pragma once
// Setting a check box's state from code without running its handler, whichever way the kit's
// check box spells the setter (its own setIsChecked, or the toolkit button's setChecked).
// Main thread.

#include "interface/SCO_CheckBox.h"

#include <QSignalBlocker>

namespace settings {

template <class Box>
void setCheckBoxState(Box* box, bool checked) {
    if (!box)
        return;
    {
        const QSignalBlocker quiet(box);
        if constexpr (requires { box->setIsChecked(checked); })
            box->setIsChecked(checked);
        else
            box->setChecked(checked);
    }
    // The box draws its glyph on its own change signal, which was held back: it is told to
    // show the new state, or a ticked setting would show an empty box.
    if constexpr (requires { box->redraw(); })
        box->redraw();
}

} // namespace settings
