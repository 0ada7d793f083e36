#pragma once
// The bar across the top of a navigation controller: the top screen's title, a back button
// when there is a screen to go back to, and the colours and title font the form screens give
// it. Main thread.

#include "platform/ui/ScreenDescription.h"

#include <QColor>
#include <QFont>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace platform::ui {

class NavigationBar : public QWidget {
public:
    explicit NavigationBar(QWidget* parent = nullptr);

    // The bar's height in points: 44, or 32 on a phone in landscape. The navigation controller
    // and the metrics both take it from here.
    static constexpr double standardHeight(Idiom idiom, bool landscape) {
        return idiom == Idiom::Phone && landscape ? 32.0 : 44.0;
    }

    // The whole title; shown with an ellipsis when it is wider than its place in the bar.
    void setTitle(const QString& title);
    QString title() const;
    void setBackVisible(bool visible, const QString& backTitle = {});
    void onBack(std::function<void()> action) { back_ = std::move(action); }

    // The title's text attributes: foreground colour and font.
    void setTitleTextAttributes(const QColor& colour, const QFont& font);
    QColor titleColor() const { return titleColour_; }
    QFont titleFont() const { return titleFont_; }
    void setBarTintColor(const QColor& colour);
    void setTintColor(const QColor& colour);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showTitle();

    QString fullTitle_;
    QLabel* title_;
    QPushButton* backButton_;
    std::function<void()> back_;
    QColor titleColour_{Qt::black};
    QFont titleFont_;
    QColor barTint_{247, 247, 247};
};

} // namespace platform::ui
