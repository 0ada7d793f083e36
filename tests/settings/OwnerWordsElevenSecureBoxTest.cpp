// The secure box of the owner's mail server said "(unticked: STARTTLS on port 587)" beside a
// server typed with its own port (localhost:2525), which is the port used either way. It says
// the port the typed server is reached on, and follows the server as it is typed.

#include "SettingsTestSupport.h"

#include "frame/SettingsKeys.h"
#include "remote/email/EmailAlertTestSupport.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"

#include <QLabel>

namespace keys = settings_keys;
using namespace settingstest;

namespace {

class OwnerWordsElevenSecureBox : public SettingsScreenTest {
protected:
    void SetUp() override {
        SettingsScreenTest::SetUp();
        emailtest::storeOwnerServerSettings();
        manager = std::make_unique<AdxEmailAlertManager>(env);
        emailAlertManager = [this] { return manager.get(); };
    }
    void TearDown() override {
        SettingsScreenTest::TearDown();
        manager.reset();
    }
    std::shared_ptr<emailtest::TestEnvironment> env = std::make_shared<emailtest::TestEnvironment>();
    std::unique_ptr<AdxEmailAlertManager> manager;
};

} // namespace

TEST_F(OwnerWordsElevenSecureBox, OwnerWordsElevenTheSecureBoxSaysThePortOfTheTypedServer) {
    store().setString(std::string(keys::kSetting_EmailConfig_Server), "localhost:2525");
    open();
    QLabel* words = screen->secureConnectionLabel();
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->text().toStdString(), "Secure connection: TLS on port 2525 (unticked: STARTTLS on port 2525)");
    type(screen->fieldWithTag(settings::kSectionUseMyEmailServer, settings::kTagServer), "smtp.example.org\t");
    ASSERT_EQ(store().stringForKey(std::string(keys::kSetting_EmailConfig_Server)), "smtp.example.org");
    EXPECT_EQ(words->text().toStdString(), "Secure connection: TLS on port 465 (unticked: STARTTLS on port 587)");
    type(screen->fieldWithTag(settings::kSectionUseMyEmailServer, settings::kTagServer), "127.0.0.1:2525\t");
    EXPECT_EQ(words->text().toStdString(), "Secure connection: TLS on port 2525 (unticked: STARTTLS on port 2525)");
}
