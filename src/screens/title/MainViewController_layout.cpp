// The title screen's views: built once, re-arranged from the metrics whenever the view's size
// changes (a window whose longer side changes is a rotation), the button-enabling operation,
// the pending spinner and the information view.

#include "screens/title/MainViewController.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegate.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SheetInputGuard.h"
#include "platform/ui/WidgetStyle.h"
#include "screens/title/ActivitySpinner.h"
#include "screens/title/SupportViewController.h"
#include "screens/title/TitleArtwork.h"
#include "screens/title/TitleInfoView.h"

#include <QLabel>
#include <QPushButton>
#include <cmath>

namespace screens {
namespace {

using platform::ui::Fonts;
using platform::ui::Rect;
using platform::ui::Size;

QString text(const char* k, const char* table = "Localizable") {
    return QString::fromStdString(platform::localizedString(k, table));
}

QRect toQRect(const Rect& r) {
    return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                 static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

bool isTablet() {
    return platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad;
}

Size measure(const QLabel* label, const QFont& font, double boxWidth, bool wrap) {
    return interface::Metrics::measureText(label->text(), font, {boxWidth, 0}, wrap);
}

} // namespace

void MainViewController::createView() {
    ADX_ASSERT_MAIN_THREAD();
    auto& m = *metrics_;
    auto& store = platform::UserDefaults::standard();
    const std::string running = TESSIVON_VERSION;

    bgImageView_ = new QLabel(this);
    bgImageView_->setObjectName("bgImageView");
    bgImageView_->setScaledContents(true);
    bgImageView_->lower();

    // 1. The title, or once per version the promotional title.
    appTitle_ = new QLabel(this);
    appTitle_->setObjectName("appTitle");
    if (!TitleScreenRules::usesPromotionalTitle(store.stringForKey(kVersionForAppPromoKey), running)) {
        isPromoTitleInUse_ = false;
        appTitle_->setText(text("APPLICATION_TITLE", "Tessivon"));
        appTitle_->setFont(Fonts::font(m.main_titleFont));
        appSubtitle_ = new QLabel(text("APPLICATION_SUBTITLE", "Tessivon"), this);
        appSubtitle_->setObjectName("appSubtitle");
        appSubtitle_->setFont(Fonts::font(m.main_subtitleFont));
    } else {
        store.setString(kVersionForAppPromoKey, running);
        store.synchronize();
        isPromoTitleInUse_ = true;
        appTitle_->setText(text("APPLICATION_PROMOTION_TITLE", "Tessivon"));
        appTitle_->setWordWrap(true);
        appTitle_->setAlignment(Qt::AlignCenter);
        appTitle_->setFont(Fonts::font(m.main_promoTitleFont));
        QPalette pal = appTitle_->palette();
        pal.setColor(QPalette::WindowText, interface::toQColor(m.main_promoTitleColor));
        appTitle_->setPalette(pal);
    }

    // 2. The build month.
    appDate_ = new QLabel(QString::fromStdString(TitleScreenRules::getBuildMonth()), this);
    appDate_->setObjectName("appDate");
    appDate_->setFont(Fonts::font(m.main_subtitleFont));

    // 3. The menu, top to bottom.
    monitorButton_ = makeMenuButton("MAIN_MONITOR_BUTTON_TEXT", &MainViewController::monitorButtonClicked);
    playbackButton_ = makeMenuButton("MAIN_REVIEW_BUTTON_TEXT", &MainViewController::reviewButtonClicked);
    optionsButton_ = makeMenuButton("MAIN_OPTION_BUTTON_TEXT", &MainViewController::optionsButtonClicked);
    monitorSettingsButton_ =
        makeMenuButton("MAIN_MONITOR_SETTINGS_BUTTON_TEXT", &MainViewController::monitorSettingsButtonClicked);
    // Named for what the support screen offers in this build.
    feedbackButton_ = makeMenuButton(SupportRows::titleButtonKey(SupportRows::Addresses::ofBuild()).c_str(),
                                     &MainViewController::feedbackButtonClicked);
    monitorButton_->setObjectName("monitorButton");
    playbackButton_->setObjectName("playbackButton");
    optionsButton_->setObjectName("optionsButton");
    monitorSettingsButton_->setObjectName("monitorSettingsButton");
    feedbackButton_->setObjectName("feedbackButton");

    // Made after the window was shown: each view shows itself (the spinner waits for a start).
    for (QWidget* view : {static_cast<QWidget*>(bgImageView_), static_cast<QWidget*>(appTitle_),
                          static_cast<QWidget*>(appSubtitle_), static_cast<QWidget*>(appDate_),
                          static_cast<QWidget*>(monitorButton_), static_cast<QWidget*>(playbackButton_),
                          static_cast<QWidget*>(optionsButton_), static_cast<QWidget*>(monitorSettingsButton_),
                          static_cast<QWidget*>(feedbackButton_)})
        if (view)
            view->show();
    monitorPendingSpinner_ = new ActivitySpinner(this);
    monitorPendingSpinner_->setObjectName("monitorPendingSpinner");
    layoutFromMetrics();
}

QPushButton* MainViewController::makeMenuButton(const std::string& k, void (MainViewController::*action)()) {
    auto& m = *metrics_;
    // "&" would mark a shortcut letter: the title shows as written.
    auto* button = new QPushButton(text(k.c_str()).replace("&", "&&"), this);
    button->setFont(Fonts::font(m.main_buttonFont));
    platform::ui::WidgetStyle::setTitleColor(button, platform::ui::WidgetStyle::State::Normal, Qt::black);
    button->setGeometry(toQRect(m.main_buttonFrame));
    m.setSizeThatFits(button);
    m.addBordersToObject(button);
    connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    return button;
}

void MainViewController::createInfoButton() {
    auto& m = *metrics_;
    infoButton_ = new QPushButton(QString::fromUtf8("\u24D8"), this);
    infoButton_->setObjectName("infoButton");
    infoButton_->setFlat(true);
    infoButton_->setGeometry(toQRect(m.main_infoButtonFrame));
    sizeInfoButton();
    connect(infoButton_, &QPushButton::clicked, this, [this] { infoButtonClicked(); });
    infoButton_->show();
}

void MainViewController::sizeInfoButton() {
    const Rect& f = metrics_->main_infoButtonFrame;
    infoButton_->setFont(Fonts::systemFont(std::max(12.0, f.height * 0.8)));
    infoButton_->resize(static_cast<int>(std::lround(f.width)), static_cast<int>(std::lround(f.height)));
}

void MainViewController::handleDeviceOrientation(Size size, bool safeAreaInsetsDidChange) {
    ADX_LOG("Entered: W = %.1f    H = %.1f", size.width, size.height);
    metrics_->initDimensions(size, safeAreaInsetsDidChange, this);
    lastArrangedSize_ = size;
    layoutFromMetrics();
}

void MainViewController::layoutFromMetrics() {
    if (!monitorButton_)
        return;
    auto& m = *metrics_;
    // The size being arranged for: during a window's resize the view takes it only afterwards.
    const double W = lastArrangedSize_.width > 0 ? lastArrangedSize_.width
                     : width() > 0               ? width()
                                                 : m.actualScreenFrame.width;
    const double H = lastArrangedSize_.height > 0 ? lastArrangedSize_.height
                     : height() > 0                ? height()
                                                   : m.actualScreenFrame.height;
    const bool tablet = isTablet();

    // The background: the portrait picture in portrait, drawn again only when that changes.
    const std::string name = m.isLandscape ? "Tessivon.png" : "Tessivon - Portrait.png";
    if (name != bgImageName_) {
        bgImageName_ = name;
        bgImageView_->setPixmap(QPixmap::fromImage(TitleArtwork::background(!m.isLandscape)));
    }
    bgImageView_->setGeometry(0, 0, static_cast<int>(W), static_cast<int>(H));
    bgImageView_->lower();

    if (isPromoTitleInUse_)
        arrangePromoTitle(W, H);
    else
        arrangeTitle(W);


    // The menu keeps each button's size.
    QPushButton* buttons[] = {monitorButton_, playbackButton_, optionsButton_, monitorSettingsButton_, feedbackButton_};
    std::vector<double> heights;
    for (auto* b : buttons) {
        b->setFont(Fonts::font(m.main_buttonFont));
        m.setSizeThatFits(b);
        heights.push_back(b->height());
    }
    const int k = TitleScreenRules::monitorSettingsSpacings(m.isLandscape, tablet, H, m.main_buttonVerticalSpacing,
                                                            optionsButton_->height());
    // Kept above the window's bottom edge (and the info button's row).
    const double bottomLimit = H - 8.0;
    const auto ys = TitleScreenRules::menuButtonYsWithin(m.main_buttonFrame.y, m.main_buttonVerticalSpacing, heights,
                                                         k, bottomLimit);
    int columnRight = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        buttons[i]->move(static_cast<int>(std::lround(m.main_buttonFrame.x)), static_cast<int>(std::lround(ys[i])));
        columnRight = std::max(columnRight, buttons[i]->x() + buttons[i]->width());
    }

    // The build month, at its place for the idiom; its height is the button's (a tablet's is
    // 1.2 times it, not growing with each re-arrangement). It keeps clear of the menu and
    // shrinks its font rather than cut its text.
    QRect date = toQRect(TitleScreenRules::buildMonthFrame(tablet, m.isLandscape, m.main_buttonFrame,
                                                            m.actualScreenFrame.size()));
    const QRect column(0, static_cast<int>(ys.front()), columnRight, static_cast<int>(ys.back() + heights.back() - ys.front()));
    if (date.intersects(column)) {
        date.moveLeft(columnRight + 16);
        date.setWidth(std::max(40, std::min(date.width(), static_cast<int>(W) - date.x() - 8)));
    }
    // Kept clear at the height its text takes at the full size (a shrunk font takes less).
    date.setHeight(std::max(date.height(), static_cast<int>(std::ceil(
                                               measure(appDate_, Fonts::font(m.main_subtitleFont), 0, false).height))));
    // The remote-review button, centred low, is placed first: the build month keeps clear of it.
    // Nor does it cover the heading (in a small window the title runs wide, over the place the
    // build month is given), or the menu when it has to move off its place.
    const auto box = [](const QWidget* w) {
        return Rect{double(w->x()), double(w->y()), double(w->width()), double(w->height())};
    };
    std::vector<Rect> obstacles{TitleArtwork::dogFrame(!m.isLandscape, {W, H}), box(appTitle_),
                                {double(column.x()), double(column.y()), double(column.width()), double(column.height())}};
    if (appSubtitle_)
        obstacles.push_back(box(appSubtitle_));
    if (remoteMonitorButton_) {
        const double x = std::floor((m.actualScreenFrame.width - remoteMonitorButton_->width()) / 2.0);
        remoteMonitorButton_->move(static_cast<int>(x),
                                   static_cast<int>(std::lround(m.main_remoteMonitoringButtonFrame.y)));
        const QRect pill = remoteMonitorButton_->geometry();
        obstacles.push_back({double(pill.x()), double(pill.y()), double(pill.width()), double(pill.height())});
    }
    // Nor does it cover the dog of the background (a narrow window puts both low and centred).
    date = toQRect(TitleScreenRules::keptClearOfAll(
        {double(date.x()), double(date.y()), double(date.width()), double(date.height())}, obstacles, {W, H}));
    const double dateSize = TitleScreenRules::shrinkFontToFit(m.main_subtitleFont.pointSize, [&](double s) {
        return measure(appDate_, Fonts::font(m.main_subtitleFont.name, s), 0, false).width > date.width();
    });
    const QFont dateFont = Fonts::font(m.main_subtitleFont.name, dateSize);
    appDate_->setFont(dateFont);
    date.setHeight(std::max(date.height(), static_cast<int>(std::ceil(measure(appDate_, dateFont, 0, false).height))));
    appDate_->setGeometry(date);

    // The button's place is a share of the window and its size the layout's (a tablet's is
    // larger): in a small window it is kept inside the window's right and bottom edges.
    if (infoButton_)
        sizeInfoButton();
    if (infoButton_)
        infoButton_->move(std::min(static_cast<int>(std::lround(m.main_infoButtonFrame.x)),
                                   static_cast<int>(W) - infoButton_->width()),
                          std::min(static_cast<int>(std::lround(m.main_infoButtonFrame.y)),
                                   static_cast<int>(H) - infoButton_->height()));
    if (monitorPendingSpinner_)
        monitorPendingSpinner_->move((static_cast<int>(W) - monitorPendingSpinner_->width()) / 2,
                                     (static_cast<int>(H) - monitorPendingSpinner_->height()) / 2);
    if (infoView_)
        infoView_->layoutFromMetrics();
}

void MainViewController::arrangeTitle(double W) {
    auto& m = *metrics_;
    const Rect f = m.main_titleFrame;
    const std::string fontName = m.main_titleFont.name;
    const double size = TitleScreenRules::shrinkFontToFit(m.main_titleFont.pointSize, [&](double s) {
        Size t = measure(appTitle_, Fonts::font(fontName, s), 3.0 * f.width, false);
        return f.x + t.width > W - 0.5 * t.height;
    });
    const QFont titleFont = Fonts::font(fontName, size);
    appTitle_->setFont(titleFont);
    const Size t = measure(appTitle_, titleFont, 3.0 * f.width, false);
    double x = f.x;
    const double tw = std::ceil(t.width), th = std::ceil(t.height);
    if (x + tw + th > W)
        x = W - tw - th;
    appTitle_->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(f.y)), static_cast<int>(tw),
                           static_cast<int>(th));

    if (!appSubtitle_)
        return;
    const Rect sf = m.main_subtitleFrame;
    const std::string subName = m.main_subtitleFont.name;
    const double subSize = TitleScreenRules::shrinkFontToFit(m.main_subtitleFont.pointSize, [&](double s) {
        return measure(appSubtitle_, Fonts::font(subName, s), 3.0 * sf.width, false).width > tw;
    });
    const QFont subFont = Fonts::font(subName, subSize);
    appSubtitle_->setFont(subFont);
    const Size st = measure(appSubtitle_, subFont, 3.0 * sf.width, false);
    const double sw = std::ceil(st.width), sh = std::ceil(st.height);
    appSubtitle_->setGeometry(static_cast<int>(std::lround(x + std::floor((tw - sw) / 2.0))),
                              static_cast<int>(std::lround(f.y + th)), static_cast<int>(sw), static_cast<int>(sh));
}

void MainViewController::arrangePromoTitle(double W, double H) {
    auto& m = *metrics_;
    const double mside = std::min(W, H);
    const double screenH = m.actualScreenFrame.height;
    const double x = std::ceil(0.05 * W);
    const double y = m.isLandscape ? m.main_titleFrame.y : std::ceil((isTablet() ? 0.02 : 0.08) * screenH);
    const std::string fontName = m.main_promoTitleFont.name;
    const double size = TitleScreenRules::shrinkFontToFit(m.main_promoTitleFont.pointSize, [&](double s) {
        Size t = measure(appTitle_, Fonts::font(fontName, s), 2.0 * mside, true);
        return x + t.width > mside - 0.2 * t.width;
    });
    const QFont font = Fonts::font(fontName, size);
    appTitle_->setFont(font);
    const Size t = measure(appTitle_, font, 2.0 * mside, true);
    const double tw = std::ceil(t.width), th = std::min(std::ceil(t.height), std::ceil(0.9 * screenH));
    appTitle_->setGeometry(static_cast<int>(std::ceil((W - tw) / 2.0)), static_cast<int>(std::lround(y)),
                           static_cast<int>(tw), static_cast<int>(th));
}

void MainViewController::setOtherButtons(QPushButton* sender, bool enabled) {
    QWidget* win = window();
    QWidget* focus = win ? win->focusWidget() : nullptr;
    if (!enabled) {
        if (sender)
            opener_ = sender;
        // A disabled button hands the window's focus to the next control, unseen: the screen
        // holds it meanwhile, where no key presses anything.
        if (focus && isAncestorOf(focus))
            setFocus(Qt::OtherFocusReason);
    }
    for (QPushButton* b : {monitorButton_, playbackButton_, optionsButton_, monitorSettingsButton_, feedbackButton_,
                           remoteMonitorButton_, infoButton_})
        if (b)
            b->setEnabled(enabled);
    if (sender && sender != remoteMonitorButton_)
        platform::ui::WidgetStyle::setBackgroundColor(
            sender, enabled ? QColor::fromRgbF(0.8, 0.8, 0.8, 0.4) : QColor(142, 142, 147));
    // Nothing took the keyboard (the screen opens later, or not at all): back on the button.
    if (enabled && sender && win && win->focusWidget() == this && sender->isVisible() && sender->isEnabled())
        sender->setFocus(Qt::OtherFocusReason);
}

void MainViewController::showSpinner() {
    if (!monitorPendingSpinner_)
        return;
    monitorPendingSpinner_->setColor(Qt::black);
    monitorPendingSpinner_->move((width() - monitorPendingSpinner_->width()) / 2,
                                 (height() - monitorPendingSpinner_->height()) / 2);
    monitorPendingSpinner_->startAnimating();
}

void MainViewController::stopSpinner() {
    if (monitorPendingSpinner_)
        monitorPendingSpinner_->stopAnimating();
}

// ---- The information view ------------------------------------------------------------------------------------

void MainViewController::displayInfoViewWithAnimationPrelude() {
    // A desktop window keeps the shape its owner gave it: nothing to turn before showing.
    QPointer<MainViewController> self(this);
    platform::dispatch::afterMain(0.1, [self] {
        if (self)
            self->displayInfoViewWithAnimation();
    });
}

void MainViewController::displayInfoViewWithAnimation() {
    if (infoView_)
        return;
    setOtherButtons(nullptr, false);
    infoView_ = new TitleInfoView(*metrics_, this);
    connect(infoView_, &TitleInfoView::doneClicked, this, [this] { infoDoneButtonClicked(); });
    infoView_->growFrom(metrics_->main_infoButtonFrame, !isTablet());
    // Modal like every sheet, whether the owner opened it or it opened by itself: the keyboard
    // is inside it, Esc is its Done, and the focus comes back to the info button it grew from.
    QPointer<TitleInfoView> view = infoView_;
    infoGuard_ = platform::ui::SheetInputGuard::hold(infoView_, infoButton_, [view] {
        if (view && view->doneButton()->isVisible())
            view->doneButton()->click();
    });
}

void MainViewController::infoDoneButtonClicked() {
    if (!infoView_)
        return;
    TitleInfoView* view = infoView_;
    infoView_ = nullptr;
    view->shrinkInto(metrics_->main_infoButtonFrame);
    setOtherButtons(nullptr, true);
    if (infoGuard_)
        infoGuard_->release();
    // The info button may have been built again at a new window size meanwhile.
    if (infoButton_ && infoButton_->isVisible() && infoButton_->isEnabled() && !infoButton_->hasFocus())
        infoButton_->setFocus(Qt::OtherFocusReason);
}

} // namespace screens
