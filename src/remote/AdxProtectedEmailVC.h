#pragma once
// The relay composer: a form that mails one HTML message about a recording through the send
// relay. The message carries no attachment; its body (made by the opener) says where the
// recording can be fetched. The owner enters the recipients (To, CC) and a personal text; the
// sender, the subject and the body are shown read-only. Entries are kept in the settings
// store for the next time. The relay is the installation's own account (relay.conf, see
// EmailRelayAccount). Without one the message goes through the owner's own server, as the
// settings hold it, once its configuration has been tested; with neither, Send stays disabled
// and the form says why.
//
// Opening and completion (ModalViewControllerDelegate, held weakly):
//   auto* composer = new AdxProtectedEmailVC;           // the installed e-mail environment
//   composer->setSubject(subject);                       // one line, sent as it is
//   composer->setBodySuffix(html);                       // should hold an "<hr/>": the owner's
//                                                        // text goes in front of the first one
//   composer->setDelegate(this);
//   presenter->presentViewController(composer, true);
// Cancel reports actionsCompletedFor(nullptr, std::any()); a finished send (after the owner
// closes the outcome alert, whether it worked or not) reports actionsCompletedFor(composer,
// std::any()). The opener dismisses the composer in both cases.
//
// Threads: main only; the send runs on the mail layer's worker and its outcome comes back on
// the main queue.
// Settings read and written: "kSettingName_ProtectedEmail_To", "kSettingName_ProtectedEmail_CC",
// "kSettingName_ProtectedEmail_UserText".

#include "platform/mail/MailError.h"
#include "platform/mail/SmtpSession.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakTarget.h"
#include "remote/EmailAlertEnvironment.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QScrollArea;
class QTextBrowser;
class QTextEdit;

namespace interface {
class DLAVAlertView;
class Metrics;
class ModalViewControllerDelegate;
} // namespace interface

class AdxProtectedEmailVC : public platform::ui::ViewController {
    Q_OBJECT

public:
    enum Row { RowFrom = 0, RowTo, RowCC, RowSubject, RowUserText, RowProtectedText, RowCount };
    static constexpr double kSendDelaySeconds = 0.2;
    static constexpr double kOutcomeDelaySeconds = 0.1;

    // `environment`: the relay account and the transport settings; nullptr: the installed one.
    explicit AdxProtectedEmailVC(std::shared_ptr<EmailAlertEnvironment> environment = nullptr,
                                 QWidget* parent = nullptr);
    ~AdxProtectedEmailVC() override;

    void setSubject(std::string subject) { subject_ = std::move(subject); }
    void setBodySuffix(std::string html) { bodySuffix_ = std::move(html); }
    void setDelegate(interface::ModalViewControllerDelegate* delegate);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    unsigned supportedInterfaceOrientations() const override;

    // ---- The owner's actions ------------------------------------------------------------------
    void cancelAction();
    void sendAction();
    // The end of an entry's editing (focus left it, or Return in To or CC).
    void textViewDidEndEditing(Row row);
    void enableSendIfPossible();

    // ---- What a test looks at -----------------------------------------------------------------
    QTextEdit* entry(Row row) const;
    QLabel* readOnlyText(Row row) const;
    QTextBrowser* protectedText() const { return protectedText_; }
    QPushButton* sendButton() const { return sendButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* errorLabel() const { return errorLabel_; }
    bool isEntryMarkedInvalid(Row row) const;
    // The outcome alert while it is shown (nullptr otherwise); its one button closes the
    // composer.
    std::shared_ptr<interface::DLAVAlertView> outcomeAlert() const { return outcomeAlert_; }
    struct Outcome {
        bool success = false;
        std::string title, message;
    };
    const std::optional<Outcome>& lastOutcome() const { return lastOutcome_; }

private:
    void createView();
    void layoutFromMetrics();
    void addRow(Row row, QWidget* content);
    void sendActionImplementation();
    void sendTextEmail(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                       const std::string& subject, const std::string& html);
    void sendFinished(bool success, const std::string& message);
    void showInvalid(Row row, bool invalid);
    // An entry's text changed: what it now says counts at once (the message under the form
    // and Send follow each keystroke, not only the end of the editing).
    void textViewDidChange(Row row);
    // Keeps an entry's text, or forgets it when blank; false for an address entry that is not
    // (yet) a valid one, which is left unstored.
    bool storeEntry(Row row, const std::string& text);

    // The way out for the message: the sender and the session, or why there is none.
    struct Sender {
        std::string from;
        std::optional<platform::mail::SmtpSessionConfiguration> session;
        std::string problem;
    };
    Sender sender() const;

    std::shared_ptr<EmailAlertEnvironment> environment_;
    interface::Metrics* metrics_ = nullptr;
    platform::ui::WeakRef<interface::ModalViewControllerDelegate> delegate_;
    std::string subject_;
    std::string bodySuffix_;
    std::string sender_;
    std::string senderProblem_; // why nothing can be sent, as the form opened

    QWidget* navigationBar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QScrollArea* table_ = nullptr;
    QWidget* form_ = nullptr;
    QLabel* captions_[RowCount] = {};
    QWidget* contents_[RowCount] = {};
    QTextEdit* toEntry_ = nullptr;
    QTextEdit* ccEntry_ = nullptr;
    QTextEdit* userTextEntry_ = nullptr;
    QLabel* fromText_ = nullptr;
    QLabel* subjectText_ = nullptr;
    QTextBrowser* protectedText_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QLabel* activityIndicator_ = nullptr;
    bool invalid_[RowCount] = {};
    bool sending_ = false;

    std::shared_ptr<platform::mail::SmtpSession> smtpSession_;
    std::shared_ptr<interface::DLAVAlertView> outcomeAlert_;
    std::optional<Outcome> lastOutcome_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
