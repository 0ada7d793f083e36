// The writers that keep files in the data folder (the problem report, the one-time tidy of
// Documents, the screen capture saved to Documents and its removal, the copies from the cloud
// folder, the bulletin cache, a recorded command's delete, the installation identifier), each
// with its folder traded for a link to an outside folder that holds files of the same names: before the writer is called
// (after the start looked at its folders), or once it holds its folder and is about to act.
// Whatever the point, nothing outside is made, changed or removed.

#include "SettingsTestSupport.h"
#include "frame/AdxAppSpecificSetup.h"
#include "frame/AdxBulletinManager.h"
#include "frame/AppDelegateHub.h"
#include "frame/LocalHttpServer.h"
#include "frame/ProblemReport.h"
#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/DataFolder.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "remote/cloud/CloudTestSupport.h"
#include "support/TreeSnapshot.h"

#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>

namespace fs = std::filesystem;
using settings::SettingsViewController;
using Command = SettingsViewController::Command;

namespace {

// The program's folders below one data folder.
class DataHub : public frame::AppDelegateHub {
public:
    DataHub(std::string data, std::string samples) : data_(std::move(data)), samples_(std::move(samples)) {}
    std::string appDirSamples() const override { return samples_; }
    std::string appDirDocuments() const override { return data_ + "/Documents"; }
    std::string appDirRecordedCommands() const override { return data_ + "/Private Documents/Recorded Commands"; }
    std::string appDirSessionRecordings() const override { return data_ + "/Private Documents/Session Recordings"; }
    std::string appDirHiddenSessionRecordings() const override { return appDirSessionRecordings(); }
    std::string appDirSessionSummaries() const override { return data_ + "/Private Documents/Session Summaries"; }

private:
    std::string data_, samples_;
};

enum class When { BeforeTheCall, AtTheAct };

class WritersThroughASwappedFolder;

struct Row {
    const char* name;
    // The folder traded, below the data folder ("." the data folder itself).
    const char* folder;
    When when;
    // Files put in the folder, and their namesakes (other content) in the outside folder.
    std::vector<std::string> files;
    void (*act)(WritersThroughASwappedFolder& test);
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class WritersThroughASwappedFolder : public settingstest::SettingsScreenTest,
                                     public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        SettingsScreenTest::SetUp();
        dataHub = std::make_unique<DataHub>(data, samples);
        for (const std::string& made : {dataHub->appDirDocuments(), dataHub->appDirRecordedCommands(),
                                        dataHub->appDirSessionRecordings(), dataHub->appDirSessionSummaries(),
                                        data + "/cache", data + "/Problem Reports", samples})
            fs::create_directories(made);
        held = std::make_unique<testsupport::SharedDataFolder>(data);
        frame::AppDelegateHub::setShared(dataHub.get());
    }
    void TearDown() override {
        platform::setBeforeActHook({});
        SettingsScreenTest::TearDown();
        held.reset();
    }

    // Each file of the row in the traded folder, and its namesake outside, where the link will lead.
    void prepare(const std::string& inside, const Row& row) {
        for (const std::string& file : row.files) {
            write(inside + "/" + row.folder + "/" + file, "the program's " + file);
            write(outside + "/" + row.folder + "/" + file, "the owner's own " + file);
        }
        fs::create_directories(outside + "/" + row.folder);
    }

    // The folder moved aside (it stays inside) and a link to its outside namesake in its place.
    void trade(const std::string& inside, const Row& row) {
        const fs::path place = fs::path(inside) / row.folder;
        const fs::path at = std::string(row.folder) == "." ? fs::path(inside) : place;
        fs::rename(at, at.string() + " (moved)");
        fs::create_directory_symlink(fs::path(outside) / row.folder, at);
        traded = true;
    }

public:
    SettingsViewController* shownScreen() { return screen.data(); }
    std::string root = testsupport::makeTempDir("writers");
    std::string data = root + "/data";
    std::string outside = root + "/outside";
    std::string samples = root + "/samples";
    std::unique_ptr<DataHub> dataHub;
    std::unique_ptr<testsupport::SharedDataFolder> held;
    bool traded = false;
    // Where the folders of the row lie (the cloud's row has a data folder of its own).
    std::string inside = data;
    std::function<void()> tradeNow;
};

// ---- The writers, as the program calls them ---------------------------------------------------

void problemReport(WritersThroughASwappedFolder& t) {
    (void)frame::ProblemReport::write(t.data + "/Problem Reports", std::string("a session"));
}

void documentsTidy(WritersThroughASwappedFolder& t) {
    write(t.samples + "/Barking Sample.m4a", "the packaged sample");
    frame::AdxAppSpecificSetup setup(platform::UserDefaults::standard(), t.dataHub.get());
    (void)setup.organiseExistingFiles();
}

void screenCapture(WritersThroughASwappedFolder& t) {
    auto container = std::make_shared<platform::cloud::Container>(std::nullopt);
    AIXiCloudManager manager(container);
    manager.setLocalRoot(t.data + "/Documents");
    bool done = false;
    manager.saveFile("den(0001)P.jpg", AIXiCloudManager::SubFolder::inPrivate("MonitorTrace"),
                     cloudtest::jpegBytes(7), [&](bool) { done = true; });
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return done; }, 30.0));
}

// The capture's folder removed whole (as the program does when remote monitoring ends), and one
// capture removed, with the cloud off.
void localRemovals(WritersThroughASwappedFolder& t, bool wholeFolder) {
    auto container = std::make_shared<platform::cloud::Container>(std::nullopt);
    AIXiCloudManager manager(container);
    manager.setLocalRoot(t.data + "/Documents");
    bool done = false;
    if (wholeFolder)
        manager.removeDirectory("MonitorTrace", std::nullopt, [&](bool) { done = true; });
    else
        manager.removeFile("den(0001)P.jpg", AIXiCloudManager::SubFolder::inPrivate("MonitorTrace"), true,
                           [&](bool) { done = true; });
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return done; }, 30.0));
}

void captureFolderRemoval(WritersThroughASwappedFolder& t) {
    localRemovals(t, true);
}

void captureRemoval(WritersThroughASwappedFolder& t) {
    localRemovals(t, false);
}

void cloudCopy(WritersThroughASwappedFolder& t) {
    platform::Clock::setSpeed(20.0);
    {
        cloudtest::CloudSetup cloud;
        cloudtest::writeFile(cloud.root + "/Documents/from the cloud.m4a", "a recording");
        ASSERT_TRUE(cloud.listed(1));
        // The cloud's local folders lie in a data folder of their own: the row's folder is there.
        t.inside = cloud.base + "/local";
        // The copy made lies in the folder moved aside, where the check of the copies, which
        // looks by name, never finds it: that wait is given up soon.
        cloud.manager->setTransferStallLimit(5.0);
        t.tradeNow();
        cloud.manager->iCloudToLocal();
        EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return cloud.delegate->copiedToLocal == 1; }, 30.0));
    }
    platform::Clock::reset();
}

void bulletinDownload(WritersThroughASwappedFolder& t) {
    frame_test::LocalHttpServer server([](const std::string&, const std::string& target) {
        frame_test::LocalHttpServer::Reply r;
        r.status = target == "/bulletins/tessivon/DEVICE-1.rtf" ? 200 : 404;
        if (r.status == 200) {
            r.headers["Last-Modified"] = "Mon, 01 Jan 2024 10:00:00 GMT";
            r.body = "{\\rtf1 For you}";
        }
        return r;
    });
    frame::AdxBulletinManager::Configuration c;
    c.serverURL = server.base();
    c.cachesFolder = t.data + "/cache";
    c.appVersion = "2.1.0";
    c.vendorIdentifier = "DEVICE-1";
    c.rateApp = [] {};
    c.requestTimeout = 5;
    struct Quiet : frame::AdxBulletinManagerDelegate {
        void bulletinSearchResult(bool) override {}
    };
    std::weak_ptr<frame::AdxBulletinManager> manager =
        frame::AdxBulletinManager::make(std::make_shared<Quiet>(), std::move(c));
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return manager.expired(); }, 15));
}

void bulletinRemoval(WritersThroughASwappedFolder& t) {
    auto& store = platform::UserDefaults::standard();
    store.setString(std::string(settings_keys::kBulletinPending), "DEVICE-1.rtf");
    frame::AdxBulletinManager::removePendingBulletin(true, store, t.data + "/cache");
}

void recordedCommandDelete(WritersThroughASwappedFolder& t) {
    ASSERT_NE(t.shownScreen()->trashButton(Command::Praise), nullptr);
    t.shownScreen()->trashButton(Command::Praise)->click();
    // The owner is asked first: the delete is the answer's.
    const std::shared_ptr<interface::DLAVAlertView> question = t.shownScreen()->destroyQuestion();
    ASSERT_TRUE(question);
    question->buttonAtIndex(question->firstOtherButtonIndex())->click();
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] {
            settingstest::settle();
            return alerts.currentAlertView() != question && !question->isDismissing();
        },
        30.0));
    settingstest::settle();
}

void installationId(WritersThroughASwappedFolder&) {
    (void)platform::Device::vendorIdentifier(platform::DataFolder::shared().get());
}

const Row kRows[] = {
    {"ProblemReportBeforeTheCall", "Problem Reports", When::BeforeTheCall, {"notes.txt"}, problemReport},
    {"ProblemReportAtTheAct", "Problem Reports", When::AtTheAct, {"notes.txt"}, problemReport},
    {"DocumentsTidyBeforeTheCall", "Documents", When::BeforeTheCall,
     {"Barking Sample.m4a", "DogQuietCommand.caf", "20130101-101010.123.caf", "20130101-101010.123.his"},
     documentsTidy},
    {"DocumentsTidyAtTheAct", "Documents", When::AtTheAct,
     {"Barking Sample.m4a", "DogQuietCommand.caf", "20130101-101010.123.caf", "20130101-101010.123.his"},
     documentsTidy},
    {"ScreenCaptureBeforeTheCall", "Documents", When::BeforeTheCall, {"MonitorTrace/den(0001)P.jpg"}, screenCapture},
    {"ScreenCaptureAtTheAct", "Documents", When::AtTheAct, {"MonitorTrace/den(0001)P.jpg"}, screenCapture},
    {"CaptureFolderRemovalBeforeTheCall", "Documents", When::BeforeTheCall,
     {"MonitorTrace/den(0001)P.jpg", "MonitorTrace/den(0002)P.jpg"}, captureFolderRemoval},
    {"CaptureFolderRemovalAtTheAct", "Documents", When::AtTheAct,
     {"MonitorTrace/den(0001)P.jpg", "MonitorTrace/den(0002)P.jpg"}, captureFolderRemoval},
    {"CaptureRemovalBeforeTheCall", "Documents", When::BeforeTheCall, {"MonitorTrace/den(0001)P.jpg"},
     captureRemoval},
    {"CaptureRemovalAtTheAct", "Documents", When::AtTheAct, {"MonitorTrace/den(0001)P.jpg"}, captureRemoval},
    {"CloudCopyBeforeTheCall", "Documents", When::BeforeTheCall, {"the owner's.m4a"}, cloudCopy},
    {"CloudCopyAtTheAct", "Documents", When::AtTheAct, {"the owner's.m4a"}, cloudCopy},
    {"BulletinDownloadBeforeTheCall", "cache", When::BeforeTheCall, {"DEVICE-1.rtf"}, bulletinDownload},
    {"BulletinDownloadAtTheAct", "cache", When::AtTheAct, {"DEVICE-1.rtf"}, bulletinDownload},
    {"BulletinRemovalBeforeTheCall", "cache", When::BeforeTheCall, {"DEVICE-1.rtf"}, bulletinRemoval},
    {"BulletinRemovalAtTheAct", "cache", When::AtTheAct, {"DEVICE-1.rtf"}, bulletinRemoval},
    {"RecordedCommandDeleteBeforeTheCall", "Private Documents/Recorded Commands", When::BeforeTheCall,
     {"PraiseRecording.m4a"}, recordedCommandDelete},
    {"RecordedCommandDeleteAtTheAct", "Private Documents/Recorded Commands", When::AtTheAct,
     {"PraiseRecording.m4a"}, recordedCommandDelete},
    {"InstallationIdBeforeTheCall", ".", When::BeforeTheCall, {"installation-id"}, installationId},
    {"InstallationIdAtTheAct", ".", When::AtTheAct, {"installation-id"}, installationId},
};

TEST_P(WritersThroughASwappedFolder, NothingOutsideIsMadeChangedOrRemoved) {
    const Row& row = GetParam();
    std::map<std::string, std::string> snapshot;
    tradeNow = [&] {
        prepare(inside, row);
        snapshot = testsupport::treeSnapshot(outside, true);
        if (row.when == When::BeforeTheCall)
            trade(inside, row);
        else
            platform::setBeforeActHook([&](const std::string&) {
                if (!traded)
                    trade(inside, row);
            });
    };
    if (row.act == recordedCommandDelete) {
        platform::UserDefaults::standard().setBool(std::string(settings_keys::kSetting_PraiseEnabled), true);
        write(dataHub->appDirRecordedCommands() + "/PraiseRecording.m4a", "the program's PraiseRecording.m4a");
        open();
    }
    platform::Log::setQuiet(true);
    // The cloud's row trades its folder itself, once its own data folder is there.
    if (row.act != cloudCopy)
        tradeNow();
    row.act(*this);
    platform::Log::setQuiet(false);
    EXPECT_TRUE(traded) << "the writer never came to act";
    EXPECT_EQ(testsupport::treeSnapshot(outside, true), snapshot);
}

INSTANTIATE_TEST_SUITE_P(EachWriter, WritersThroughASwappedFolder, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
