/*
 * Builds the pop-up's widgets from the properties the presenter has set and reports to a delegate
 * when the user is finished with it. loadView reads the frames, text, font and padding once, so
 * they must be in place before the view loads. The Done button's click and a tap caught by
 * eventFilter both end in dismissView, while a size change goes to the delegate directly. Nothing
 * here closes the panel; that is left to the delegate.
 */
#include "interface/SCO_InfoViewController.h"

#include "interface/AttributedText.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "interface/QtGeometry.h"
#include "interface/SCOModalViewControllerDelegate.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WidgetStyle.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <cmath>

namespace interface {
namespace {

using platform::ui::WidgetStyle;

// The room round the text: 20 above, 20 below it, 25 for the button and 20 under that.
constexpr double kContainerExtra = 85;

} // namespace

// No widgets exist yet: textView(), doneButton() and containerView() return null until loadView
// has run.
SCO_InfoViewController::SCO_InfoViewController(QWidget* parent)
    : ViewController(parent), metrics_(&Metrics::sharedInstance()) {}

SCO_InfoViewController::~SCO_InfoViewController() = default;

SCOModalViewControllerDelegate* SCO_InfoViewController::delegate() const {
    return delegate_.get();
}

void SCO_InfoViewController::setDelegate(SCOModalViewControllerDelegate* delegate) {
    delegate_ = delegate;
}

QFont SCO_InfoViewController::getFontForTextButtons() {
    return platform::ui::Fonts::preferredHeadlineFont();
}

unsigned SCO_InfoViewController::supportedInterfaceOrientations() const {
    return metrics_->supportedOrientations();
}

void SCO_InfoViewController::loadView() {
    const QColor background = toQColor(metrics_->sco_informationPopups_background_color);
    WidgetStyle::setBackgroundColor(this, background);
    WidgetStyle::setBorder(this, 2.0, toQColor(metrics_->sco_informationPopups_text_color));
    scrollView_ = new QScrollArea(this);
    scrollView_->setGeometry(toQRect({0, 0, viewFrame.width, viewFrame.height}));
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setWidgetResizable(false);
    const double contentHeight = textViewFrame.height + kContainerExtra;
    // Created without a parent; setWidget at the end hands it to the scroll area, which then owns
    // it.
    containerView_ = new QWidget;
    containerView_->resize(static_cast<int>(viewFrame.width), static_cast<int>(contentHeight));
    WidgetStyle::setBackgroundColor(containerView_, background);
    containerView_->installEventFilter(this);
    // Missing text becomes an empty document, so the dereferences below hold.
    if (!attributedString)
        attributedString = AttributedText::fromPlainText("", font);
    // The caller may share this document, so the fonts are enlarged on a copy and the caller's
    // keeps its sizes.
    attributedString = AttributedText::copy(*attributedString);
    bool pad = platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad;
    AttributedText::enlargeFonts(*attributedString, pad ? 1.5 : 1.2);
    textView_ = new QTextBrowser(containerView_);
    textView_->setGeometry(toQRect(textViewFrame));
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setOpenExternalLinks(true);
    textView_->setReadOnly(true);
    textView_->setLineWrapMode(QTextEdit::WidgetWidth);
    // Must come before the clone, or the shown document would lack the links.
    AttributedText::detectLinks(*attributedString);
    // The text view shows a document of its own (its child), so that replacing the property
    // later cannot pull the text from under it.
    QTextDocument* shown = attributedString->clone(textView_);
    // This also resets the root frame's margins, so it has to precede the insets set below.
    shown->setDocumentMargin(0);
    QTextFrameFormat inset = shown->rootFrame()->frameFormat();
    inset.setTopMargin(padding.top);
    inset.setLeftMargin(padding.left);
    inset.setBottomMargin(padding.bottom);
    inset.setRightMargin(padding.right);
    shown->rootFrame()->setFrameFormat(inset);
    textView_->setDocument(shown);
    WidgetStyle::setBackgroundColor(textView_, background);
    // Mouse events in a text browser arrive at its viewport, so the filter goes there and not on
    // the browser itself.
    textView_->viewport()->installEventFilter(this);
    doneBtn_ = new QPushButton(containerView_);
    doneBtn_->setFlat(true);
    // Text 300 high makes content of 385: a view of exactly 385 gets the plain title, any other
    // height the one with arrows.
    bool scrolls = viewFrame.height != contentHeight;
    doneBtn_->setText(QString::fromStdString(platform::localizedString(scrolls ? "\u21C5 Done" : "Done")));
    doneBtn_->setFont(getFontForTextButtons());
    WidgetStyle::setTitleColor(doneBtn_, WidgetStyle::State::Normal,
                               toQColor(metrics_->button_UIControlStateNormal_Color));
    WidgetStyle::setBorder(doneBtn_, 0, Qt::transparent);
    QObject::connect(doneBtn_, &QPushButton::clicked, this, [this] { dismissView(); });
    // Comes after the title and font, which decide the size, and before the move, which reads it.
    metrics_->setSizeThatFits(doneBtn_);
    doneBtn_->move(static_cast<int>(viewFrame.width - doneBtn_->width() - 5.0),
                   static_cast<int>(viewFrame.height - doneBtn_->height() - 5.0));
    scrollView_->setWidget(containerView_);
}

void SCO_InfoViewController::viewWillLayoutSubviews() {
    // Whoever shows it, it takes its own frame.
    QRect frame = toQRect(viewFrame);
    if (geometry() != frame)
        setGeometry(frame);
}

// Passes a null sender, unlike dismissView, and ignores the new size.
void SCO_InfoViewController::viewWillTransitionToSize(platform::ui::Size) {
    if (auto* d = delegate_.get())
        d->actionsCompletedFor(nullptr, {});
}

// With no delegate set, this only writes the log line.
void SCO_InfoViewController::dismissView() {
    ADX_LOG("Info View dismissed");
    if (auto* d = delegate_.get())
        d->actionsCompletedFor(this, {});
}

// The reach is a circle round the button's centre with the button's full diagonal as radius. A 60
// by 30 button gives about 67, so a tap 50 left of the centre closes the pop-up though it lies 20
// outside the edge. Before the button exists, taps do nothing.
void SCO_InfoViewController::handleSingleTap(QPoint position) {
    if (!doneBtn_)
        return;
    QPointF centre = QRectF(doneBtn_->geometry()).center();
    double dx = position.x() - centre.x(), dy = position.y() - centre.y();
    double diagonal =
        std::sqrt(double(doneBtn_->width()) * doneBtn_->width() + double(doneBtn_->height()) * doneBtn_->height());
    if (std::sqrt(dx * dx + dy * dy) < diagonal)
        dismissView();
}

// Positions are mapped to the container because the button's geometry is in its coordinates. The
// event is passed on to the base class, not swallowed here. The Done button has no filter; its own
// clicks come through the clicked signal.
bool SCO_InfoViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        QWidget* w = qobject_cast<QWidget*>(watched);
        if (w && containerView_ && (w == containerView_ || containerView_->isAncestorOf(w)))
            handleSingleTap(w->mapTo(containerView_, e->position().toPoint()));
    }
    return ViewController::eventFilter(watched, event);
}

} // namespace interface
