#pragma once
// The recordings list alone in a real window on the private X server, over folders of its own
// under a temporary root, and the files of a whole session for it to list.

#include "gui/XvfbApplication.h"

#include "platform/PropertyList.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "session/AdxFileSystemModel.h"
#include "session/AdxHistoryObject.h"
#include "support/FoldersUnderARoot.h"
#include "support/TestSupport.h"

#include <QTest>
#include <QWidget>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace guisupport {

// A whole session named `base` under `folders`: its recording, picture, history and first
// analysis file (its row has one line).
inline void writeWholeSession(const testsupport::FoldersUnderARoot& folders, const std::string& base) {
    const auto write = [](const std::string& path) { std::ofstream(path) << "x"; };
    write(folders.dir("recordings") + "/" + base + ".m4a");
    write(folders.dir("recordings") + "/" + base + ".jpg");
    session::AdxHistoryObject h;
    h.interval = 60;
    platform::writeStringArray(folders.dir("summaries") + "/" + base + ".his", {h.serialise()});
    write(folders.dir("summaries") + "/" + base + "[000].arl");
}

class RecordingsListWindow : public ::testing::Test {
protected:
    // The folders' root is a new temporary folder named after `tempName`.
    explicit RecordingsListWindow(const std::string& tempName) : folders(testsupport::makeTempDir(tempName)) {}

    // The list in a window of `w` x `h`, shown, active and drawn; its cloud manager `cloud` (none
    // by default), `delegate` told what is chosen.
    void open(int w, int h, AIXiCloudManager* cloud = nullptr,
              interface::ModalViewControllerDelegate* delegate = nullptr) {
        window = std::make_unique<QWidget>();
        window->resize(w, h);
        platform::ui::Windows::registerWindow(window.get(), platform::ui::Windows::kLevelNormal);
        platform::ui::Screen::followWindow(window.get());
        screens::PickFileToPlayVC::Services services;
        services.fsModel = &model;
        services.folders = &folders;
        services.useSharedCloud = false;
        services.cloud = cloud;
        screen = new screens::PickFileToPlayVC(services, window.get());
        if (delegate)
            screen->setDelegate(delegate);
        screen->setGeometry(0, 0, w, h);
        screen->loadViewIfNeeded();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
        (void)QTest::qWaitForWindowActive(window.get(), 60000);
        settleDrawn(window.get());
    }

    testsupport::FoldersUnderARoot folders;
    session::AdxFileSystemModel model;
    std::unique_ptr<QWidget> window;
    screens::PickFileToPlayVC* screen = nullptr;
};

} // namespace guisupport
