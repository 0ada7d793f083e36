/*
 * Offers ways to reach support, with rows that depend on the addresses the build was given.
 * SupportRows chooses the rows and the titles from the addresses alone, without any widget; the
 * screen turns each chosen row into a label and a button and places them anew at every layout
 * pass. A click runs the row's action, which hands over to the desktop, to the rating code or to
 * the problem report, and a hand-off that is refused ends in an alert. Bar and table have to exist
 * before the first layout.
 */
#include "screens/title/SupportViewController.h"

#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "frame/ProblemReport.h"
#include "interface/Metrics.h"
#include "interface/ModalViewControllerDelegate.h"
#include "interface/QtColour.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/ui/DesktopHandOff.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WidgetStyle.h"
#include "screens/title/Appirater.h"
#include "screens/title/TitleArtwork.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#ifndef TESSIVON_SUPPORT_EMAIL
// A build that defines one of these three names keeps its own value; the defaults apply name by
// name, so one address can be set without the others.
#define TESSIVON_SUPPORT_EMAIL ""
#endif
#ifndef TESSIVON_FAQ_URL
#define TESSIVON_FAQ_URL ""
#endif
#ifndef TESSIVON_FEEDBACK_PAGE_URL
#define TESSIVON_FEEDBACK_PAGE_URL ""
#endif

namespace screens {
namespace {

using platform::ui::Fonts;
using Row = SupportRows::Row;

// The table can be named because the FAQ row takes its wording from another one than the remaining
// rows.
std::string text(const char* k, const char* table = "Localizable") {
    return platform::localizedString(k, table);
}

QRect toQRect(const platform::ui::Rect& r) {
    return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                 static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

} // namespace

// ---- Rows ---------------------------------------------------------------------------------------------------

SupportRows::Addresses SupportRows::Addresses::ofBuild() {
    // The values are matched by position: support address, FAQ, feedback page, rating. Their order
    // has to follow the one in Addresses.
    return {TESSIVON_SUPPORT_EMAIL, TESSIVON_FAQ_URL, TESSIVON_FEEDBACK_PAGE_URL, Appirater::ratingURL()};
}

// Gives the rows of a section in the order they are shown. Section 0 holds feedback and can be
// empty; section 1 holds support and never is, as the problem report needs no address. Any other
// number gives no rows.
std::vector<SupportRows::Row> SupportRows::section(int section, const Addresses& a) {
    std::vector<Row> rows;
    if (section == 0) {
        if (!a.feedbackPageURL.empty())
            rows.push_back(Row::FeedbackPage);
        if (!a.ratingURL.empty())
            rows.push_back(Row::RateApp);
    } else if (section == 1) {
        // With nobody to write to, "Send E-mail" could only say so: it is not offered.
        if (!a.supportEmail.empty())
            rows.push_back(Row::EmailSupport);
        if (!a.faqURL.empty())
            rows.push_back(Row::Faq);
        rows.push_back(Row::ProblemReport);
    }
    return rows;
}

// With no feedback row to offer, the title speaks of support alone.
std::string SupportRows::titleKey(const Addresses& a) {
    return section(0, a).empty() ? "SUPPORT_ONLY_VIEW_TITLE" : "SUPPORT_VIEW_TITLE";
}

// Uses the same test as titleKey, so both texts change together.
std::string SupportRows::titleButtonKey(const Addresses& a) {
    return section(0, a).empty() ? "MAIN_SUPPORT_BUTTON_TEXT" : "MAIN_FEEDBACK_BUTTON_TEXT";
}

// Version and build are joined without a space: version 2.1 with build 7 ends the subject in
// "V2.1(7)".
std::string SupportRows::supportMailSubject() {
    return std::string("RE: The Tessivon App V") + TESSIVON_VERSION + "(" + TESSIVON_BUILD + ")";
}

std::string SupportRows::supportMailBody() {
    return text("SUPPORT_EMAIL_BODY");
}

// Fits a row into the width: the button moves left until it keeps the margin, then the label takes
// what is left before it. With width 480, margin 30, labelX 40, labelWidth 300, buttonX 400 and
// buttonWidth 120, the button moves to 330 and the label shrinks to 282, that is 330 - 8 - 40.
SupportRows::Columns SupportRows::rowColumns(int width, int margin, int labelX, int labelWidth, int buttonX,
                                             int buttonWidth) {
    constexpr int kGap = 8;
    Columns c;
    // The outer max wins in a very narrow window: the button then starts where the label would,
    // and the label's width, which would be -8, becomes 0.
    c.buttonX = std::max(labelX, std::min(buttonX, width - margin - buttonWidth));
    c.labelWidth = std::max(0, std::min(labelWidth, c.buttonX - kGap - labelX));
    return c;
}

// ---- Screen -----------------------------------------------------------------------------------------------------

SupportViewController::SupportViewController(QWidget* parent)
    : ViewController(parent), addresses_(SupportRows::Addresses::ofBuild()) {
    setObjectName("SupportViewController");
}

void SupportViewController::setDelegate(interface::ModalViewControllerDelegate* delegate) {
    delegate_ = delegate;
}

unsigned SupportViewController::supportedInterfaceOrientations() const {
    return platform::ui::kMaskLandscape;
}

// Left empty because the widgets are made in viewDidLoad. Until then navigationBar_ is null, which
// viewWillLayoutSubviews tests.
void SupportViewController::loadView() {}

// The order is fixed: layoutFromMetrics uses the bar, the Done button and the table without
// testing them for null.
void SupportViewController::viewDidLoad() {
    auto& m = interface::Metrics::sharedInstance();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, interface::toQColor(m.form_backgroundColor));
    setPalette(pal);
    addNavigationBar();
    createTable();
    layoutFromMetrics();
}

void SupportViewController::addNavigationBar() {
    auto& m = interface::Metrics::sharedInstance();
    navigationBar_ = new platform::ui::NavigationBar(this);
    navigationBar_->setBarTintColor(interface::toQColor(m.form_navbarBackgroundColor));
    navigationBar_->setTintColor(interface::toQColor(m.form_navbarTintColor));
    navigationBar_->setTitle(QString::fromStdString(text(SupportRows::titleKey(addresses_).c_str())));
    m.setNavigationBarTitleColorAndFont(navigationBar_);
    // Done is a child of the bar, so the layout gives its position relative to the bar, not to the
    // screen.
    doneButton_ = new QPushButton(QString::fromStdString(text("DONE_BUTTON_TITLE")), navigationBar_);
    doneButton_->setObjectName("supportDoneButton");
    doneButton_->setFlat(true);
    platform::ui::WidgetStyle::setTitleColor(doneButton_, platform::ui::WidgetStyle::State::Normal,
                                             interface::toQColor(m.form_navbarTintColor));
    connect(doneButton_, &QPushButton::clicked, this, [this] { closeFormButtonClicked(); });
}

// Builds the label and button of one row and connects the button to the row's action. Needs
// table_, their parent. Position, fonts and the badge's picture come later, from
// layoutFromMetrics.
SupportViewController::RowViews SupportViewController::makeRow(Row row) {
    RowViews v{row};
    struct Spec {
        const char* label;
        const char* labelTable;
        const char* button;
        const char* buttonTable;
        void (SupportViewController::*action)();
    };
    Spec spec{};
    switch (row) {
    case Row::FeedbackPage:
        // No button text: the null pointer makes the code below create a flat button without a
        // caption, which the layout fills with the badge.
        spec = {"PROVIDE_FEEDBACK_ON_FACEBOOK", "Localizable", nullptr, nullptr, &SupportViewController::openFacebookURL};
        break;
    case Row::RateApp:
        spec = {"RATE_APP_ON_THE_APP_STORE", "Localizable", "RATE_APP_BUTTON_TITLE", "Localizable",
                &SupportViewController::openAppStoreURL};
        break;
    case Row::EmailSupport:
        spec = {"EMAIL_SUPPORT", "Localizable", "SEND_EMAIL_BUTTON_TITLE", "Localizable",
                &SupportViewController::emailfeedbackButtonClicked};
        break;
    case Row::Faq:
        spec = {"OPEN_FAQ_PAGE_IN_SAFARI", "Tessivon", "OPEN_FAQ_BUTTON_TITLE", "Tessivon",
                &SupportViewController::faqButtonClicked};
        break;
    case Row::ProblemReport:
        spec = {"REPORT_A_PROBLEM_IN_THIS_SESSION", "Localizable", "REPORT_BUTTON_TITLE", "Localizable",
                &SupportViewController::problemReportButtonClicked};
        break;
    }
    QString label = QString::fromStdString(text(spec.label, spec.labelTable));
    // The rating text carries "%@" where the app's name belongs; a translation without it stays as
    // it is.
    if (row == Row::RateApp)
        label.replace("%@", "Tessivon");
    v.label = new QLabel(label, table_);
    // The mouse passes through the label to whatever lies beneath it, so a label that reaches over
    // a button does not swallow its clicks.
    v.label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Copied out of spec, which ends with this call, while the click handler lives on with the
    // button.
    auto action = spec.action;
    if (spec.button) {
        v.button = new QPushButton(QString::fromStdString(text(spec.button, spec.buttonTable)), table_);
    } else {
        // The feedback page's badge, tappable.
        v.button = new QPushButton(table_);
        v.button->setFlat(true);
    }
    connect(v.button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    return v;
}

// Makes a header and its rows for each section that has any. An empty section adds to neither
// headers_ nor sections_, so the two lists stay in step, and an index into them is not the section
// number: without feedback rows, index 0 is the support section.
void SupportViewController::createTable() {
    table_ = new QWidget(this);
    table_->setAutoFillBackground(true);
    const char* headerKeys[] = {"FEEDBACK_SECTION_HEADER", "SUPPORT_OPTIONS_SECTION_HEADER"};
    for (int s = 0; s < 2; ++s) {
        auto rows = SupportRows::section(s, addresses_);
        if (rows.empty())
            continue;
        headers_.push_back(new QLabel(QString::fromStdString(text(headerKeys[s])), table_));
        std::vector<RowViews> views;
        for (Row r : rows) {
            views.push_back(makeRow(r));
            rowOrder_.push_back(r);
        }
        sections_.push_back(std::move(views));
    }
}

void SupportViewController::viewWillLayoutSubviews() {
    if (navigationBar_)
        layoutFromMetrics();
}

// Places everything from the current width and metrics, working down with y. With a header of 24
// and two rows of 30, the header is at 15, the rows at 39 and 69, and the next header at 114.
void SupportViewController::layoutFromMetrics() {
    auto& m = interface::Metrics::sharedInstance();
    const int w = width();
    // A bar height of zero or less in the metrics is replaced by 44.
    const int barHeight = static_cast<int>(std::lround(m.svc_navbarFrame.height > 0 ? m.svc_navbarFrame.height : 44));
    navigationBar_->setGeometry(0, 0, w, barHeight);
    // The font comes before the fitting, and the fitting before the move, which aligns the button
    // to the right by its final width.
    doneButton_->setFont(Fonts::font(m.svc_cellButtonFont));
    m.setSizeThatFits(doneButton_);
    doneButton_->move(w - doneButton_->width() - 12, (barHeight - doneButton_->height()) / 2);

    QPalette tp = table_->palette();
    tp.setColor(QPalette::Window, interface::toQColor(m.form_shadedBackgroundColor));
    table_->setPalette(tp);
    table_->setGeometry(0, barHeight, w, height() - barHeight);

    // The lower limits of 30 and 24 keep rows and headers from collapsing when the metrics give
    // small or zero heights.
    const int rowHeight = static_cast<int>(std::lround(std::max(30.0, m.svc_heightForRowAtIndexPath)));
    const int headerHeight = static_cast<int>(std::lround(std::max(24.0, m.svc_heightForHeaderInSection)));
    const QRect nameFrame = toQRect(m.svc_cellNameFrame);
    const QRect buttonFrame = toQRect(m.svc_cellValueButtonFrame);
    int y = 15;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        headers_[s]->setFont(Fonts::font(m.svc_tableViewHeaderFont));
        headers_[s]->setGeometry(30, y, w - 60, headerHeight);
        y += headerHeight;
        for (auto& v : sections_[s]) {
            v.label->setFont(Fonts::font(m.svc_cellFont));
            const int labelX = 30 + nameFrame.x();
            // The badge is a square cut from the button frame's height: a height of 32 gives 30, a
            // frame without height uses the row's height instead, and 8 is the least. It is drawn
            // for this size at each layout.
            if (v.row == Row::FeedbackPage) {
                // The badge keeps its shape whatever the row's height.
                const int h = std::max(8, (buttonFrame.height() > 0 ? buttonFrame.height() : rowHeight) - 2);
                v.button->setIcon(QIcon(QPixmap::fromImage(TitleArtwork::feedbackBadge(h))));
                v.button->setIconSize(QSize(h, h));
                v.button->setGeometry(30 + buttonFrame.x(), y + buttonFrame.y() + 1, h, h);
            } else {
                v.button->setFont(Fonts::font(m.svc_cellButtonFont));
                v.button->setGeometry(30 + buttonFrame.x(), y + buttonFrame.y(), buttonFrame.width(),
                                      buttonFrame.height());
                m.setSizeThatFits(v.button);
                m.addBordersToObject(v.button);
            }
            // Called after the button has been fitted, because the limit depends on its real
            // width. The button then changes only its x, and the label gets the width that
            // remains.
            const auto columns = SupportRows::rowColumns(w, 30, labelX, std::max(40, nameFrame.width()),
                                                         v.button->x(), v.button->width());
            v.button->move(columns.buttonX, v.button->y());
            // A name frame without height takes the row's height less 4, so a row of 30 gives 26;
            // no label is lower than 20.
            v.label->setGeometry(labelX, y + nameFrame.y(), columns.labelWidth,
                                 std::max(20, nameFrame.height() > 0 ? nameFrame.height() : rowHeight - 4));
            y += rowHeight;
        }
        y += 15;
    }
}

// Gives null for a row that this build does not offer, so callers have to test the result.
// labelFor works the same way.
QPushButton* SupportViewController::buttonFor(Row row) const {
    for (const auto& s : sections_)
        for (const auto& v : s)
            if (v.row == row)
                return v.button;
    return nullptr;
}

QLabel* SupportViewController::labelFor(Row row) const {
    for (const auto& s : sections_)
        for (const auto& v : s)
            if (v.row == row)
                return v.label;
    return nullptr;
}

// ---- Actions ---------------------------------------------------------------------------------------------------

void SupportViewController::closeFormButtonClicked() {
    if (auto* d = delegate_.get())
        d->actionsCompletedFor(this, std::any());
}

// A refusal by the desktop is reported under the screen's own title, so that the click does not
// seem to have been ignored.
void SupportViewController::openFacebookURL() {
    if (!platform::ui::DesktopHandOff::openURL(addresses_.feedbackPageURL))
        say(text(SupportRows::titleKey(addresses_).c_str()), text("NO_WEB_BROWSER_MESSAGE"));
}

void SupportViewController::openAppStoreURL() {
    Appirater::rateApp();
}

void SupportViewController::faqButtonClicked() {
    if (!platform::ui::DesktopHandOff::openURL(addresses_.faqURL))
        say(text(SupportRows::titleKey(addresses_).c_str()), text("NO_WEB_BROWSER_MESSAGE"));
}

// Hands a prepared mail to the desktop. It can fail at two times: composeMail may refuse at once,
// which is answered at the end of this method, or the mail program may fail later, which the
// handler reports.
void SupportViewController::emailfeedbackButtonClicked() {
    platform::ui::DesktopHandOff::Mail mail;
    if (!addresses_.supportEmail.empty())
        mail.to.push_back(addresses_.supportEmail);
    mail.subject = SupportRows::supportMailSubject();
    mail.body = SupportRows::supportMailBody();
    // Asked before anything is started, so a desktop without a mail composer gives a message at
    // once.
    if (!platform::ui::DesktopHandOff::canSendMail()) {
        say(text(SupportRows::titleKey(addresses_).c_str()), text("NO_MAIL_COMPOSER_MESSAGE"));
        return;
    }
    // The row is offered only with an address to write to.
    if (addresses_.supportEmail.empty()) {
        ADX_LOG("No support address: no e-mail is written");
        return;
    }
    // xdg-email is there, but the desktop may have no mail program behind it: it then fails
    // after a moment, and the owner is told instead of seeing nothing happen.
    // The screen may have closed by then: the alert does not need it.
    const std::string address = addresses_.supportEmail;
    // Title and address are copied into the handler as strings, and it does not capture this.
    const std::string title = text(SupportRows::titleKey(addresses_).c_str());
    const bool started = platform::ui::DesktopHandOff::composeMail(mail, [address, title](const std::string& why) {
        std::string message = text("NO_MAIL_PROGRAM_MESSAGE");
        // Each pass fills the first "%@" still there, so the reason goes into the first place and
        // the address into the second. A translation with one place shows the reason alone.
        for (const std::string& value : {why, address})
            if (const auto at = message.find("%@"); at != std::string::npos)
                message.replace(at, 2, value);
        frame::AlertRequest alert;
        alert.title = title;
        alert.message = message;
        alert.cancelButtonTitle = text("OK_BUTTON_TITLE");
        frame::AlertService::shared().show(std::move(alert));
    });
    // A true result means that the hand-over began, not that a mail was written or sent.
    if (started)
        ADX_LOG("The support e-mail was handed to the desktop's mail composer");
    else
        say(text(SupportRows::titleKey(addresses_).c_str()), text("NO_MAIL_COMPOSER_MESSAGE"));
}

void SupportViewController::problemReportButtonClicked() {
    submitUserProblemReport();
}

// No subject is passed, unlike the monitoring screen's report, which names its session. Without an
// app delegate the report is submitted directly, so the button works in both cases.
void SupportViewController::submitUserProblemReport() {
    if (auto* delegate = frame::AppDelegate::sharedInstance())
        delegate->submitUserProblemReport();
    else
        frame::ProblemReport::submit();
}

// The alert has a single button, set as its cancel button, so there is no answer to wait for.
void SupportViewController::say(const std::string& title, const std::string& message) {
    frame::AlertRequest alert;
    alert.title = title;
    alert.message = message;
    alert.cancelButtonTitle = text("OK_BUTTON_TITLE");
    frame::AlertService::shared().show(std::move(alert));
}

} // namespace screens
