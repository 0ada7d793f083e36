/*
 * Shows a title, a message and a close button, and passes the click on to a delegate. loadView
 * builds the three widgets once and places them; later layout passes move the same widgets. The
 * screen does not close itself: the report to the delegate is all that a click sets off.
 */
#include "screens/title/PlaceholderScreen.h"

#include "interface/Metrics.h"
#include "interface/ModalViewControllerDelegate.h"
#include "interface/QtColour.h"
#include "platform/Localization.h"
#include "platform/ui/Fonts.h"

#include <QLabel>
#include <QPushButton>

namespace screens {

PlaceholderScreen::PlaceholderScreen(QString name, TitleScreenRules::Reporter reporter, QWidget* parent)
    : ViewController(parent), name_(std::move(name)), reporter_(reporter) {
    setObjectName("PlaceholderScreen");
}

void PlaceholderScreen::setDelegate(interface::ModalViewControllerDelegate* delegate) {
    delegate_ = delegate;
}

unsigned PlaceholderScreen::supportedInterfaceOrientations() const {
    return platform::ui::kMaskAll;
}

// The widgets are children of this screen, so Qt deletes them with it. The layout comes last
// because it uses all three.
void PlaceholderScreen::loadView() {
    auto& metrics = interface::Metrics::sharedInstance();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, interface::toQColor(metrics.form_backgroundColor));
    setPalette(pal);

    title_ = new QLabel(name_, this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(platform::ui::Fonts::boldSystemFont(22));
    message_ = new QLabel(QString::fromStdString(platform::localizedString("SCREEN_NOT_AVAILABLE_YET_MESSAGE")), this);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setFont(platform::ui::Fonts::systemFont(16));
    closeButton_ = new QPushButton(QString::fromStdString(platform::localizedString("DONE_BUTTON_TITLE")), this);
    closeButton_->setFont(platform::ui::Fonts::font(metrics.main_buttonFont));
    metrics.addBordersToObject(closeButton_);
    connect(closeButton_, &QPushButton::clicked, this, [this] { closeButtonClicked(); });
    layoutFromMetrics();
}

void PlaceholderScreen::viewWillLayoutSubviews() {
    if (isViewLoaded())
        layoutFromMetrics();
}

// Places everything from a quarter of the height downwards. At a height of 400 the title spans 80
// to 120, the message 130 to 210, and the button starts at 230.
void PlaceholderScreen::layoutFromMetrics() {
    // Before loadView has run there is nothing to place.
    if (!title_)
        return;
    auto& metrics = interface::Metrics::sharedInstance();
    const int w = width(), h = height();
    title_->setGeometry(20, h / 4 - 20, w - 40, 40);
    message_->setGeometry(40, h / 4 + 30, w - 80, 80);
    // The button gets its size first, since centring it needs its final width.
    metrics.setSizeThatFits(closeButton_);
    closeButton_->move((w - closeButton_->width()) / 2, h / 4 + 130);
}

// The delegate is held weakly; if it is gone, the click does nothing. The empty std::any means
// that no information comes with the report.
void PlaceholderScreen::closeButtonClicked() {
    if (auto* d = delegate_.get())
        d->actionsCompletedFor(this, std::any());
}

} // namespace screens
