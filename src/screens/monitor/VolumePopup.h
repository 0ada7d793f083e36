#pragma once
// The system volume pop-up: a small panel over a screen with a slider bound to the sound
// server's default output volume, shown when the output is quieter than the volume the owner
// learned to use. Without a sound server there is no pop-up. Main thread.

class QWidget;

namespace screens::VolumePopup {

// Shows the panel over `parent`, marking `learnedVolume` (0 ... 1); returns the panel, or nullptr
// when no sound server answers.
QWidget* show(QWidget* parent, double learnedVolume);

} // namespace screens::VolumePopup
