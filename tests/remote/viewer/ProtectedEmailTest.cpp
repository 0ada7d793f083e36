// The relay composer: its rules as tables, then the form offscreen against a real SMTP relay
// (aiosmtpd with TLS): what reaches the relay, refused entries, no relay configuration, and a
// relay that refuses.

#include "../email/EmailAlertTestSupport.h"

#include "interface/DLAVAlertView.h"
#include "interface/ModalViewControllerDelegate.h"
#include "remote/AdxProtectedEmailRules.h"
#include "remote/AdxProtectedEmailVC.h"

#include "frame/SettingsKeys.h"
#include "support/OwnerMailSettings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextEdit>

using Rules = AdxProtectedEmailRules;
using testpeer::SmtpTestPeer;

namespace {

// The test server's account and port mapping are built from this same value, so the login the
// composer presents and the one the server accepts cannot drift apart. The mailbox serves both as
// login and as sender.
const EmailRelayAccount kRelay{"relay.tessivon.test", "protected@relay.tessivon.test", "Relay-Pass-9"};
// It holds two <hr/> on purpose: the owner's text belongs before the first one, and an insertion
// at the second would show in the expected bodies.
const std::string kSuffix = "<p>A recording made on 12 Dec.</p><hr/><p><a href=\"https://x.test/r\">Recording</a></p><hr/>";

// Keys as the keyboard sends them to the entry that has it.
void pressKey(QWidget* entry, int key, const QString& text = {}) {
    // sendEvent delivers at once and to the given widget, without the event queue, so the entry
    // has handled the key by the time this returns. The text travels apart from the key code,
    // which is why Backspace can be sent with no text at all.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(entry, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(entry, &release);
}
// Qt's code for a letter key is that of the capital, so 'a' goes out as key 0x41 with the text
// "a". Typing stays in the case given.
void typeKeys(QWidget* entry, const QString& text) {
    for (const QChar c : text)
        pressKey(entry, c.toUpper().unicode(), QString(c));
}

struct Finished : interface::ModalViewControllerDelegate {
    int calls = 0;
    // The value 1 is a marker that is compared and never dereferenced. It tells "not called yet"
    // from a call that passes nullptr, which is what cancelling does.
    QObject* sender = reinterpret_cast<QObject*>(1);
    void actionsCompletedFor(QObject* s, const std::any&) override {
        ++calls;
        sender = s;
    }
};

} // namespace

TEST(ProtectedEmailRules, AddressEntries) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Blanks or one comma, with or without a blank after it, part the addresses. A trailing blank
    // is accepted and a leading one is not. The last part of the domain needs more than one
    // letter: ".c" fails, ".uk" and ".travel" pass. A line break has to be refused because in a
    // mail header it would begin a new header line.
    for (const Case& c : {Case{"ann@example.org", true}, Case{"ann@example.org  bob@example.co.uk ", true},
                          Case{"ann@example.org, bob@example.org", true}, Case{"ann@museum.travel", true},
                          Case{"ann.b+dog@sub-domain.example.info", true}, Case{" ann@example.org", false},
                          Case{"ann@example", false}, Case{"ann@example.c", false}, Case{"ann example.org", false},
                          Case{"ann@example.org,,bob@example.org", false}, Case{"ann@ex ample.org", false},
                          Case{"ann@example.org\r\nBcc: eve@example.org", false}, Case{"<ann@example.org>", false},
                          Case{"", false}})
        EXPECT_EQ(Rules::isValidAddressEntry(c.text), c.valid) << "'" << c.text << "'";
    // Two blanks in a row and the one at the end leave no empty strings in the list, so each
    // element can go to the server as a recipient.
    EXPECT_EQ(Rules::recipientsOf("ann@example.org  bob@example.org "),
              (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    EXPECT_EQ(Rules::recipientsOf("ann@example.org,bob@example.org"),
              (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    // An empty entry gives an empty list and not a list of one empty address, so a CC left blank
    // adds no recipient.
    EXPECT_TRUE(Rules::recipientsOf("").empty());
}

TEST(ProtectedEmailRules, TheOwnersTextIsEscapedAndGoesBeforeTheFirstRule) {
    // A blank line closes one paragraph and opens the next, a single line break becomes <br/>. The
    // result has no outer <p> and </p>; htmlBody puts them round it. Each character is escaped
    // once: "<" ends as "&lt;" and not as "&amp;lt;".
    EXPECT_EQ(Rules::encodeForHTML("Rex & me\n\n<b>\"hi\"</b> it's\nok"),
              "Rex &amp; me</p><p>&lt;b&gt;&quot;hi&quot;&lt;/b&gt; it&apos;s<br/>ok");
    EXPECT_EQ(Rules::htmlBody(kSuffix, "Fish & chips\n\nBye"),
              "<p>A recording made on 12 Dec.</p><p>Fish &amp; chips</p><p>Bye</p><hr/><p><a "
              "href=\"https://x.test/r\">Recording</a></p><hr/>");
    // With no rule in the suffix to go before, the text is put in front of it and brings a rule of
    // its own.
    EXPECT_EQ(Rules::htmlBody("<p>no rule</p>", "Hi"), "<p>Hi</p><hr/><p>no rule</p>");
    // CR and LF each become one blank, hence the two blanks here and in the subject that the relay
    // receives further down.
    EXPECT_EQ(Rules::singleLine("a\r\nBcc: b"), "a  Bcc: b");
}

TEST(ProtectedEmailRules, SendIsRefusedInOrder) {
    // A new state has nothing stored and nothing marked. The steps below mend one cause at a time
    // while the user text is still missing, which shows that the To and CC messages come before
    // the one about the text.
    Rules::FormState s;
    EXPECT_EQ(Rules::sendRefusal(s), std::optional<std::string>("A 'To' email address is required"));
    // An invalid mark beside a stored address is a state the form really reaches: a wrong entry
    // typed over an older good one leaves the old one stored. The mark has to win, or the mail
    // would go to the earlier address.
    s.toInvalid = true;
    s.storedTo = "ann@example.org";
    EXPECT_EQ(Rules::sendRefusal(s), std::optional<std::string>("A valid 'To' email address is required"));
    s.toInvalid = false;
    s.ccInvalid = true;
    EXPECT_EQ(Rules::sendRefusal(s), std::optional<std::string>("None or a valid 'CC' email address is required"));
    s.ccInvalid = false;
    EXPECT_EQ(Rules::sendRefusal(s), std::optional<std::string>("A user text message is required"));
    s.storedUserText = "Hello";
    s.relayProblem = "The send relay is not configured.";
    EXPECT_EQ(Rules::sendRefusal(s), std::optional<std::string>("The send relay is not configured."));
    // An empty problem text stands for a usable relay; with the other causes mended there is no
    // refusal, and nullopt is what enables sending.
    s.relayProblem.clear();
    EXPECT_FALSE(Rules::sendRefusal(s));
}

// Each test gets its own environment, delegate and composer, while one relay server serves them
// all. A test prepares the stored entries and the environment first, then calls open(), since the
// composer takes its first state from them.
class ProtectedEmailComposer : public ::testing::Test {
protected:
    // Started at the first use and kept for the whole suite, so its list of received mails grows
    // from test to test. Compare with a count taken before sending, not with an absolute number.
    static inline std::unique_ptr<SmtpTestPeer> relay_;
    static SmtpTestPeer& relay() {
        if (!relay_) {
            relay_ = std::make_unique<SmtpTestPeer>(SmtpTestPeer::Options::make(SmtpTestPeer::Mode::ImplicitTLS)
                                                        .account(kRelay.mailbox, kRelay.password)
                                                        .rejecting("nobody@refused.test"));
            // EXPECT and not ASSERT, because ASSERT returns without a value and this function has
            // to return a reference.
            EXPECT_TRUE(relay_->running()) << relay_->log();
        }
        return *relay_;
    }
    static void TearDownTestSuite() { relay_.reset(); }

    void SetUp() override {
        auto& store = platform::UserDefaults::standard();
        // The standard defaults are shared by the whole process. An entry left by an earlier test
        // would fill the form and change which refusal is shown first.
        for (const char* k : {Rules::kToKey, Rules::kCCKey, Rules::kUserTextKey})
            store.removeObject(k);
        // No own server of the owner's unless a test sets one.
        store.removeObject(std::string(settings_keys::kSetting_EmailConfig_From));
        store.removeObject(std::string(settings_keys::kSetting_mailConfig_HasBeenTestedSuccessfully));
        env->relay = kRelay;
        // The test server's certificate can be verified only against this authority file.
        env->caFile = testpeer::certificates().caFile;
        // Connections meant for the relay's name on port 465 are led to the local test server. The
        // composer still works with the real name, which cannot be resolved since ".test" is a
        // reserved domain.
        env->connectTo.push_back(relay().connectToFrom(kRelay.host, 465));
    }
    void TearDown() override {
        // The composer goes first, then the queue is drained while the environment and the
        // delegate still exist, so that a callback still waiting finds both. Deleting a null
        // composer is harmless.
        delete composer;
        platform::dispatch::drainMain();
    }

    void open() {
        // The fixture owns the composer through this bare pointer. To open a second one within a
        // test, delete the first before calling again, or it is lost.
        composer = new AdxProtectedEmailVC(env);
        // The subject carries a line break on purpose; the sending test checks what becomes of it.
        composer->setSubject("Protected recording of 12 Dec\r\nBcc: eve@example.org");
        composer->setBodySuffix(kSuffix);
        composer->setDelegate(&finished);
        composer->resize(900, 600);
        composer->loadViewIfNeeded();
        composer->show();
        QApplication::processEvents();
    }
    // Stands for filling an entry and leaving it: validating, marking and storing are checked
    // after the end of editing. For what happens during typing use typeKeys.
    void type(AdxProtectedEmailVC::Row row, const std::string& text) {
        composer->entry(row)->setPlainText(QString::fromStdString(text));
        composer->textViewDidEndEditing(row);
    }
    // Waits for an outcome of either kind, so callers check success themselves. Qt ignores click()
    // on a disabled button, in which case this would run its full 60 seconds and return false.
    bool sendAndWait() {
        composer->sendButton()->click();
        return emailtest::pumpUntil([&] { return composer->lastOutcome().has_value(); }, 60);
    }

    std::shared_ptr<emailtest::TestEnvironment> env = std::make_shared<emailtest::TestEnvironment>();
    AdxProtectedEmailVC* composer = nullptr;
    Finished finished;
};

TEST_F(ProtectedEmailComposer, SendsTheMessageThroughTheRelay) {
    open();
    EXPECT_EQ(composer->readOnlyText(AdxProtectedEmailVC::RowFrom)->text().toStdString(), kRelay.mailbox);
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "A 'To' email address is required");
    type(AdxProtectedEmailVC::RowTo, "ann@example.org  bob@example.travel ");
    type(AdxProtectedEmailVC::RowCC, "carl@example.org");
    // With both address entries in order the refusal moves on to the next cause, the missing text.
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "A user text message is required");
    type(AdxProtectedEmailVC::RowUserText, "Rex & the <cat>\n\nSee you");
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    // The stored string keeps its double and trailing blanks; the addresses are taken apart only
    // for the mail, as the recipients below show.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(Rules::kToKey), "ann@example.org  bob@example.travel ")
        << "stored as typed";

    const size_t before = relay().received().size();
    ASSERT_TRUE(sendAndWait());
    ASSERT_TRUE(composer->lastOutcome()->success) << composer->lastOutcome()->message;
    EXPECT_EQ(composer->lastOutcome()->title, "Your Protected Email");
    // After a success the outcome alert is the way out of the form, so cancel no longer works.
    EXPECT_FALSE(composer->cancelButton()->isEnabled());
    auto mails = relay().received();
    ASSERT_EQ(mails.size(), before + 1);
    const auto& mail = mails.back();
    EXPECT_TRUE(mail.tls);
    EXPECT_EQ(mail.authLogin, kRelay.mailbox);
    EXPECT_EQ(mail.mailFrom, kRelay.mailbox);
    // The envelope names the To addresses first and the CC address after them, in one list.
    EXPECT_EQ(mail.recipients,
              (std::vector<std::string>{"ann@example.org", "bob@example.travel", "carl@example.org"}));
    EXPECT_EQ(mail.header("Subject"), "Protected recording of 12 Dec  Bcc: eve@example.org")
        << "no header can be smuggled in through the subject";
    EXPECT_EQ(mail.header("Bcc"), "");
    // The suffix is opened at its first rule: its first paragraph stays in front, the owner's two
    // paragraphs follow, then the rule.
    EXPECT_NE(mail.html.find("<p>A recording made on 12 Dec.</p><p>Rex &amp; the &lt;cat&gt;</p><p>See you</p><hr/>"),
              std::string::npos)
        << mail.html;
    EXPECT_TRUE(mail.attachments.empty());

    // The outcome alert's one button closes the composer, reporting the composer itself.
    ASSERT_TRUE(composer->outcomeAlert());
    composer->outcomeAlert()->dismissWithClickedButtonIndex(0, false);
    // The report may come only after the dismissal has returned, so the main queue is run until it
    // is there.
    EXPECT_TRUE(emailtest::pumpUntil([&] { return finished.calls == 1; }, 5));
    EXPECT_EQ(finished.sender, composer);
}

TEST_F(ProtectedEmailComposer, InvalidEntriesAreMarkedAndNotStored) {
    platform::UserDefaults::standard().setString(Rules::kToKey, "old@example.org");
    open();
    EXPECT_EQ(composer->entry(AdxProtectedEmailVC::RowTo)->toPlainText().toStdString(), "old@example.org");
    type(AdxProtectedEmailVC::RowTo, "ann@example");
    EXPECT_TRUE(composer->isEntryMarkedInvalid(AdxProtectedEmailVC::RowTo));
    // The wrong entry does not overwrite the good one stored before. The form therefore has to
    // refuse on the mark, although a valid address is still in the store.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(Rules::kToKey), "old@example.org");
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "A valid 'To' email address is required");
    // A semicolon does not part addresses, so the whole CC entry is invalid. Its message is seen
    // only once the To entry has been put right.
    type(AdxProtectedEmailVC::RowCC, "carl@example.org;eve@example.org");
    type(AdxProtectedEmailVC::RowTo, "ann@example.org");
    EXPECT_FALSE(composer->isEntryMarkedInvalid(AdxProtectedEmailVC::RowTo));
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "None or a valid 'CC' email address is required");
    // Emptying an entry removes what was stored.
    type(AdxProtectedEmailVC::RowCC, "  ");
    // An entry of blanks alone counts as empty and not as a wrong address, and removes its key
    // instead of storing blanks.
    EXPECT_FALSE(platform::UserDefaults::standard().hasKey(Rules::kCCKey));
    type(AdxProtectedEmailVC::RowTo, "");
    EXPECT_FALSE(platform::UserDefaults::standard().hasKey(Rules::kToKey));
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "A 'To' email address is required");
    // Return in To ends the entry and leaves no line break.
    composer->entry(AdxProtectedEmailVC::RowTo)->setPlainText("ann@example.org\n");
    // No end of editing was signalled here: the line break is taken out as soon as the text
    // changes.
    EXPECT_EQ(composer->entry(AdxProtectedEmailVC::RowTo)->toPlainText().toStdString(), "ann@example.org");
    composer->cancelButton()->click();
    EXPECT_EQ(finished.calls, 1);
    // Cancel reports at once, without a run of the main queue, and nullptr replaces the marker
    // value that the delegate started with.
    EXPECT_EQ(finished.sender, nullptr) << "cancel reports no sender";
}

TEST_F(ProtectedEmailComposer, WithoutARelayConfigurationSendSaysWhy) {
    // The environment answers with either an account or a text that says why there is none; the
    // form shows that text unchanged. Both entries are stored first, so that the relay is the only
    // cause left.
    env->relay = std::string("The send relay is not configured: relay.conf was not found.");
    platform::UserDefaults::standard().setString(Rules::kToKey, "ann@example.org");
    platform::UserDefaults::standard().setString(Rules::kUserTextKey, "Hello");
    open();
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "The send relay is not configured: relay.conf was not found.");
    EXPECT_EQ(composer->readOnlyText(AdxProtectedEmailVC::RowFrom)->text().toStdString(), "");
}

// Without a relay the owner's own server carries the message once its configuration has been
// tested: the form shows its sender, and the mail goes from there through it.
TEST_F(ProtectedEmailComposer, WithoutARelayTheOwnersTestedServerSendsIt) {
    env->relay = std::string("The send relay is not configured: relay.conf was not found.");
    SmtpTestPeer own(SmtpTestPeer::Options::make(SmtpTestPeer::Mode::StartTLS, "owner", "pa55"));
    ASSERT_TRUE(own.running()) << own.log();
    testsupport::writeOwnersMailSettings("mail.tessivon.test");
    // Replaces the relay's mapping instead of adding to it, so only the owner's server can be
    // reached in this test.
    env->connectTo = {own.connectToFrom("mail.tessivon.test", AdxEmailAlertManager::kStartTlsPort)};
    auto& store = platform::UserDefaults::standard();
    store.setString(Rules::kToKey, "ann@example.org");
    store.setString(Rules::kUserTextKey, "Hello");
    open();
    EXPECT_EQ(composer->readOnlyText(AdxProtectedEmailVC::RowFrom)->text().toStdString(), "alerts@tessivon.test");
    ASSERT_TRUE(composer->sendButton()->isEnabled()) << composer->errorLabel()->text().toStdString();
    ASSERT_TRUE(sendAndWait());
    ASSERT_TRUE(composer->lastOutcome()->success) << composer->lastOutcome()->message << own.log();
    ASSERT_FALSE(own.received().empty());
    EXPECT_EQ(own.received().back().mailFrom, "alerts@tessivon.test");
    // Unlike the relay's account, the owner's login and sender address differ, so a mix-up of the
    // two would be seen here.
    EXPECT_EQ(own.received().back().authLogin, "owner");
    // open() below overwrites the pointer, so the first composer has to go before it. The null
    // keeps TearDown from deleting it twice.
    delete composer;
    composer = nullptr;

    // An own server not (or no longer) tested is not used: the form says why nothing can go.
    store.setBool(std::string(settings_keys::kSetting_mailConfig_HasBeenTestedSuccessfully), false);
    // Clearing the flag alone, with server, login and sender still stored, is enough to bring back
    // the relay's own message.
    open();
    EXPECT_EQ(composer->readOnlyText(AdxProtectedEmailVC::RowFrom)->text().toStdString(), "");
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "The send relay is not configured: relay.conf was not found.");
}

// What the owner types counts at each keystroke: the message under the form goes as soon as the
// entry it asks for is there, without leaving the entry; an address is marked wrong only when
// its entry is left.
TEST_F(ProtectedEmailComposer, TheMessageUnderTheFormFollowsEachKeystroke) {
    open();
    auto* to = composer->entry(AdxProtectedEmailVC::RowTo);
    to->setFocus();
    typeKeys(to, "ann@example");
    // An address still incomplete counts as missing and not as wrong while the entry has the
    // keyboard, hence "required" and not "valid".
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "A 'To' email address is required");
    EXPECT_FALSE(composer->isEntryMarkedInvalid(AdxProtectedEmailVC::RowTo)) << "not while it is being typed";
    typeKeys(to, ".org");
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "A user text message is required");

    auto* text = composer->entry(AdxProtectedEmailVC::RowUserText);
    text->setFocus();
    typeKeys(text, "H");
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "");
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    // Deleting the only letter must take the form back to refusing: the check follows the current
    // text, not the fact that something was once typed.
    pressKey(text, Qt::Key_Backspace);
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "A user text message is required");
    EXPECT_FALSE(composer->sendButton()->isEnabled());
}

TEST_F(ProtectedEmailComposer, RelayThatRefusesEndsInTheFailureAlert) {
    // The address passes the form's own rules, so the refusal can come only from the server, which
    // was told to reject this recipient.
    platform::UserDefaults::standard().setString(Rules::kToKey, "nobody@refused.test");
    platform::UserDefaults::standard().setString(Rules::kUserTextKey, "Hello");
    open();
    ASSERT_TRUE(composer->sendButton()->isEnabled());
    ASSERT_TRUE(sendAndWait());
    EXPECT_FALSE(composer->lastOutcome()->success);
    EXPECT_EQ(composer->lastOutcome()->title, "Protected Email Failed");
    // rfind with position 0 finds the text only at the very start, so 0 means "begins with". What
    // follows is the reason, which is not fixed here.
    EXPECT_EQ(composer->lastOutcome()->message.rfind("The protected email failed with '", 0), 0u)
        << composer->lastOutcome()->message;
    composer->outcomeAlert()->dismissWithClickedButtonIndex(0, false);
    EXPECT_TRUE(emailtest::pumpUntil([&] { return finished.calls == 1; }, 5));
    EXPECT_EQ(finished.sender, composer);
    // The entries stay for the next time.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(Rules::kToKey), "nobody@refused.test");
}
