// What the owner sees in the window when the data folder is not the window's to use: a second
// program on a folder that a running one holds says which process holds it in the launch error
// dialog and opens no window, as does one that cannot be sure it is alone on the folder; a
// settings store the program may not open is said there too, with how to give it back, and left
// as it is; and a settings store found damaged is said in an alert naming where the damaged
// store was kept; a folder of the program's that is a link is said there and not followed.
// Screenshots: second-instance-dialog.png, unsure-alone-dialog.png, store-not-ours-dialog.png,
// settings-lost-alert.png, linked-folder-dialog.png.

#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchErrorDialog.h"
#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTextDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using guisupport::kPatience;
using testsupport::ChildProgram;

namespace {

// Answers the launch error dialog once it shows, keeping its text and a picture of it; a program
// window that opens instead is noted and closed.
class LaunchErrorAnswerer {
public:
    explicit LaunchErrorAnswerer(std::string screenshot = "second-instance-dialog") {
        QObject::connect(&timer_, &QTimer::timeout, [this, screenshot] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && w->objectName() == "TessivonWindow") {
                    windowOpened = true;
                    w->close();
                    continue;
                }
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->objectName() != app::LaunchErrorDialog::kObjectName)
                    continue;
                // Shown as rich text (an option is kept whole on its line): read as the owner does.
                QTextDocument shown;
                shown.setHtml(box->text());
                text = shown.toPlainText().toStdString();
                guisupport::saveScreenshot(box, screenshot);
                box->accept();
            }
        });
        timer_.start(50);
    }
    std::string text;
    bool windowOpened = false;

private:
    QTimer timer_;
};

// The shown label whose text holds `what` (line-break hints aside), or nullptr.
QLabel* labelShowing(const std::string& what) {
    for (QWidget* w : QApplication::allWidgets()) {
        auto* label = qobject_cast<QLabel*>(w);
        if (!label || !label->isVisible())
            continue;
        QString text = label->text();
        text.remove(QChar(0x200B));
        if (text.toStdString().find(what) != std::string::npos)
            return label;
    }
    return nullptr;
}

// Starts the program with a window on `data`, as the owner would with no other option, and
// returns its exit status; what it wrote to the terminal's error stream goes to `err`.
int launchWindowOn(const std::string& data, std::string& err) {
    std::ostringstream out, errStream;
    std::string dataDir = data;
    std::vector<char*> argv{const_cast<char*>("tessivon"), const_cast<char*>("--data-dir"), dataDir.data(), nullptr};
    app::Launcher launcher(nullptr, out, errStream);
    const int status = launcher.run(3, argv.data());
    err = errStream.str();
    return status;
}

} // namespace

TEST(SecondInstanceWindow, AWindowOnAFolderInUseSaysWhichProcessHoldsItAndDoesNotOpen) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard guard;
    const std::string root = testsupport::makeTempDir("second-window");
    const std::string data = root + "/data";
    const fs::path log = fs::path(data) / "Logs" / "tessivon.log";
    ChildProgram first(TESSIVON_PROGRAM,
                       {"--data-dir", data, "--headless", "--monitor", "--audio-input",
                        "file:" + app::Launcher::packagedSamplePath(), "--speed", "0.05"},
                       root, "first");
    ASSERT_TRUE(first.waitUntil([&] {
        return ChildProgram::read(log).find("Monitoring started") != std::string::npos;
    })) << first.err();

    LaunchErrorAnswerer answerer;
    std::string err;
    EXPECT_EQ(launchWindowOn(data, err), 1) << err;
    EXPECT_FALSE(answerer.windowOpened);
    EXPECT_NE(answerer.text.find("is in use by process " + std::to_string(first.pid())), std::string::npos)
        << answerer.text;
    EXPECT_NE(answerer.text.find(data), std::string::npos) << answerer.text;
    EXPECT_TRUE(first.running()) << "the first goes on";
}

// A store its owner may not read and write (mode 000): opening it anyway, or running on
// defaults, would later overwrite the owner's settings.
TEST(SecondInstanceWindow, StoreNotOursIsSaidInTheLaunchErrorDialogAndNoWindowOpens) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard guard;
    const std::string data = testsupport::makeTempDir("store-not-ours-window");
    const fs::path store = fs::path(data) / "settings" / "settings.sqlite";
    fs::create_directories(store.parent_path());
    {
        platform::UserDefaults owners(store.string());
        owners.setInteger("WhistleFrequency", 4100);
        owners.synchronize();
    }
    ::chmod(store.c_str(), 0);
    std::ifstream in(store, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), {});

    LaunchErrorAnswerer answerer("store-not-ours-dialog");
    std::string err;
    EXPECT_EQ(launchWindowOn(data, err), 1) << err;
    EXPECT_FALSE(answerer.windowOpened);
    for (const std::string& said : {"The settings store " + store.string() + " is not yours to open",
                                   std::string("has mode 000"), "chmod 600 '" + store.string() + "'",
                                   std::string("Tessivon cannot start")})
        EXPECT_NE(answerer.text.find(said), std::string::npos) << said << "\n" << answerer.text;
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);
    std::ifstream again(store, std::ios::binary);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(again)), {}) == before);
    EXPECT_FALSE(fs::exists(store.string() + "-wal"));
}

TEST(SecondInstanceWindow, AWindowThatCannotBeSureItIsAloneOnTheFolderSaysWhyAndDoesNotOpen) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard guard;
    const std::string data = testsupport::makeTempDir("unsure-alone-window");
    // Where the lock file goes, a folder of someone else's making.
    const fs::path lock = fs::path(data) / "tessivon.lock";
    fs::create_directory(lock);

    LaunchErrorAnswerer answerer("unsure-alone-dialog");
    std::string err;
    EXPECT_EQ(launchWindowOn(data, err), 1) << err;
    EXPECT_FALSE(answerer.windowOpened);
    EXPECT_NE(answerer.text.find("is taken by a folder the program did not make"), std::string::npos) << answerer.text;
    EXPECT_NE(answerer.text.find("does not start"), std::string::npos) << answerer.text;
    EXPECT_TRUE(fs::is_directory(lock));
}

TEST(SecondInstanceWindow, ThroughALinkedFolderTheLaunchErrorDialogSaysWhichFolderAndNoWindowOpens) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard guard;
    const std::string data = testsupport::makeTempDir("linked-folder-window");
    const std::string outside = testsupport::makeTempDir("owners-pictures-window");
    std::ofstream(fs::path(outside) / "holiday.jpg") << "the owner's picture";
    const fs::path recordings = fs::path(data) / "Private Documents" / "Session Recordings";
    fs::create_directories(recordings.parent_path());
    fs::create_symlink(outside, recordings);

    LaunchErrorAnswerer answerer("linked-folder-dialog");
    std::string err;
    EXPECT_EQ(launchWindowOn(data, err), 1) << err;
    EXPECT_FALSE(answerer.windowOpened);
    EXPECT_NE(answerer.text.find("is a link (to " + outside + ")"), std::string::npos) << answerer.text;
    EXPECT_NE(answerer.text.find("--data-dir"), std::string::npos) << answerer.text;
    EXPECT_TRUE(fs::exists(fs::path(outside) / "holiday.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1);
}

TEST(SecondInstanceWindow, ADamagedSettingsStoreIsSaidInTheWindowWithWhereItIsKept) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard guard;
    const std::string data = testsupport::makeTempDir("settings-lost-window");
    const fs::path store = fs::path(data) / "settings" / "settings.sqlite";
    fs::create_directories(store.parent_path());
    {
        platform::UserDefaults owners(store.string());
        owners.setInteger("WhistleFrequency", 4100);
        owners.synchronize();
    }
    fs::resize_file(store, 0);

    app::LaunchOptions options;
    options.dataDir = data;
    options.audioInput = "file:" + app::Launcher::packagedSamplePath();
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program);
    ASSERT_NE(window, nullptr) << program.launchError();
    ASSERT_TRUE(guisupport::waitFor(guisupport::alertShown, kPatience));
    std::string kept;
    for (const auto& e : fs::directory_iterator(store.parent_path()))
        if (const auto name = e.path().filename().string();
            name.rfind("settings.sqlite.corrupt-", 0) == 0 && std::isdigit(static_cast<unsigned char>(name.back())))
            kept = e.path().string();
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(labelShowing(platform::localizedString("SETTINGS_LOST_ALERT_TITLE")), nullptr);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "settings-lost-alert");
    // The whole path, though no file name kept aside fits the alert's width on one line.
    QLabel* message = labelShowing(kept);
    ASSERT_NE(message, nullptr) << kept;
    EXPECT_TRUE(guisupport::showsItsTextWhole(message)) << message->text().toStdString();

    auto alert = interface::DLAVAlertViewController::sharedController().currentAlertView();
    ASSERT_NE(alert, nullptr);
    guisupport::click(alert->buttonAtIndex(alert->cancelButtonIndex()));
    EXPECT_TRUE(guisupport::waitFor(
        [] { return interface::DLAVAlertViewController::sharedController().currentAlertView() == nullptr; },
        kPatience));
}
