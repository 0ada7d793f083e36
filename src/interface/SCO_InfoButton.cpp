/*
 * Shows a help text when its small glyph button is pressed. The text comes from a string or a
 * resource file and is measured to choose between a panel beside the button and a modal pop-up. A
 * press inside the parent screen closes the panel through the application event filter, while the
 * pop-up reports back through actionsCompletedFor. Both ways clear the pointers to what was shown
 * and then tell the delegate. Those pointers also keep a second press from opening another display
 * while one is up.
 */
#include "interface/SCO_InfoButton.h"

#include "frame/AdxAssertionHandler.h"
#include "interface/AttributedText.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "interface/QtGeometry.h"
#include "interface/RtfReader.h"
#include "interface/SCO_Globals.h"
#include "interface/SCO_InfoViewController.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WidgetStyle.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <cmath>

namespace interface {
namespace {

using platform::ui::Fonts;
using platform::ui::Idiom;
using platform::ui::Rect;
using platform::ui::Screen;
using platform::ui::Size;
using platform::ui::WidgetStyle;

bool onPad() {
    return Screen::current().idiom == Idiom::Pad;
}

QFont helpFont() {
    return Fonts::font("Helvetica", 12.0);
}

// A message of the string table with its "%@" places filled in order.
QString filled(const std::string& key, const QStringList& values) {
    QString text = QString::fromStdString(platform::localizedString(key));
    for (const QString& v : values) {
        int at = text.indexOf("%@");
        // Values beyond the number of places are dropped.
        if (at < 0)
            break;
        text.replace(at, 2, v);
    }
    return text;
}

// Both sides of a panel placement: after the anchor when it fits, else before it when that
// stays on screen, else centred.
double place(double anchor, double senderExtent, double panelExtent, double available) {
    // With a sender of 22 and 768 available, an anchor at 100 puts a panel of 300 at 122. An
    // anchor at 600 leaves no room after it, so the panel goes to 300. A panel of 600 at anchor
    // 200 fits on neither side and is centred at 84.
    if (anchor + senderExtent + panelExtent < available)
        return anchor + senderExtent;
    if (anchor - panelExtent > 0)
        return anchor - panelExtent;
    return (available - panelExtent) / 2;
}

} // namespace

SCO_InfoButton::SCO_InfoButton(long long buttonType, const std::optional<std::string>& contentString,
                               const std::optional<std::string>& contentFilename,
                               platform::ui::ViewController* parentViewController, QWidget* contentView)
    : QWidget(contentView), buttonType_(buttonType), metrics_(&Metrics::sharedInstance()) {
    const double side = onPad() ? 22.0 : 20.0;
    const double glyph = onPad() ? 18.0 : 16.0;
    setGeometry(0, 0, static_cast<int>(side), static_cast<int>(side));
    button_ = new QPushButton(this);
    button_->setGeometry(rect());
    button_->setFlat(true);
    WidgetStyle::setBorder(button_, 0, Qt::transparent);
    button_->setFont(getFontForUnicodeOfSize(glyph));
    // An error marker starts hidden and may be built without any text; setHidden checks for one
    // when the marker is to be shown.
    if (buttonType == kButtonTypeErrorMarker) {
        button_->setText(QString::fromUtf8("\u2717"));
        refreshColor();
        WidgetStyle::setTitleColor(button_, WidgetStyle::State::Highlighted,
                                   toQColor(metrics_->button_UIControlStateHighlighted_Color));
        WidgetStyle::setTitleColor(button_, WidgetStyle::State::Selected,
                                   toQColor(metrics_->button_UIControlStateHighlighted_Color));
        hidden_ = true;
        button_->hide();
    } else {
        button_->setText(buttonType == kButtonTypeContactAdd ? QString::fromUtf8("\u2295")
                                                             : QString::fromUtf8("\u24D8"));
        refreshColor();
    }
    if (buttonType != kButtonTypeErrorMarker && !contentString && !contentFilename)
        ADX_FAIL("One of 'contentString' and 'contentFilename' must be provided.");
    // The inner button is passed as the sender, so the display is placed against the glyph itself.
    QObject::connect(button_, &QPushButton::clicked, this, [this] { infoButtonPressed(button_); });
    informationContent = contentString;
    informationFilename = contentFilename;
    this->parentViewController = parentViewController;
    this->contentView = contentView;
}

SCO_InfoButton::~SCO_InfoButton() {
    // The application would otherwise go on filtering events through this object while it is being
    // destroyed.
    if (watchingTaps_)
        qApp->removeEventFilter(this);
    // The panel is a child of the parent screen, not of this widget, so it would outlive the
    // button.
    if (textViewContainer_)
        textViewContainer_->deleteLater();
    // A controller that is still presented is left alone; only one that nobody presents is deleted
    // here.
    if (infoViewController_ && !infoViewController_->presentingViewController())
        infoViewController_->deleteLater();
}

SCOModalViewControllerDelegate* SCO_InfoButton::delegate() const {
    return delegate_.get();
}

void SCO_InfoButton::setDelegate(SCOModalViewControllerDelegate* delegate) {
    delegate_ = delegate;
}

void SCO_InfoButton::setHidden(bool hidden) {
    // Only the inner button is shown or hidden; this widget keeps its own visibility, and the wish
    // is kept in hidden_.
    hidden_ = hidden;
    if (!hidden && !informationContent && !informationFilename)
        ADX_FAIL("One of 'contentString' and 'contentFilename' must be provided.");
    button_->setVisible(!hidden);
}

void SCO_InfoButton::setOrigin(platform::ui::Point origin) {
    move(static_cast<int>(origin.x), static_cast<int>(origin.y));
}

void SCO_InfoButton::setSize(platform::ui::Size size) {
    resize(static_cast<int>(size.width), static_cast<int>(size.height));
    // A negative width is held at 0 for the inner button.
    button_->resize(size.width > 0 ? static_cast<int>(size.width) : 0, static_cast<int>(size.height));
}

void SCO_InfoButton::refreshColor() {
    if (buttonType_ == kButtonTypeErrorMarker)
        WidgetStyle::setTitleColor(button_, WidgetStyle::State::Normal,
                                   toQColor(metrics_->button_ErrorIndicator_Color));
    else
        metrics_->setButtonColor(button_);
}

QFont SCO_InfoButton::getFontForUnicodeOfSize(double size) {
    return Fonts::glyphFont(size);
}

Size SCO_InfoButton::heightThatFitsForAttributedString(const QTextDocument& text, double width,
                                                       platform::ui::EdgeInsets padding,
                                                       const std::optional<QFont>& font) {
    return Metrics::sharedInstance().heightThatFitsForAttributedString(text, width, padding, font);
}

bool SCO_InfoButton::isLandscape() {
    int o = Screen::current().statusBarOrientation;
    return o == platform::ui::kOrientationLandscapeLeft || o == platform::ui::kOrientationLandscapeRight;
}

void SCO_InfoButton::showHelp() {
    displayInfo(button_);
}

void SCO_InfoButton::infoButtonPressed(QWidget* sender) {
    // One display at a time: the pointers are set by displayInfo and cleared when the panel or
    // pop-up closes.
    if (infoViewController_ || textViewContainer_)
        return;
    displayInfo(sender);
}

std::shared_ptr<QTextDocument> SCO_InfoButton::loadText() const {
    // A given string wins over a file name. Failures below come back as a text to show, so the
    // user sees the reason in the usual place.
    if (informationContent)
        return AttributedText::fromPlainText(QString::fromStdString(*informationContent), helpFont());
    if (!informationFilename)
        return AttributedText::fromPlainText(
            QString::fromStdString(platform::localizedString("No content setting was supplied")), helpFont());
    const QString name = QString::fromStdString(*informationFilename);
    // Only the .rtf ending is kept, in lower case, and any other becomes .txt: "Terms.RTF" is
    // looked up as "Terms.rtf", and both "Terms" and "Terms.html" as "Terms.txt".
    const int dot = name.lastIndexOf('.');
    const QString base = dot >= 0 ? name.left(dot) : name;
    const bool rtf = name.endsWith(".rtf", Qt::CaseInsensitive);
    const QString path =
        QString::fromStdString(platform::Resources::path((base + (rtf ? ".rtf" : ".txt")).toStdString()));
    QByteArray bytes;
    QString error;
    bool loaded = false;
    // A failed read is tried once more.
    for (int attempt = 0; attempt < 2 && !loaded; ++attempt) {
        QFile file(path);
        if (path.isEmpty()) {
            error = "the program's resources are missing";
        } else if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
            // Opening is not enough: an error during readAll also counts as a failed attempt.
            loaded = file.error() == QFile::NoError;
            if (!loaded)
                error = file.errorString();
        } else {
            error = file.errorString();
        }
    }
    if (!loaded) {
        ADX_LOG("Help text %s cannot be read: %s", path.toUtf8().constData(), error.toUtf8().constData());
        return AttributedText::fromPlainText(
            filled("Acccessing the info text in file '%@' resulted in an error %@, %@", {name, error, path}),
            helpFont());
    }
    if (rtf) {
        auto doc = std::make_shared<QTextDocument>();
        // Applies to text whose own format names no font.
        doc->setDefaultFont(helpFont());
        QString why;
        // When the reader refuses the bytes, this document is dropped and the same bytes are
        // decoded as plain text below.
        if (RtfReader::read(bytes, *doc, &why))
            return doc;
        ADX_LOG("Help text %s is not readable rich text (%s); shown plain", path.toUtf8().constData(),
                why.toUtf8().constData());
    }
    // Text of any encoding: UTF-8 when it is valid, else Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // Latin-1 has a character for each byte value, so the second decoding cannot fail. A lone byte
    // E9, invalid as UTF-8, comes out as "é".
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return AttributedText::fromPlainText(text, helpFont());
}

void SCO_InfoButton::displayInfo(QWidget* sender) {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", frame::kRequireMainThreadForOperation.data());
    if (!sender)
        sender = button_;
    auto* parent = parentViewController.data();
    // Without a content view the parent's own widget is measured against.
    QWidget* content = contentView ? contentView.data() : parent;
    if (!parent || !content) {
        ADX_LOG("An info button without a screen to show its text on");
        return;
    }
    const bool pad = onPad();
    // Switched on only after the check above, so a display that cannot happen leaves the button as
    // it was. removePopupInfo and actionsCompletedFor switch it off again.
    if (buttonType_ == kButtonTypeInfoLight)
        metrics_->setButton(button_, true);
    // The text measured as it will show; the pop-up enlarges its own copy.
    std::shared_ptr<QTextDocument> original = loadText();
    auto text = AttributedText::copy(*original);
    AttributedText::enlargeFonts(*text, pad ? 1.5 : 1.2);
    auto& globals = SCO_Globals::sharedInstance();
    // On a pad the position is in the window, on a phone in the content view. mapTo works only
    // towards an ancestor, so a sender outside the content view goes by way of global coordinates.
    QPoint a = pad ? sender->mapTo(sender->window(), QPoint(0, 0))
                   : (content->isAncestorOf(sender) ? sender->mapTo(content, QPoint(0, 0))
                                                    : content->mapFromGlobal(sender->mapToGlobal(QPoint(0, 0))));
    // A phone is always measured as if in landscape; the available size is turned the same way
    // below.
    Rect screen = pad ? globals.getScreenFrameForCurrentOrientation()
                      : globals.getScreenFrameForOrientation(platform::ui::kOrientationLandscapeRight);
    platform::ui::Point anchor{static_cast<double>(a.x()), static_cast<double>(a.y())};
    // A button outside the screen frame, such as one scrolled away, gives no useful place, so the
    // middle of the screen stands in.
    if (anchor.x < screen.x || anchor.y < screen.y || anchor.x > screen.maxX() || anchor.y > screen.maxY())
        anchor = {screen.midX(), screen.midY()};
    Size available{static_cast<double>(content->width()), static_cast<double>(content->height())};
    if (!pad && available.height > available.width)
        std::swap(available.width, available.height);
    const platform::ui::EdgeInsets none{};
    // A trial layout at half the screen's width gives the text's area, and the square root of that
    // area gives a roughly square block, never narrower than 200. A trial of 512 by 200 covers
    // 102400, so the text is laid out again 320 wide and the panel becomes 360 wide.
    Size first = heightThatFitsForAttributedString(*text, screen.width / 2, none, std::nullopt);
    double textWidth = std::max(std::ceil(std::sqrt(first.width * first.height)), 200.0);
    Size fitted = heightThatFitsForAttributedString(*text, textWidth, none, std::nullopt);
    double panelWidth = textWidth + 40, panelHeight = fitted.height + 85;
    const double senderWidth = sender->width(), senderHeight = sender->height();

    // Beside the button when it fits.
    if (panelWidth < available.width && panelHeight < available.height && !forceModal) {
        // Taken in the parent's coordinates because the panel is created as the parent's child.
        QPoint b = sender->mapTo(parent, QPoint(0, 0));
        // The sides are assigned by the status bar's orientation, not by which way round the
        // parent's current size is.
        double longer = std::max(parent->width(), parent->height()),
               shorter = std::min(parent->width(), parent->height());
        double height = isLandscape() ? shorter : longer, width = isLandscape() ? longer : shorter;
        panelHeight = fitted.height + 40;
        double y = place(b.y(), senderHeight, panelHeight, height);
        double x = place(b.x(), senderWidth, panelWidth, width);
        auto* panel = new QWidget(parent);
        panel->setGeometry(toQRect({x, y, panelWidth, panelHeight}));
        WidgetStyle::setBackgroundColor(panel, toQColor(metrics_->sco_informationPopups_background_color));
        WidgetStyle::setBorder(panel, 2.0, toQColor(metrics_->sco_informationPopups_text_color));
        auto* view = new QTextBrowser(panel);
        view->setGeometry(toQRect({20, 20, panelWidth - 40, panelHeight - 40}));
        view->setFrameShape(QFrame::NoFrame);
        view->setOpenExternalLinks(true);
        view->setReadOnly(true);
        view->setLineWrapMode(QTextEdit::WidgetWidth);
        // The view is the clone's parent and frees it; the shared text stays unchanged when links
        // are marked.
        QTextDocument* shown = text->clone(view);
        // The view is exactly as wide as the measured text, so the document's default margin would
        // narrow the lines and could wrap them into more height than was allowed for.
        shown->setDocumentMargin(0);
        AttributedText::detectLinks(*shown);
        view->setDocument(shown);
        QPalette p = view->palette();
        p.setColor(QPalette::Text, toQColor(metrics_->sco_informationPopups_text_color));
        p.setColor(QPalette::Base, toQColor(metrics_->sco_informationPopups_background_color));
        view->setPalette(p);
        // A plain label is enough: a press on it, as on the rest of the parent screen, reaches
        // eventFilter and closes the panel.
        auto* close = new QLabel(QString::fromUtf8("\u261C"), panel);
        close->setGeometry(toQRect({panelWidth - 24, 4, 20, 20}));
        close->setFont(Fonts::glyphFont(18));
        QPalette cp = close->palette();
        cp.setColor(QPalette::WindowText, QColor::fromRgbF(1.0f, 0.6f, 0.6f, 1.0f));
        close->setPalette(cp);
        panel->show();
        panel->raise();
        textViewContainer_ = panel;
        textView_ = view;
        // The next touch anywhere on the screen closes the panel, and goes no further.
        qApp->installEventFilter(this);
        // Tells removePopupInfo and the destructor that there is a filter to take off, and
        // eventFilter that presses count.
        watchingTaps_ = true;
        return;
    }

    // In the pop-up.
    const double W = screen.width, H = screen.height;
    // A text covering more than half of a landscape screen is laid out again about three wide to
    // two high. An area of 540000 divided by 6 is 90000, whose root is 300, so the width becomes
    // 900, which leaves about 600 for the height.
    if (W > H && panelWidth * panelHeight > W * H / 2) {
        textWidth = std::ceil(3 * std::sqrt(panelWidth * panelHeight / 6));
        fitted = heightThatFitsForAttributedString(*text, textWidth, none, std::nullopt);
        panelWidth = fitted.width + 40;
        panelHeight = fitted.height + 85;
    }
    // Still wider than the screen: the text is wrapped at four fifths of the width, and the panel
    // takes the size that results.
    if (panelWidth > W) {
        fitted = heightThatFitsForAttributedString(*text, 0.8 * W, none, std::nullopt);
        panelWidth = fitted.width + 40;
        panelHeight = fitted.height + 85;
    }
    double y;
    // Below the button if it fits, else above it, else centred. A panel taller than the screen is
    // cut down: on a pad to 80% of the height with a tenth free above and below, on a phone to
    // start at 60 and end 10 short of the bottom.
    if (anchor.y + senderHeight + panelHeight < H)
        y = anchor.y + senderHeight;
    else if (anchor.y - panelHeight > 0)
        y = anchor.y - panelHeight;
    else if (panelHeight < H)
        y = (H - panelHeight) / 2;
    else if (pad) {
        y = 0.1 * H;
        panelHeight = 0.8 * H;
    } else {
        y = 60;
        panelHeight = H - 70;
    }
    double x = place(anchor.x, senderWidth, panelWidth, W);
    auto* controller = new SCO_InfoViewController;
    // The text's frame is relative to the pop-up, viewFrame to the screen; both come from the same
    // last measurement, so they must change together.
    controller->textViewFrame = {20, 20, fitted.width, fitted.height};
    controller->viewFrame = {x, y, panelWidth, panelHeight};
    // The text before enlarging; handing over the enlarged copy would enlarge the fonts twice.
    controller->attributedString = original;
    controller->font = helpFont();
    controller->padding = {};
    // The pop-up reports its end to this object, which is how actionsCompletedFor comes to dismiss
    // it.
    controller->setDelegate(this);
    infoViewController_ = controller;
    // Presented, as every pop-up is: modal, with the keyboard inside it and Esc for its Done.
    parent->modalTransitionStyle = platform::ui::ViewController::kTransitionCoverVertical;
    controller->modalPresentationStyle = platform::ui::ViewController::kPresentationFormSheet;
    controller->preferredContentSize = {panelWidth, panelHeight};
    controller->setEscapeButton([controller] { return controller->doneButton(); });
    parent->presentViewController(controller, true);
    // Set after presenting, so the place worked out beside the button is the last geometry given
    // here.
    controller->setGeometry(toQRect(controller->viewFrame));
    ADX_LOG("Info View Displayed");
}

void SCO_InfoButton::removePopupInfo() {
    if (buttonType_ == kButtonTypeInfoLight)
        metrics_->setButton(button_, false);
    if (textViewContainer_) {
        // Hidden at once but deleted later: this runs from eventFilter, while a press may still be
        // on its way to a child of the panel.
        textViewContainer_->hide();
        textViewContainer_->deleteLater();
    }
    // Cleared before the delegate is told, so a delegate that opens the help again from its
    // callback is not refused by infoButtonPressed.
    textViewContainer_ = nullptr;
    textView_ = nullptr;
    if (watchingTaps_) {
        qApp->removeEventFilter(this);
        watchingTaps_ = false;
    }
    finished();
}

void SCO_InfoButton::actionsCompletedFor(QObject*, const std::any&) {
    if (buttonType_ == kButtonTypeInfoLight)
        metrics_->setButton(button_, false);
    // The controller may already be gone or no longer presented; only one still presented is
    // dismissed.
    if (SCO_InfoViewController* controller = infoViewController_.data()) {
        if (controller->presentingViewController())
            controller->dismissViewControllerAnimated(true);
    }
    // As with the panel, cleared before finished() so that the next press is accepted.
    infoViewController_ = nullptr;
    finished();
}

void SCO_InfoButton::finished() {
    if (auto* d = delegate_.get())
        d->infoDisplayFinishedFor(this);
}

bool SCO_InfoButton::eventFilter(QObject* watched, QEvent* event) {
    if (watchingTaps_ && event->type() == QEvent::MouseButtonPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        QWidget* screen = parentViewController.data();
        // Only presses on the parent screen or its descendants close the panel and are swallowed.
        // Objects that are not widgets, such as the native window that Qt delivers a press to
        // first, and widgets elsewhere get their events as usual.
        if (w && screen && (w == screen || screen->isAncestorOf(w))) {
            removePopupInfo();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace interface
