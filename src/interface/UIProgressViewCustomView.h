#pragma once
// Every progress bar of the program is 9 points high at its own width.

#include <QSizeF>

class QProgressBar;

namespace interface::UIProgressViewCustomView {

// (the bar's current width, 9) whatever size is asked.
QSizeF sizeThatFits(const QProgressBar& bar, QSizeF size);
// Gives the bar that height, keeping its position and width.
void fitHeight(QProgressBar& bar);

} // namespace interface::UIProgressViewCustomView
