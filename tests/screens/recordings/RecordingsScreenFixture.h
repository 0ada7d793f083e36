#pragma once
// The recordings list in a host window on the offscreen platform, over the temporary folders of
// RecordingsTestSupport: the fixture its screen tests share, with a delegate and a mail
// composer that keep what they are given.

#include "RecordingsTestSupport.h"
#include "screens/recordings/DesktopMailComposer.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QToolButton>
#include <algorithm>
#include <any>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace rectest {

inline const std::string kHelpPage = "https://pages.test/protected-mail";

struct DelegateDouble : interface::ModalViewControllerDelegate {
    int reports = 0;
    std::any last;
    void actionsCompletedFor(QObject*, const std::any& info) override {
        ++reports;
        last = info;
    }
};

// A mail composer that keeps what it is given.
struct MailDouble : screens::recordings::MailComposer {
    bool available = true;
    bool handOver = true;
    std::vector<Message> messages;
    bool canSendMail() const override { return available; }
    void compose(const Message& m, Completion c) override {
        messages.push_back(m);
        c(handOver, handOver ? "" : "the mail program failed");
    }
};

class RecordingsScreen : public ::testing::Test {
protected:
    void SetUp() override {
        rectest::ensureApplication();
        services.helpPage = kHelpPage; // as a build that names the page; a test may take it away
    }
    void TearDown() override {
        delete screen;
        host.reset();
    }

    void open(bool withCloud = false) {
        if (withCloud && !cloud) {
            cloud = std::make_unique<rectest::Cloud>(testsupport::makeTempDir("cloudbase"));
            model.setCloud(cloud->inventoryView());
        }
        services.fsModel = &model;
        services.folders = &folders;
        services.useSharedCloud = false;
        services.cloud = cloud ? cloud->manager.get() : nullptr;
        services.mailComposer = mail;
        host = rectest::makeHostWindow(1024, 768);
        screen = new screens::PickFileToPlayVC(services, host.get());
        screen->setDelegate(&delegate);
        screen->setGeometry(0, 0, 820, 614);
        screen->loadViewIfNeeded();
        screen->show();
        QApplication::processEvents();
    }
    int rowOf(const std::string& name) const {
        const auto& list = screen->availableRecordings();
        const auto it = std::find(list.begin(), list.end(), name);
        return it == list.end() ? -1 : static_cast<int>(it - list.begin());
    }
    screens::recordings::NameField* field(const std::string& name) const {
        return screen->tableView()->cellForRow(rowOf(name))->nameField;
    }
    bool enabled(QToolButton* b) const { return b->isEnabled(); }
    // Renames through the name field: editing begins, the text is typed, Return ends it.
    void rename(const std::string& from, const std::string& to) {
        screen->selectRow(rowOf(from));
        const int row = rowOf(from);
        screen->tableTextFieldBeginEditing(row);
        field(from)->setText(QString::fromStdString(to));
        screen->textFieldDidEndEditing(row);
    }
    std::string rec(const std::string& name) const { return folders.appDirHiddenSessionRecordings() + "/" + name; }
    std::string sum(const std::string& name) const { return folders.appDirSessionSummaries() + "/" + name; }
    std::string docs(const std::string& name) const { return folders.appDirDocuments() + "/" + name; }

    rectest::Folders folders;
    session::AdxFileSystemModel model;
    std::unique_ptr<rectest::Cloud> cloud;
    std::shared_ptr<rectest::CapturedAlerts> alerts = rectest::CapturedAlerts::install();
    std::shared_ptr<MailDouble> mail = std::make_shared<MailDouble>();
    screens::PickFileToPlayServices services;
    DelegateDouble delegate;
    std::unique_ptr<QWidget> host;
    screens::PickFileToPlayVC* screen = nullptr;
};

} // namespace rectest
