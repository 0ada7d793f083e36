/*
 * Gives each settings test its own store and folder, puts the screen in a host window, and plays
 * the owner's typing into it. SetUp prepares the store, the folder and the hub, so a test can
 * store values before it calls open. After that, open and type both end in settle, so work the
 * screen has posted gets its turn before the test looks at the result.
 */
#include "SettingsTestSupport.h"

#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "settings/SettingsCells.h"
#include "support/OffscreenApplication.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFocusEvent>

namespace settingstest {
namespace {

constexpr const char* kProgram = "test_settings";
// Registered during static initialization, because googletest must know its environments before
// the tests run. It takes ownership, so nothing here deletes the object.
[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::OffscreenApplicationEnvironment(kProgram));

} // namespace

void ensureApplication() {
    testsupport::ensureOffscreenApplication(kProgram);
}

void settle() {
    // Passes counted, not timed: each takes what was posted before it (the main queue's blocks
    // among them), and a pass that a busy machine drags out does not cut the settling short.
    for (int pass = 0; pass < 10; ++pass) {
        // Deferred deletions are sent by name, since processEvents does not deliver them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

void SettingsScreenTest::SetUp() {
    ensureApplication();
    platform::UserDefaults::setStandardPath(testsupport::makeTempDir("store") + "/settings.sqlite");
    folder = testsupport::makeTempDir("commands");
    dataFolder = std::make_unique<testsupport::SharedDataFolder>(folder);
    hub = std::make_unique<TestHub>(folder);
    frame::AppDelegateHub::setShared(hub.get());
}

// The screen goes first, while the host and hub still exist. A test may have deleted it already:
// the QPointer is then null and the delete does nothing. The shared hub pointer is cleared before
// the hub is destroyed, so it never dangles.
void SettingsScreenTest::TearDown() {
    delete screen.data();
    host.reset();
    settle();
    frame::AppDelegateHub::setShared(nullptr);
    hub.reset();
    dataFolder.reset();
}

void SettingsScreenTest::open(platform::ui::Size size, const std::string& locale) {
    host = std::make_unique<QWidget>();
    host->resize(static_cast<int>(size.width), static_cast<int>(size.height));
    platform::ui::Screen::followWindow(host.get());
    settings::SettingsViewController::Services services;
    services.resetReprimandManager = [this] {
        // The hook runs before the event is recorded, so it sees the list without this reset.
        if (atReprimandReset)
            atReprimandReset();
        events.push_back("reset reprimand manager");
    };
    services.resetRemoteMonitoringManager = [this] { events.push_back("reset remote monitoring manager"); };
    services.resetEmailAlertManager = [this] { events.push_back("reset e-mail alert manager"); };
    auto provider = location;
    services.makeLocationProvider = [provider] { return provider; };
    // Read at each call, so a test may change it after open; the locale, sound engine and timeout
    // are copied here and must be set before.
    services.hoursFromGMT = [this] { return hoursFromGMT; };
    services.locale = locale;
    services.soundEngine = soundEngine;
    services.emailAlertManager = emailAlertManager;
    services.relaySenderAddress = [] { return std::string("alerts@relay.tessivon.test"); };
    services.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
    services.serverTestTimeout = serverTestTimeout;
    screen = new settings::SettingsViewController(host.get(), services);
    screen->setGeometry(0, 0, host->width(), host->height());
    host->show();
    screen->show();
    screen->viewWillLayoutSubviews();
    settle();
}

void SettingsScreenTest::type(settings::SettingsTextField* field, const std::string& text) {
    // A null field ends only this function; the calling test goes on.
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::MouseFocusReason);
    // Offscreen, focus follows only an active window: start the edit as the focus would.
    if (!field->isEditing() && field->onBeginEditing) {
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(field, &in);
    }
    field->setText(QString::fromStdString(text));
    // Sent directly, so the edit ends even where no window is active.
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &out);
    settle();
}

} // namespace settingstest
