#pragma once
// The system volume pop-up: a small panel over a screen with a slider bound to the sound
// server's default output volume, shown when the output is quieter than the volume the owner
// learned to use. Without a sound server there is no pop-up. It is modal like every sheet: the
// keyboard is inside it (the slider, then Done), nothing behind answers, Esc and Done close
// it, and the focus goes back to where it was. Main thread.

#include <functional>

class QWidget;

namespace screens::VolumePopup {

// Shows the panel over `parent`, marking `learnedVolume` (0 ... 1); returns the panel, or nullptr
// when no sound server answers.
QWidget* show(QWidget* parent, double learnedVolume);

// Shows the panel over `parent` with the slider at `currentVolume`; a move of the slider
// calls `setVolume` (0 ... 1).
QWidget* showWithVolume(QWidget* parent, double learnedVolume, double currentVolume,
                        std::function<void(float)> setVolume);

} // namespace screens::VolumePopup
