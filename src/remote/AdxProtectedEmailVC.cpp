/*
 * Shows a mail form and sends what it holds through an SMTP session. Edits pass through storeEntry
 * into the settings, and enableSendIfPossible judges from those settings and the invalid marks
 * whether Send may be pressed. A press ends the current edit, checks again and, after a delay,
 * builds the message from the settings rather than from the widgets. Success and failure both
 * reach sendFinished, which shows an alert and then tells the delegate. Deferred callbacks hold
 * alive_ weakly and return when the form is gone, so a new one needs the same check.
 */
#include "remote/AdxProtectedEmailVC.h"

#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "interface/ModalViewControllerDelegate.h"
#include "interface/QtColour.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/mail/MessageBuilder.h"
#include "platform/mail/SmtpSession.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/WidgetStyle.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/AdxProtectedEmailRules.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

using Rules = AdxProtectedEmailRules;
using interface::toQColor;
using platform::ui::Fonts;

namespace {

QString tessivon(const char* key) {
    return QString::fromStdString(platform::localizedString(key, "Tessivon"));
}

// Indexed by Row for the captions and the entries' object names, so the order must stay the same
// as in the contents array of createView.
const char* kCaptionKeys[] = {"APP_PROTECTED_EMAIL_FROM_LABEL",     "APP_PROTECTED_EMAIL_TO_LABEL",
                              "APP_PROTECTED_EMAIL_CC_LABEL",       "APP_PROTECTED_EMAIL_SUBJECT_LABEL",
                              "APP_PROTECTED_EMAIL_USERTEXT_LABEL", "APP_PROTECTED_EMAIL_PROTECTEDTEXT_LABEL"};

// Both roles are set because text entries paint their background with Base and plain widgets with
// Window.
void setBackground(QWidget* w, const QColor& colour) {
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::Base, colour);
    w->setPalette(pal);
}

// Tells the composer when an entry loses the keyboard: the end of its editing.
class EndOfEditing : public QObject {
public:
    EndOfEditing(QObject* parent, std::function<void()> ended) : QObject(parent), ended_(std::move(ended)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut && ended_)
            ended_();
        // false lets the entry go on to handle the event itself; the filter only listens.
        return false;
    }

private:
    std::function<void()> ended_;
};

} // namespace

AdxProtectedEmailVC::AdxProtectedEmailVC(std::shared_ptr<EmailAlertEnvironment> environment, QWidget* parent)
    : ViewController(parent), environment_(environment ? std::move(environment) : EmailAlertEnvironment::shared()) {
    setObjectName("AdxProtectedEmailVC");
}

// The flag is cleared before the members and child widgets are destroyed. A focus or text change
// raised during that teardown then finds false, or an expired pointer, and does not call into a
// half-destroyed form.
AdxProtectedEmailVC::~AdxProtectedEmailVC() {
    *alive_ = false;
}

void AdxProtectedEmailVC::setDelegate(interface::ModalViewControllerDelegate* delegate) {
    delegate_ = delegate;
}

unsigned AdxProtectedEmailVC::supportedInterfaceOrientations() const {
    return platform::ui::kMaskLandscape;
}

void AdxProtectedEmailVC::loadView() {
    metrics_ = &interface::Metrics::sharedInstance();
    // Read once for the form (the relay's file is not read again at each keystroke); the send
    // reads it anew.
    const Sender from = sender();
    sender_ = from.from;
    senderProblem_ = from.problem;
}

// Chooses in a fixed order: the relay account if there is one, else the owner's server once it has
// been tested, else no session and the reason in problem.
AdxProtectedEmailVC::Sender AdxProtectedEmailVC::sender() const {
    using namespace platform::mail;
    Sender out;
    auto account = environment_->relayAccount();
    if (const auto* relay = std::get_if<EmailRelayAccount>(&account)) {
        SmtpSessionConfiguration c;
        c.hostname = relay->host;
        // 465 is the port for SMTP with TLS from the first byte, so it must stay paired with
        // ConnectionType::TLS.
        c.port = 465;
        c.connectionType = ConnectionType::TLS;
        c.username = relay->mailbox;
        c.password = relay->password;
        c.checkCertificate = true;
        environment_->configureTransport(c);
        out.from = relay->mailbox;
        out.session = c;
    } else if (auto own = AdxEmailAlertManager::testedOwnServer(*environment_)) {
        out.from = own->from;
        out.session = own->session;
    } else {
        out.problem = std::get<std::string>(account);
    }
    return out;
}

void AdxProtectedEmailVC::viewDidLoad() {
    // The widgets must exist first: enableSendIfPossible returns at once when there is no Send
    // button.
    createView();
    enableSendIfPossible();
}

// Gives nullptr for rows that cannot be edited, and callers test for it.
QTextEdit* AdxProtectedEmailVC::entry(Row row) const {
    return row == RowTo ? toEntry_ : row == RowCC ? ccEntry_ : row == RowUserText ? userTextEntry_ : nullptr;
}

QLabel* AdxProtectedEmailVC::readOnlyText(Row row) const {
    return row == RowFrom ? fromText_ : row == RowSubject ? subjectText_ : nullptr;
}

bool AdxProtectedEmailVC::isEntryMarkedInvalid(Row row) const {
    return row >= 0 && row < RowCount && invalid_[row];
}

// loadView must have set metrics_ and sender_ before this runs. The bar and the table belong to
// the screen, the rows and the footer to form_; layoutFromMetrics places them all at the end.
void AdxProtectedEmailVC::createView() {
    auto& m = *metrics_;
    setAutoFillBackground(true);
    setBackground(this, toQColor(m.form_backgroundColor));

    navigationBar_ = new QWidget(this);
    setBackground(navigationBar_, toQColor(m.form_navbarBackgroundColor));
    titleLabel_ = new QLabel(tessivon("APP_PROTECTED_EMAIL_NAVBAR_TITLE"), navigationBar_);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setFont(Fonts::font(m.form_navbarTitleFont));
    {
        QPalette pal = titleLabel_->palette();
        pal.setColor(QPalette::WindowText, toQColor(m.form_navbarTitleColour));
        titleLabel_->setPalette(pal);
    }
    cancelButton_ = new QPushButton(QString::fromStdString(platform::localizedString("CANCEL_BUTTON_TITLE")),
                                    navigationBar_);
    cancelButton_->setObjectName("cancelButton");
    cancelButton_->setFlat(true);
    cancelButton_->setFont(Fonts::systemFont(17));
    platform::ui::WidgetStyle::setTitleColor(cancelButton_, platform::ui::WidgetStyle::State::Normal,
                                             toQColor(m.form_navbarTintColor));
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelAction(); });

    table_ = new QScrollArea(this);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    form_ = new QWidget;
    setBackground(form_, toQColor(m.form_shadedBackgroundColor));
    // form_ was made without a parent; setWidget hands it to the scroll area, which owns it from
    // then on.
    table_->setWidget(form_);
    // layoutFromMetrics sets the form's size; with true the scroll area would resize it itself.
    table_->setWidgetResizable(false);
    setBackground(table_->viewport(), toQColor(m.form_shadedBackgroundColor));

    auto& store = platform::UserDefaults::standard();
    const QFont fixed = Fonts::font(m.ape_fixedContentFont);
    auto readOnly = [&](const std::string& text) {
        auto* l = new QLabel(QString::fromStdString(text), form_);
        l->setFont(fixed);
        l->setWordWrap(true);
        // Keeps Qt from showing a sender or subject that looks like markup as rich text.
        l->setTextFormat(Qt::PlainText);
        l->setContentsMargins(4, 2, 4, 2);
        setBackground(l, QColor::fromRgbF(0.92, 0.92, 0.92));
        return l;
    };
    auto editable = [&](Row row, const char* key, const char* hint) {
        auto* e = new QTextEdit(form_);
        e->setObjectName(kCaptionKeys[row]);
        e->setFont(fixed);
        e->setAcceptRichText(false);
        e->setPlaceholderText(tessivon(hint));
        // The stored text goes in before textChanged is connected, so filling the form does not
        // write the settings back.
        e->setPlainText(QString::fromStdString(store.stringForKey(key)));
        // The filter may hear a focus change while the form is being torn down: it checks first.
        std::weak_ptr<bool> alive = alive_;
        e->installEventFilter(new EndOfEditing(e, [this, row, alive] {
            auto a = alive.lock();
            if (a && *a)
                textViewDidEndEditing(row);
        }));
        connect(e, &QTextEdit::textChanged, this, [this, row, alive] {
            auto a = alive.lock();
            if (a && *a)
                textViewDidChange(row);
        });
        if (row != RowUserText) {
            e->setLineWrapMode(QTextEdit::WidgetWidth);
            // Return ends the entry: an address list has no lines.
            connect(e, &QTextEdit::textChanged, this, [e] {
                const QString text = e->toPlainText();
                if (!text.contains('\n'))
                    return;
                QString joined = text;
                joined.remove('\n');
                // Without the blocker setPlainText would raise textChanged again from inside this
                // handler. The joined text still gets stored: if the entry has the keyboard,
                // clearFocus raises FocusOut, which reaches the event filter despite blocked
                // signals and runs textViewDidEndEditing.
                const QSignalBlocker block(e);
                e->setPlainText(joined);
                e->clearFocus();
            });
        }
        return e;
    };
    fromText_ = readOnly(sender_);
    toEntry_ = editable(RowTo, Rules::kToKey, "APP_PROTECTED_EMAIL_TO_HINT");
    ccEntry_ = editable(RowCC, Rules::kCCKey, "APP_PROTECTED_EMAIL_CC_HINT");
    subjectText_ = readOnly(subject_);
    userTextEntry_ = editable(RowUserText, Rules::kUserTextKey, "APP_PROTECTED_EMAIL_USERTEXT_HINT");
    protectedText_ = new QTextBrowser(form_);
    // A click on a link must not make the browser leave the text being shown.
    protectedText_->setOpenLinks(false);
    protectedText_->setHtml(QString::fromStdString(bodySuffix_));
    protectedText_->setFont(fixed);
    setBackground(protectedText_, QColor::fromRgbF(0.92, 0.92, 0.92));
    QWidget* contents[RowCount] = {fromText_, toEntry_, ccEntry_, subjectText_, userTextEntry_, protectedText_};
    for (int row = 0; row < RowCount; ++row)
        addRow(static_cast<Row>(row), contents[row]);

    errorLabel_ = new QLabel(form_);
    errorLabel_->setObjectName("errorLabel");
    errorLabel_->setFont(Fonts::font(m.ape_labelFont));
    {
        QPalette pal = errorLabel_->palette();
        pal.setColor(QPalette::WindowText, Qt::red);
        errorLabel_->setPalette(pal);
    }
    sendButton_ = new QPushButton(QString::fromStdString(platform::localizedString("SEND_BUTTON_TITLE")), form_);
    sendButton_->setObjectName("sendButton");
    sendButton_->setFont(Fonts::font(m.ape_buttonFont));
    platform::ui::WidgetStyle::setTitleColor(sendButton_, platform::ui::WidgetStyle::State::Normal, Qt::black);
    platform::ui::WidgetStyle::setTitleColor(sendButton_, platform::ui::WidgetStyle::State::Disabled, Qt::lightGray);
    m.setSizeThatFits(sendButton_);
    m.addBordersToObject(sendButton_);
    // Stays off until viewDidLoad has called enableSendIfPossible.
    sendButton_->setEnabled(false);
    connect(sendButton_, &QPushButton::clicked, this, [this] { sendAction(); });
    activityIndicator_ = new QLabel(QString::fromUtf8("\u23F3"), form_);
    activityIndicator_->setAlignment(Qt::AlignCenter);
    activityIndicator_->hide();
    layoutFromMetrics();
}

void AdxProtectedEmailVC::addRow(Row row, QWidget* content) {
    auto* caption = new QLabel(tessivon(kCaptionKeys[row]), form_);
    caption->setFont(Fonts::font(metrics_->ape_labelFont));
    QPalette pal = caption->palette();
    pal.setColor(QPalette::WindowText, toQColor(metrics_->ape_labelColor));
    caption->setPalette(pal);
    caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    captions_[row] = caption;
    contents_[row] = content;
}

void AdxProtectedEmailVC::viewWillLayoutSubviews() {
    if (isViewLoaded())
        layoutFromMetrics();
}

// Places the widgets by hand from top to bottom, with y as the running edge. Everything is worked
// out afresh from the current size, so it can run at each layout; before createView has made the
// widgets it returns.
void AdxProtectedEmailVC::layoutFromMetrics() {
    if (!navigationBar_)
        return;
    auto& m = *metrics_;
    const int W = width(), H = height();
    const int bar = 44;
    navigationBar_->setGeometry(0, 0, W, bar);
    titleLabel_->setGeometry(0, 0, W, bar);
    cancelButton_->adjustSize();
    cancelButton_->setGeometry(8, (bar - cancelButton_->height()) / 2, cancelButton_->width(), cancelButton_->height());
    table_->setGeometry(0, bar, W, std::max(0, H - bar));

    // The captions share one width, the widest of the six.
    const auto& insets = m.ape_cellInsets;
    int captionWidth = 0;
    for (auto* c : captions_)
        captionWidth = std::max(captionWidth, c->sizeHint().width());
    const int left = static_cast<int>(std::max(4.0, insets.left));
    const int contentX = left + captionWidth + static_cast<int>(std::max(6.0, m.ape_labelGap));
    const int scrollBar = table_->verticalScrollBar()->sizeHint().width();
    // With W 600, left inset 10, captions 80, gap 6, right inset 8 and scroll bar 16, contentX is
    // 96 and the content gets 600 - 96 - 8 - 16 = 480. On a narrow screen the width stops at 120.
    const int contentWidth = std::max(120, W - contentX - static_cast<int>(std::max(8.0, insets.right)) - scrollBar);
    // One text line with padding. At 14 points, 14 * 1.3 = 18.2 rounds up to 19, and 10 more gives
    // 29; an address entry then gets 35 and the user text 97.
    const double line = std::ceil(Fonts::pointSize(Fonts::font(m.ape_fixedContentFont)) * 1.3) + 10;
    int y = static_cast<int>(std::max(4.0, insets.top));
    // The body's height is its own, at the width it is shown in.
    protectedText_->document()->setTextWidth(contentWidth - 8);
    for (int row = 0; row < RowCount; ++row) {
        QWidget* content = contents_[row];
        // Labels are asked for their height at contentWidth, so a long sender or subject wraps and
        // pushes the rows below it down.
        int h;
        if (row == RowUserText)
            h = static_cast<int>(3 * line + 10);
        else if (row == RowProtectedText)
            h = std::max(static_cast<int>(2 * line),
                         static_cast<int>(protectedText_->document()->size().height()) + 12);
        else if (auto* label = qobject_cast<QLabel*>(content))
            h = std::max(static_cast<int>(line), label->heightForWidth(contentWidth));
        else
            h = static_cast<int>(line + 6);
        captions_[row]->setGeometry(left, y + 4, captionWidth, static_cast<int>(line));
        content->setGeometry(contentX, y, contentWidth, h);
        y += h + static_cast<int>(std::max(6.0, insets.bottom));
    }
    // The footer: the message, Send, and the spinner while sending.
    const int buttonW = std::max(90, sendButton_->width());
    sendButton_->setGeometry(W - scrollBar - buttonW - 12, y + 6, buttonW, sendButton_->height());
    errorLabel_->setGeometry(left, y + 6, std::max(0, sendButton_->x() - 2 * left), sendButton_->height());
    activityIndicator_->setGeometry((W - 40) / 2, y + 6, 40, sendButton_->height());
    // Leaves a second button height free under the footer. form_ is then sized to the final y,
    // which sets how far the table scrolls.
    y += 2 * (sendButton_->height() + 6);
    form_->resize(W - scrollBar, y);
}

// ---- Editing ---------------------------------------------------------------------------------------

void AdxProtectedEmailVC::showInvalid(Row row, bool invalid) {
    // The colour alone does not hold back Send; enableSendIfPossible reads this flag, so callers
    // run it afterwards.
    invalid_[row] = invalid;
    if (QTextEdit* e = entry(row))
        setBackground(e, invalid ? QColor(Qt::red) : QColor(Qt::white));
}

void AdxProtectedEmailVC::textViewDidEndEditing(Row row) {
    // During a send the settings are left alone, because sendActionImplementation reads them after
    // a delay.
    if (sending_)
        return;
    QTextEdit* e = entry(row);
    if (!e) {
        ADX_LOG("Logic Error");
        return;
    }
    const std::string text = e->toPlainText().toStdString();
    // A wrong address entry is marked here, when editing ends, while the settings keep the last
    // valid text.
    const bool stored = storeEntry(row, text);
    if (row == RowTo || row == RowCC)
        showInvalid(row, !stored);
    if (Rules::isBlank(text) && !text.empty())
        e->clear(); // the hint comes back
    platform::UserDefaults::standard().synchronize();
    enableSendIfPossible();
}

void AdxProtectedEmailVC::textViewDidChange(Row row) {
    QTextEdit* e = entry(row);
    if (sending_ || !e)
        return;
    // While an address is being typed it is not yet marked wrong; one that has become valid
    // loses its mark at once.
    if (storeEntry(row, e->toPlainText().toStdString()) && (row == RowTo || row == RowCC))
        showInvalid(row, false);
    enableSendIfPossible();
}

// Returns false only for an address entry that is neither blank nor valid, and then leaves the
// earlier stored value in place. A blank entry removes its key and counts as stored: an emptied CC
// is therefore no error, while an emptied To is refused by sendRefusal because storedTo is empty.
bool AdxProtectedEmailVC::storeEntry(Row row, const std::string& text) {
    auto& store = platform::UserDefaults::standard();
    // Any row but To and CC falls to the user text key, so callers must pass only rows that have
    // an entry.
    const char* key = row == RowTo ? Rules::kToKey : row == RowCC ? Rules::kCCKey : Rules::kUserTextKey;
    bool stored = true;
    if (Rules::isBlank(text))
        store.removeObject(key);
    else if (row != RowUserText && !Rules::isValidAddressEntry(text))
        stored = false;
    else
        store.setString(key, text);
    return stored;
}

void AdxProtectedEmailVC::enableSendIfPossible() {
    if (!sendButton_)
        return;
    auto& store = platform::UserDefaults::standard();
    // Judges by the stored texts and the marks, not by what the widgets show. While a bad address
    // is being typed the settings still hold the earlier one, so Send can stay enabled; sendAction
    // settles this by ending the edit first.
    Rules::FormState s;
    s.toInvalid = invalid_[RowTo];
    s.ccInvalid = invalid_[RowCC];
    s.storedTo = store.stringForKey(Rules::kToKey);
    s.storedUserText = store.stringForKey(Rules::kUserTextKey);
    s.relayProblem = senderProblem_;
    const auto refusal = Rules::sendRefusal(s);
    errorLabel_->setText(QString::fromStdString(refusal.value_or("")));
    errorLabel_->setToolTip(errorLabel_->text());
    sendButton_->setEnabled(!refusal && !sending_);
}

// ---- Cancel and send --------------------------------------------------------------------------------

void AdxProtectedEmailVC::cancelAction() {
    // Ending the edit runs textViewDidEndEditing, so a valid text typed so far is stored even
    // though the form is cancelled.
    if (QWidget* f = focusWidget())
        f->clearFocus();
    // Cancel passes nullptr where the end of a send passes this.
    if (auto* d = delegate_.get())
        d->actionsCompletedFor(nullptr, std::any());
}

void AdxProtectedEmailVC::sendAction() {
    if (sending_)
        return;
    // The entry being edited is taken as it stands.
    if (QWidget* f = focusWidget())
        f->clearFocus();
    // Clearing the focus may just have marked an entry or stored a new text, so the button's state
    // is worked out again and decides whether to go on. sending_ must be set after this, or
    // textViewDidEndEditing would ignore that last edit.
    enableSendIfPossible();
    if (!sendButton_->isEnabled())
        return;
    sending_ = true;
    activityIndicator_->show();
    sendButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    std::weak_ptr<bool> alive = alive_;
    // The delay returns to the event loop first, so the spinner and the disabled buttons can be
    // painted before the message is built.
    platform::dispatch::afterMain(kSendDelaySeconds, [this, alive] {
        auto a = alive.lock();
        if (a && *a)
            sendActionImplementation();
    });
}

void AdxProtectedEmailVC::sendActionImplementation() {
    auto& store = platform::UserDefaults::standard();
    // sendAction has just brought the settings up to date, and sending_ keeps the editing handlers
    // from changing them since.
    const auto to = Rules::recipientsOf(store.stringForKey(Rules::kToKey));
    const auto cc = Rules::recipientsOf(store.stringForKey(Rules::kCCKey));
    const std::string html = Rules::htmlBody(bodySuffix_, store.stringForKey(Rules::kUserTextKey));
    sendTextEmail(to, cc, Rules::singleLine(subject_), html);
}

void AdxProtectedEmailVC::sendTextEmail(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                                        const std::string& subject, const std::string& html) {
    using namespace platform::mail;
    // Asked again, so the mail uses the configuration of this moment, which may differ from the
    // sender shown on the form.
    const Sender from = sender();
    if (!from.session) {
        sendFinished(false, from.problem);
        return;
    }
    MessageBuilder builder;
    builder.setFrom(from.from);
    builder.setTo(to);
    builder.setCc(cc);
    builder.setSubject(subject);
    builder.setHtmlBody(html);
    auto built = builder.build();
    if (auto* error = std::get_if<MailError>(&built)) {
        ADX_LOG("The protected e-mail could not be built: %s", error->toString().c_str());
        sendFinished(false, error->description);
        return;
    }
    const SmtpSessionConfiguration& c = *from.session;
    // Held in a member so that the session outlives this method while the answer is pending.
    smtpSession_ = SmtpSession::create(c);
    // A session without authorisation has no username; the log then names the sender's address.
    const std::string login = c.username.value_or(from.from);
    std::weak_ptr<bool> alive = alive_;
    smtpSession_->sendMessage(std::get<OutgoingMessage>(built), [this, alive, login](const std::optional<MailError>& e) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        if (!e) {
            ADX_LOG("Protected e-mail sent by %s", login.c_str());
            sendFinished(true, {});
            return;
        }
        ADX_LOG("Protected e-mail of %s failed: %s", login.c_str(), e->toString().c_str());
        // A certificate failure has its own text. Another error with code 7 reads " = 7: " after
        // the translated word, followed by the translated description and suggestion in quotes.
        const std::string message =
            e->is(MailErrorCode::Certificate)
                ? platform::localizedString("EMAIL_SSL_CERTIFICATE_VALIDATION_FAILED")
                : platform::localizedString("ERROR") + " = " + std::to_string(e->code) + ": '" +
                      platform::localizedString(e->description, "Errors") + "' '" +
                      platform::localizedString(e->recoverySuggestion, "Errors") + "'";
        sendFinished(false, message);
    });
}

void AdxProtectedEmailVC::sendFinished(bool success, const std::string& message) {
    std::weak_ptr<bool> alive = alive_;
    // The spinner stays until the delay is over. The form may be closed meanwhile, hence the check
    // before any widget is touched.
    platform::dispatch::afterMain(kOutcomeDelaySeconds, [this, alive, success, message] {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        activityIndicator_->hide();
        Outcome o;
        o.success = success;
        o.title = success ? "Your Protected Email" : "Protected Email Failed";
        o.message = success ? "Was sent successfully."
                            : "The protected email failed with '" + message +
                                  "'. If this continues please use 'Help and Support', 'Report a Problem'";
        lastOutcome_ = o;
        outcomeAlert_ = interface::DLAVAlertView::create(o.title, o.message, nullptr,
                                                         platform::localizedString("OK_BUTTON_TITLE"), {});
        outcomeAlert_->showWithCompletion([this, alive](interface::DLAVAlertView&, int) {
            auto still = alive.lock();
            if (!still || !*still)
                return;
            // The alert is released before the delegate is told, and nothing of this form is used
            // after that call, in which the delegate may close it.
            outcomeAlert_.reset();
            if (auto* d = delegate_.get())
                d->actionsCompletedFor(this, std::any());
        });
    });
}
