/*
 * Draws a bar with a centred title and an optional back button, both child widgets placed by hand
 * on each resize. The full title is kept apart from the label, which may show a shortened form, so
 * it is fitted again whenever the text, the font or the width changes.
 */
#include "platform/ui/NavigationBar.h"

#include "platform/Localization.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/WidgetStyle.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace platform::ui {

NavigationBar::NavigationBar(QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), backButton_(new QPushButton(this)) {
    titleFont_ = Fonts::preferredHeadlineFont();
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(titleFont_);
    backButton_->setFlat(true);
    backButton_->setFont(Fonts::systemFont(17));
    backButton_->hide();
    QObject::connect(backButton_, &QPushButton::clicked, this, [this] {
        // back_ is read at the click, so it may be set or replaced after construction; while
        // empty, the click does nothing.
        if (back_)
            back_();
    });
}

void NavigationBar::setTitle(const QString& title) {
    fullTitle_ = title;
    showTitle();
}

QString NavigationBar::title() const {
    return fullTitle_;
}

// A title wider than its place between the bar's buttons ends in an ellipsis (the whole title
// in its tooltip) instead of being cut at both sides.
void NavigationBar::showTitle() {
    // Measures with the label's present font and width, so both must be set before this runs.
    const QString shown = QFontMetrics(title_->font()).elidedText(fullTitle_, Qt::ElideRight, title_->width());
    title_->setText(shown);
    title_->setToolTip(shown == fullTitle_ ? QString() : fullTitle_);
}

void NavigationBar::setBackVisible(bool visible, const QString& backTitle) {
    backButton_->setText(QString::fromUtf8("\u2039 ") +
                         (backTitle.isEmpty() ? QString::fromStdString(localizedString("Back")) : backTitle));
    backButton_->adjustSize();
    backButton_->setVisible(visible);
}

void NavigationBar::setTitleTextAttributes(const QColor& colour, const QFont& font) {
    titleColour_ = colour;
    titleFont_ = font;
    title_->setFont(font);
    QPalette p = title_->palette();
    p.setColor(QPalette::WindowText, colour);
    title_->setPalette(p);
    // A new font changes how much of the title fits.
    showTitle();
}

void NavigationBar::setBarTintColor(const QColor& colour) {
    barTint_ = colour;
    update();
}

void NavigationBar::setTintColor(const QColor& colour) {
    WidgetStyle::setTitleColor(backButton_, WidgetStyle::State::Normal, colour);
}

void NavigationBar::resizeEvent(QResizeEvent*) {
    // A fifth of the width is kept free at each side: a bar 320 wide leaves 64 on both and 192 for
    // the title.
    title_->setGeometry(rect().adjusted(width() / 5, 0, -width() / 5, 0));
    showTitle();
    backButton_->move(8, (height() - backButton_->height()) / 2);
}

void NavigationBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), barTint_);
    p.setPen(QColor(0, 0, 0, 60));
    // A translucent line along the bottom row, painted after the fill so that the tint shows
    // through it.
    p.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace platform::ui
