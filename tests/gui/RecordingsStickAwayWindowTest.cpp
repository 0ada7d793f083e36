// A start in the window with the recordings stick away (its folder an empty mount point) and two
// sessions kept aside: it showed two alerts under one title, "A folder could not be looked at"
// (about 120 and 85 words), and "How it works" opened by itself over them. One alert now says it,
// short, under a title that says what happened; OK, the harmless answer, is the keyboard's, and
// "Use This Folder" is the way back one Tab away. Screenshot: recordings-stick-away-start.png.

#include "gui/ProcessStateGuard.h"
#include "gui/XvfbApplication.h"

#include "app/Launcher.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Localization.h"
#include "session/RecordedWhileAway.h"
#include "support/NoAlertLeft.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using guisupport::kPatience;

namespace {

QWidget* programWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == "TessivonWindow")
            return w;
    return nullptr;
}

bool showsText(const std::string& what) {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* label = qobject_cast<QLabel*>(w); label && label->isVisible() &&
                                                   label->text().remove(QChar(0x200B)).toStdString().find(what) !=
                                                       std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(RecordingsStickAwayWindow, TheStartSaysItOnceShortUnderItsOwnTitleAndHowItWorksStaysShut) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard guard;
    testsupport::clearAlertStack();
    const fs::path data = fs::path(testsupport::makeTempDir("stick-away")) / "data";
    const fs::path recordings = data / "Private Documents" / "Session Recordings";
    const fs::path summaries = data / "Private Documents" / "Session Summaries";
    const fs::path away = data / "Private Documents" / session::RecordedWhileAway::kFolderName;
    for (const fs::path& f : {recordings, summaries, away})
        fs::create_directories(f);
    // The stick the program marked is away: its mount point is empty, and its mark is noted.
    std::ofstream(summaries / session::RecordedWhileAway::kMarkNoteName) << "THE-STICK\n";
    for (const std::string base : {"20240101-120000.000 (0-05)", "20240102-120000.000 (1-10)"}) {
        std::ofstream(away / (base + ".m4a")) << "recorded while the stick was away";
        std::ofstream(summaries / (base + ".his")) << "history";
    }

    struct Seen {
        bool alertCame = false;
        std::vector<std::string> titles;
        std::string message;
        std::vector<std::string> buttons;
        bool howItWorksShown = false;
        bool answeredByReturn = false;
        bool moreAlerts = false;
    } seen;
    QTimer::singleShot(0, [&] {
        seen.alertCame = guisupport::waitFor(guisupport::alertShown, kPatience);
        // Whatever else the start has to say comes at once with it.
        guisupport::settle(800);
        auto& controller = interface::DLAVAlertViewController::sharedController();
        for (const auto& alert : controller.alertViews())
            seen.titles.push_back(alert->title().value_or(""));
        if (auto alert = controller.currentAlertView()) {
            // Paths may break after each '/' (a zero-width space): read as the owner does.
            seen.message = QString::fromStdString(alert->message().value_or("")).remove(QChar(0x200B)).toStdString();
            for (int i = 0; i < alert->numberOfButtons(); ++i)
                seen.buttons.push_back(alert->buttonTitleAtIndex(i));
        }
        seen.howItWorksShown = showsText(platform::localizedString("INFO_SCREEN_TITLE", "Tessivon"));
        QWidget* window = programWindow();
        if (window) {
            guisupport::settleDrawn(window);
            guisupport::saveScreenshot(window, "recordings-stick-away-start");
        }
        // Return answers OK, the harmless answer: the folder is not taken.
        // As the keyboard gives it: to the window that has it, which hands it to its focus.
        if (QWidget* active = QApplication::activeWindow() ? QApplication::activeWindow() : window) {
            QTest::keyClick(active->windowHandle(), Qt::Key_Return);
            QApplication::processEvents();
        }
        seen.answeredByReturn = guisupport::waitFor([&] { return controller.alertViews().empty(); }, kPatience);
        guisupport::settle(500);
        seen.moreAlerts = !controller.alertViews().empty();
        testsupport::clearAlertStack();
        if (window)
            window->close();
    });
    std::ostringstream out, err;
    std::string dataDir = data.string();
    // A recording stands in for the microphone, which this machine may not have.
    std::string input = "file:" + app::Launcher::packagedSamplePath();
    std::vector<char*> argv{const_cast<char*>("tessivon"), const_cast<char*>("--data-dir"), dataDir.data(),
                            const_cast<char*>("--audio-input"), input.data(), nullptr};
    app::Launcher launcher(nullptr, out, err);
    launcher.run(5, argv.data());

    ASSERT_TRUE(seen.alertCame) << err.str();
    EXPECT_EQ(seen.titles, std::vector<std::string>{platform::localizedString("RECORDINGS_FOLDER_AWAY_ALERT_TITLE")})
        << "one alert, under a title that says what happened";
    EXPECT_NE(seen.message.find("The recordings folder " + recordings.string()), std::string::npos) << seen.message;
    EXPECT_NE(seen.message.find("where 2 sessions wait"), std::string::npos) << seen.message;
    EXPECT_LT(std::count(seen.message.begin(), seen.message.end(), ' '), 75) << seen.message;
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{platform::localizedString("OK_BUTTON_TITLE"), "Use This Folder"}));
    EXPECT_FALSE(seen.howItWorksShown) << "\"How it works\" opened by itself";
    EXPECT_TRUE(seen.answeredByReturn);
    EXPECT_FALSE(seen.moreAlerts) << "a second alert followed";
    EXPECT_FALSE(fs::exists(recordings / session::RecordedWhileAway::kMarkName)) << "Return took the folder";
    EXPECT_TRUE(fs::exists(away / "20240101-120000.000 (0-05).m4a"));
}
