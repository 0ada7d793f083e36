// Sizing and drawing helpers of the metrics: controls sized to their text, text measured,
// standard borders and captioned panels, navigation-bar and button colours.

#include "interface/Metrics.h"

#include "frame/AdxAssertionHandler.h"
#include "interface/MetricsRounding.h"
#include "interface/QtColour.h"
#include "interface/QtGeometry.h"
#include "platform/Log.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WidgetStyle.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <cfloat>
#include <cmath>

namespace interface {
namespace {

using platform::ui::WidgetStyle;

// Shared by the borders of buttons and plain views in addBordersToObject; labels have their own
// green.
const QColor kSystemGrey = QColor::fromRgbF(0.5, 0.5, 0.5);

// The text document a text view lays out, and the space its frame adds around it.
QTextDocument* documentOf(QWidget* w) {
    // The two editor classes have no common base that offers the document, so both are tried. A
    // null result is also how callers recognise a control that is not a text view. The document
    // still belongs to the view.
    if (auto* te = qobject_cast<QTextEdit*>(w))
        return te->document();
    if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
        return pe->document();
    return nullptr;
}

// The frame is drawn on both sides, so its width counts twice; a widget that is not a QFrame adds
// nothing.
int frameSpace(QWidget* w) {
    if (auto* f = qobject_cast<QFrame*>(w))
        return 2 * f->frameWidth();
    return 0;
}

// The size a word-wrapping text view of `width` needs for its text.
Size textViewFittingSize(QWidget* view, double width) {
    QTextDocument* doc = documentOf(view);
    if (!doc)
        return {};
    // The text gets the width inside the frame, and the frame is added back to the height: 200
    // wide with a 1-point frame lays out at 198. The lower limit of 1 matters because a negative
    // text width would switch wrapping off. This lays out the view's own document, not a copy.
    int space = frameSpace(view);
    doc->setTextWidth(std::max(1.0, width - space));
    return {width, doc->size().height() + space};
}

// Alters the document's margin and text width, so callers pass one they own. The built-in margin
// is set to 0 because the padding takes its place: 200 wide with 10 at either side wraps the text
// at 180, and top and bottom padding are added to the height.
Size documentFittingSize(QTextDocument& doc, double width, EdgeInsets padding) {
    doc.setDocumentMargin(0);
    doc.setTextWidth(std::max(1.0, width - padding.left - padding.right));
    return {width, doc.size().height() + padding.top + padding.bottom};
}

} // namespace

// Chooses the rule by control type and keeps the top left corner. A label is measured within its
// present size, a button in a box ten times its width, and a text view keeps its width and changes
// its height. So text, font and a usable size must be set before the call; other widgets are left
// as they are.
void Metrics::setSizeThatFits(QWidget* control) const {
    if (!control)
        return;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        Size box{static_cast<double>(label->width()), static_cast<double>(label->height())};
        Size m = measureText(label->text(), label->font(), box, true);
        // A measurement of 0 by 0 leaves the label at its old size, so it does not collapse.
        if (m.width != 0 || m.height != 0)
            label->setGeometry(label->x(), label->y(), static_cast<int>(ceilf1(m.width)),
                               static_cast<int>(ceilf1(m.height)));
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        Size box{10.0 * button->width(), static_cast<double>(button->height())};
        Size m = measureText(button->text(), button->font(), box, false);
        // The adjustments leave room around the caption. fittedButtonWidth adds the same width
        // adjustment, which keeps the settings screen's train column in step with buttons sized
        // here.
        button->setGeometry(button->x(), button->y(),
                            static_cast<int>(ceilf1(m.width) + setSizeThatFitsButtonWidthAdjustment),
                            static_cast<int>(ceilf1(m.height) + setSizeThatFitsButtonHeightAdjustment));
        return;
    }
    if (documentOf(control)) {
        // Wrapping at the widget's width is switched on before measuring, so the text is shown
        // with the same line breaks it was measured with.
        if (auto* te = qobject_cast<QTextEdit*>(control))
            te->setLineWrapMode(QTextEdit::WidgetWidth);
        if (auto* pe = qobject_cast<QPlainTextEdit*>(control))
            pe->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        Size s = textViewFittingSize(control, control->width());
        control->setGeometry(control->x(), control->y(), static_cast<int>(ceilf1(s.width)),
                             static_cast<int>(ceilf1(s.height)));
        // Drops an earlier scroll position, so the resized view shows its text from the first
        // line.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(control))
            area->verticalScrollBar()->setValue(0);
    }
}

// Shrinks a text view's font in whole points until the text fits the control's present height or
// the smallest size is reached. The control's geometry stays as it is, so its size must be final
// before the call.
void Metrics::adjustsFontToFit(QWidget* control, double minimumScaleFactor) const {
    if (!control)
        return;
    if (qobject_cast<QLabel*>(control)) {
        ADX_FAIL("Not implemeneted for UILabel yet");
        return;
    }
    if (qobject_cast<QAbstractButton*>(control)) {
        ADX_FAIL("Not implemeneted for UIButton yet");
        return;
    }
    QTextDocument* doc = documentOf(control);
    if (!doc)
        return;
    if (auto* te = qobject_cast<QTextEdit*>(control))
        te->setLineWrapMode(QTextEdit::WidgetWidth);
    QFont font = control->font();
    double size = platform::ui::Fonts::pointSize(font);
    // The start is rounded up and the limit down: size 16 with factor 0.7 gives 16 and floor(11.2)
    // = 11. A factor of 1 with a whole size makes both equal, and nothing is done.
    int n = static_cast<int>(std::ceil(size));
    int m = static_cast<int>(std::floor(size * minimumScaleFactor));
    if (n <= m)
        return;
    for (;;) {
        Size fitted = textViewFittingSize(control, control->width());
        // The check comes before the first step down, so a font that already fits is left
        // untouched, fractional size included.
        if (control->height() >= ceilf1(fitted.height))
            return;
        --n;
        font = platform::ui::Fonts::withPointSize(font, n);
        control->setFont(font);
        // The measurement reads the document, so its default font has to follow the widget's, or
        // the next round could measure the old size.
        doc->setDefaultFont(font);
        // The smallest size is applied and accepted without another measurement, so the text may
        // still be too high when the loop ends here.
        if (n <= m)
            return;
    }
}

Size Metrics::heightThatFitsForString(const QString& text, double width, EdgeInsets padding, const QFont& font) const {
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setPlainText(text);
    Size s = documentFittingSize(doc, width, padding);
    // The height is rounded up in double precision, unlike the width and the attributed variant:
    // 20.0000001 becomes 21 here, while ceilf1 would give 20.
    return {ceilf1(s.width), std::ceil(s.height)};
}

Size Metrics::heightThatFitsForAttributedString(const QTextDocument& text, double width, EdgeInsets padding,
                                                const std::optional<QFont>& font) const {
    // The fitting changes margin and text width, so it works on a clone and the caller's text
    // stays as it was. The clone has no parent, which is why the unique_ptr deletes it.
    std::unique_ptr<QTextDocument> doc(text.clone());
    if (font) {
        // A font given for attributed text replaces the fonts of all of it.
        QTextCursor all(doc.get());
        all.select(QTextCursor::Document);
        QTextCharFormat f;
        f.setFont(*font);
        // Merging replaces the font properties and keeps other formatting such as colours. The
        // default font is set too, for text without a format of its own.
        all.mergeCharFormat(f);
        doc->setDefaultFont(*font);
    }
    Size s = documentFittingSize(*doc, width, padding);
    return {ceilf1(s.width), ceilf1(s.height)};
}

Size Metrics::widthThatFitsForString(const QString& text, double width, double height, EdgeInsets padding,
                                     const QFont& font) const {
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setPlainText(text);
    doc.setDocumentMargin(0);
    // Unbounded width: the text's own width on its lines.
    doc.setTextWidth(-1);
    // Lines now end just at the text's own breaks, so the ideal width is that of the longest one.
    double w = doc.idealWidth() + padding.left + padding.right;
    // The given height is a lower limit: with 30 given, a text 18 high with padding of 4 and 4
    // needs 26 and yields 30.
    double h = std::max(height, doc.size().height() + padding.top + padding.bottom);
    (void)width;
    return {ceilf1(w), ceilf1(h)};
}

double Metrics::getHeightOfStatusBar() const {
    platform::ui::Rect bar = platform::ui::Screen::current().statusBarFrame;
    // The smaller side is the bar's thickness whichever way the frame is turned: 1024 by 20 and 20
    // by 1024 both give 20.
    double h = std::min(bar.width, bar.height);
    // A value outside 20 to 100 is replaced by 20, so a bar reported with height 0 still counts as
    // 20, while 44 is kept.
    return h > 100 || h < 20 ? 20 : h;
}

double Metrics::getHeightOfNavigationBar(const platform::ui::NavigationController* controller, int orientation) const {
    auto screen = platform::ui::Screen::current();
    // Orientation 0 stands for the current one. The comparison below then matches, so a given
    // controller has its own bar measured.
    if (orientation == 0)
        orientation = screen.statusBarOrientation;
    bool landscape = platform::ui::isLandscapeOrientation(orientation);
    // A bar on screen is measured, but only for the orientation the screen is in now.
    if (controller && landscape == platform::ui::isLandscapeOrientation(screen.statusBarOrientation))
        return controller->navigationBar()->height();
    // Reached without a controller, or when the height is asked for an orientation the screen is
    // not in.
    return platform::ui::NavigationBar::standardHeight(screen.idiom, landscape);
}

double Metrics::getHeightOfStatusAndNavigationBar(const platform::ui::NavigationController* controller,
                                                  int orientation) const {
    // The orientation affects the navigation bar's share; the status bar is read from the screen
    // as it is now.
    return getHeightOfStatusBar() + getHeightOfNavigationBar(controller, orientation);
}

Rect Metrics::getViewFrameWithCorrectOrientation(const QWidget* view) const {
    if (!view)
        return {};
    Rect f = fromQRect(view->geometry());
    // A widget without a parent may still report the sides of the other orientation, so they are
    // exchanged when they contradict the screen: 375 by 667 in landscape becomes 667 by 375. The
    // position is kept, and child widgets are returned as they are.
    if (!view->parentWidget()) {
        int o = platform::ui::Screen::current().statusBarOrientation;
        bool landscape = platform::ui::isLandscapeOrientation(o);
        if ((landscape && f.width < f.height) || (!landscape && f.width > f.height))
            std::swap(f.width, f.height);
    }
    return f;
}

void Metrics::addBordersToObject(QWidget* view) const {
    if (!view)
        return;
    if (qobject_cast<QAbstractButton*>(view)) {
        WidgetStyle::setBorder(view, 1, kSystemGrey);
        WidgetStyle::setCornerRadius(view, 10);
        WidgetStyle::setBackgroundColor(view, QColor::fromRgbF(0.8, 0.8, 0.8, 0.4));
    } else if (qobject_cast<QLabel*>(view)) {
        WidgetStyle::setBorder(view, 1, QColor::fromRgbF(0.7, 1.0, 0.7, 0.6));
        WidgetStyle::setCornerRadius(view, 10);
        WidgetStyle::setBackgroundColor(view, QColor::fromRgbF(0.8, 1.0, 0.8, 0.5));
    } else {
        // Other views get no background; the inner panel of createBorderedViewWithFrame takes this
        // path.
        WidgetStyle::setBorder(view, 1, kSystemGrey);
        WidgetStyle::setCornerRadius(view, 10);
    }
}

// Builds a container with an inset bordered panel and a caption across the panel's top border. It
// relies on msp_viewNameFont, so the set-up screen's metrics must be computed first. The container
// has no parent, so the caller owns it; the panel and caption are its children and are deleted
// with it.
QWidget* Metrics::createBorderedViewWithFrame(Rect frame, const QString& title, const QColor& backgroundColor) const {
    // About half a line of the caption font: size 18 gives 10.8, rounded up to 11, so d is 22. A
    // frame of 320 by 110 then holds a panel at 11, 11 of 298 by 88, and a caption 22 high has its
    // middle on the top border.
    const double g = ceilf1(msp_viewNameFont.size() * 0.5 * 1.2);
    const double d = 2 * g;
    auto* outer = new QWidget;
    outer->setGeometry(toQRect(frame));
    auto* inner = new QWidget(outer);
    inner->setGeometry(toQRect({g, g, frame.width - d, frame.height - d}));
    addBordersToObject(inner);
    auto* caption = new QLabel(outer);
    caption->setGeometry(toQRect({1.5 * d, 0, frame.width, d}));
    caption->setText(QString(" %1 ").arg(title));
    caption->setFont(platform::ui::Fonts::font(msp_viewNameFont));
    WidgetStyle::setTitleColor(caption, WidgetStyle::State::Normal, toQColor(msp_viewNameTextColor));
    WidgetStyle::setBackgroundColor(caption, backgroundColor);
    // Comes after text, font and provisional frame, since all three enter the measurement.
    setSizeThatFits(caption);
    // Two points more in height, as much as the 1-point border set next takes at top and bottom.
    // Fitting the caption again would lose them.
    caption->resize(caption->width(), caption->height() + 2);
    WidgetStyle::setBorder(caption, 1, toQColor(form_backgroundColor));
    WidgetStyle::setCornerRadius(caption, 7);
    // The content first, the caption over its top border.
    caption->raise();
    return outer;
}

void Metrics::setNavigationBarTitleColorAndFont(platform::ui::NavigationBar* bar) const {
    if (!bar)
        return;
    bar->setTitleTextAttributes(toQColor(form_navbarTitleColour), platform::ui::Fonts::font(form_navbarTitleFont));
}

void Metrics::setButtonColor(QAbstractButton* button) const {
    if (!button)
        return;
    WidgetStyle::setTitleColor(button, WidgetStyle::State::Normal, toQColor(button_UIControlStateNormal_Color));
    WidgetStyle::setTitleColor(button, WidgetStyle::State::Highlighted,
                               toQColor(button_UIControlStateHighlighted_Color));
    // White goes with the highlighted colour that setButton puts behind a selected button.
    WidgetStyle::setTitleColor(button, WidgetStyle::State::Selected, Qt::white);
}

void Metrics::setButton(QAbstractButton* button, bool selected) const {
    if (!button)
        return;
    // A button with an icon keeps its background. Without one, deselecting makes it transparent,
    // and since addBordersToObject sets a background too, the order of the calls matters.
    if (button->icon().isNull())
        WidgetStyle::setBackgroundColor(button,
                                        selected ? toQColor(button_UIControlStateHighlighted_Color) : Qt::transparent);
    WidgetStyle::setSelected(button, selected);
}

void Metrics::setButtonDisabledColor(QAbstractButton* button) const {
    if (!button)
        return;
    // Normal and highlighted share one colour, so pressing shows no change. This colours the title
    // without disabling the button; setButtonColor writes the same three states and so restores
    // them.
    WidgetStyle::setTitleColor(button, WidgetStyle::State::Normal, toQColor(button_Disabled_Color));
    WidgetStyle::setTitleColor(button, WidgetStyle::State::Highlighted, toQColor(button_Disabled_Color));
    WidgetStyle::setTitleColor(button, WidgetStyle::State::Selected, Qt::white);
}

void Metrics::clearButtonColor(QAbstractButton* button) const {
    if (!button)
        return;
    for (auto s : {WidgetStyle::State::Normal, WidgetStyle::State::Highlighted, WidgetStyle::State::Selected})
        WidgetStyle::setTitleColor(button, s, Qt::white);
}

void Metrics::setBarButtonDisabledItemColor(QAbstractButton* item) const {
    if (!item)
        return;
    // The selected state is left alone here, unlike in setButtonDisabledColor.
    WidgetStyle::setTitleColor(item, WidgetStyle::State::Normal, toQColor(button_Disabled_Color));
    WidgetStyle::setTitleColor(item, WidgetStyle::State::Highlighted, toQColor(button_Disabled_Color));
}

// Margins and sizes are percentages of the container, and NaN means not given. Sizes are settled
// first, then the aspect ratio, then positions that depend on them. The result is in the
// container's own coordinates, so the object should be its child.
void Metrics::positionObject(QWidget* object, const QWidget* container, double leftMargin, double rightMargin,
                             double topMargin, double bottomMargin, double relativeWidth, double relativeHeight) const {
    if (!object || !container)
        return;
    Rect c = getViewFrameWithCorrectOrientation(container);
    auto given = [](double v) { return !std::isnan(v); };
    double x = object->x(), y = object->y(), w = object->width(), h = object->height();
    // Taken from the size on entry, before anything changes; a height of 0 counts as square.
    const double aspect = h > 0 ? w / h : 1.0;
    bool widthSet = false, heightSet = false;
    if (given(leftMargin) && given(rightMargin)) {
        if (given(relativeWidth))
            ADX_LOG("Relative width specified but has been implied");
        // Two opposite margins fix position and width: in a container 400 wide, 10 and 20 percent
        // give x 40 and w 400 - 40 - 80 = 280. A relative width given as well is logged and
        // ignored.
        x = c.width * leftMargin / 100;
        w = c.width - x - c.width * rightMargin / 100;
        widthSet = true;
    } else if (given(relativeWidth)) {
        w = c.width * relativeWidth / 100;
        widthSet = true;
    }
    if (given(topMargin) && given(bottomMargin)) {
        if (given(relativeHeight))
            ADX_LOG("Relative height specified but has been implied");
        y = c.height * topMargin / 100;
        h = c.height - y - c.height * bottomMargin / 100;
        heightSet = true;
    } else if (given(relativeHeight)) {
        h = c.height * relativeHeight / 100;
        heightSet = true;
    }
    // An unset size keeps the view's aspect ratio.
    if (widthSet && !heightSet)
        h = aspect > 0 ? w / aspect : h;
    // An object of 100 by 50 has aspect 2, so a height set to 40 makes it 80 wide. With neither
    // size set, both stay as they were.
    if (heightSet && !widthSet)
        w = h * aspect;
    // Must follow the aspect step, because a right margin alone needs the final width: 400 - 100 -
    // 40 = 260 for a 100-point object and 10 percent. With no margin given, x is kept.
    if (!(given(leftMargin) && given(rightMargin))) {
        if (given(leftMargin))
            x = c.width * leftMargin / 100;
        else if (given(rightMargin))
            x = c.width - w - c.width * rightMargin / 100;
    }
    if (!(given(topMargin) && given(bottomMargin))) {
        if (given(topMargin))
            y = c.height * topMargin / 100;
        else if (given(bottomMargin))
            y = c.height - h - c.height * bottomMargin / 100;
    }
    // Floor goes down for negative values too: -0.5 becomes -1, where the cast alone would give 0.
    object->setGeometry(static_cast<int>(floorf1(x)), static_cast<int>(floorf1(y)), static_cast<int>(floorf1(w)),
                        static_cast<int>(floorf1(h)));
}

void Metrics::positionObjectCentredBelow(QWidget* object, const QWidget* reference, double offset) const {
    if (!object || !reference)
        return;
    // The object is fitted first because centring uses its new size. The reference's geometry is
    // in its parent's coordinates, so both widgets need the same parent.
    setSizeThatFits(object);
    QRect r = reference->geometry();
    // A reference at x 100, 80 wide, and an object 41 wide give 100 + 40 - 20.5 = 119.5, cut to
    // 119.
    object->move(static_cast<int>(r.x() + r.width() / 2.0 - object->width() / 2.0),
                 static_cast<int>(r.y() + r.height() + offset));
}

void Metrics::positionObjectVerticallyCentredToRightOf(QWidget* object, const QWidget* reference, double offset) const {
    if (!object || !reference)
        return;
    setSizeThatFits(object);
    QRect r = reference->geometry();
    // Uses x plus width because QRect::right() is one less. Vertically, a reference at 50 with
    // height 20 and an object 30 high give 50 + 10 - 15 = 45.
    object->move(static_cast<int>(r.x() + r.width() + offset),
                 static_cast<int>(r.y() + r.height() / 2.0 - object->height() / 2.0));
}

void Metrics::positionObjectVerticallyCentredToLeftOf(QWidget* object, const QWidget* reference, double offset) const {
    if (!object || !reference)
        return;
    setSizeThatFits(object);
    QRect r = reference->geometry();
    // Here x also depends on the fitted width: 100 - 5 - 40 = 55 puts the object's right edge 5
    // points before the reference.
    object->move(static_cast<int>(r.x() - offset - object->width()),
                 static_cast<int>(r.y() + r.height() / 2.0 - object->height() / 2.0));
}

std::string Metrics::getLocalCurrencySymbol() const {
    // Formats a sample amount and cuts out the stretch from its first digit to its last, decimal
    // separator included, which works whether the symbol stands before or after the number.
    QString text = QLocale::system().toCurrencyString(7.7);
    int first = -1, last = -1;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i].isDigit()) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return text.toStdString();
    // "$7.70" leaves "$", and "7,70 €" leaves the symbol with the space before it, as the result
    // is not trimmed.
    return (text.left(first) + text.mid(last + 1)).toStdString();
}

} // namespace interface
