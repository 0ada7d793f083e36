/*
 * Pins progress bars to one height: sizeThatFits reports it without touching the bar, while
 * fitHeight applies it and hides the bar's text.
 */
#include "interface/UIProgressViewCustomView.h"

#include <QProgressBar>

namespace interface::UIProgressViewCustomView {

constexpr int kHeight = 9;

QSizeF sizeThatFits(const QProgressBar& bar, QSizeF) {
    return {static_cast<double>(bar.width()), kHeight};
}

void fitHeight(QProgressBar& bar) {
    bar.setTextVisible(false);
    bar.setGeometry(bar.x(), bar.y(), bar.width(), kHeight);
}

} // namespace interface::UIProgressViewCustomView
