// The support screen: the rows a build offers, the mail handed to the desktop's composer (a
// stand-in xdg-email on PATH records its arguments), a missing composer said to the owner, and
// the problem report written where the owner is told.

#include "frame/AlertService.h"
#include "frame/ProblemReport.h"
#include "frame/SearchPaths.h"
#include "interface/Metrics.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/ui/DesktopHandOff.h"
#include "platform/ui/Screen.h"
#include "screens/title/SupportViewController.h"
#include "support/OffscreenApplication.h"
#include "support/SharedDataFolder.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using screens::SupportRows;
using Row = SupportRows::Row;

namespace {

// Collects the alerts asked for.
class RecordingAlerts : public frame::AlertService {
public:
    void show(frame::AlertRequest request) override { shown.push_back(std::move(request)); }
    std::vector<frame::AlertRequest> shown;
};

// PATH holds only a folder with (or without) a stand-in composer while it lives.
class StandInPath {
public:
    explicit StandInPath(bool withComposer) : dir_(testsupport::makeTempDir("bin")), saved_(std::getenv("PATH")) {
        record_ = dir_ + "/args.txt";
        if (withComposer) {
            const std::string script = dir_ + "/xdg-email";
            std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record_
                                  << ".part'\n/bin/mv '" << record_ << ".part' '" << record_ << "'\n";
            ::chmod(script.c_str(), 0755);
        }
        setenv("PATH", dir_.c_str(), 1);
    }
    ~StandInPath() { setenv("PATH", saved_.c_str(), 1); }
    std::vector<std::string> recorded() const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(record_) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::string dir_, record_, saved_;
};

} // namespace

TEST(SupportScreen, RowsFollowTheAddressesOfTheBuild) {
    SupportRows::Addresses none;
    EXPECT_TRUE(SupportRows::section(0, none).empty()) << "nothing to rate and no page: no feedback section";
    EXPECT_EQ(SupportRows::section(1, none), (std::vector<Row>{Row::ProblemReport}))
        << "with nobody to write to, no e-mail row";
    SupportRows::Addresses all{"help@example.org", "https://example.org/faq", "https://example.org/talk",
                               "https://example.org/rate"};
    EXPECT_EQ(SupportRows::section(0, all), (std::vector<Row>{Row::FeedbackPage, Row::RateApp}));
    EXPECT_EQ(SupportRows::section(1, all), (std::vector<Row>{Row::EmailSupport, Row::Faq, Row::ProblemReport}));
    EXPECT_EQ(SupportRows::supportMailSubject().rfind("RE: The Tessivon App V", 0), 0u);
    // The screen and the title screen's button name what the build offers.
    struct Case {
        const char* name;
        SupportRows::Addresses addresses;
        const char* title;
        const char* button;
    } cases[] = {
        {"nothing to give feedback on", none, "SUPPORT_ONLY_VIEW_TITLE", "MAIN_SUPPORT_BUTTON_TEXT"},
        {"only an address", {"help@example.org", "", "", ""}, "SUPPORT_ONLY_VIEW_TITLE", "MAIN_SUPPORT_BUTTON_TEXT"},
        {"a feedback page", {"", "", "https://example.org/talk", ""}, "SUPPORT_VIEW_TITLE", "MAIN_FEEDBACK_BUTTON_TEXT"},
        {"a rating page", {"", "", "", "https://example.org/rate"}, "SUPPORT_VIEW_TITLE", "MAIN_FEEDBACK_BUTTON_TEXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SupportRows::titleKey(c.addresses), c.title);
        EXPECT_EQ(SupportRows::titleButtonKey(c.addresses), c.button);
    }
}

// The metrics' columns are made for the landscape screen: in a narrower table the button is
// pulled inside the right margin, never left of the label, and the label ends before it.
TEST(SupportScreen, ARowsButtonEndsInsideTheTableAndTheLabelBeforeIt) {
    struct Case {
        const char* what;
        int width, labelWidth, buttonX, buttonWidth;
        int buttonXWanted, labelWidthWanted;
    };
    const Case cases[] = {
        {"a landscape table keeps the metrics' columns", 800, 530, 575, 60, 575, 530},
        {"a portrait table: the button pulled in, the label shortened", 480, 544, 575, 55, 395, 355},
        {"a button just inside stays", 660, 400, 575, 55, 575, 400},
        {"narrower than label and button: the button at the label's start", 100, 544, 575, 90, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto columns = SupportRows::rowColumns(c.width, 30, 32, c.labelWidth, c.buttonX, c.buttonWidth);
        EXPECT_EQ(columns.buttonX, c.buttonXWanted);
        EXPECT_EQ(columns.labelWidth, c.labelWidthWanted);
    }
}

// In a portrait window every row's button is inside the screen, right of its label.
TEST(SupportScreen, EveryRowsButtonIsInsideAPortraitWindow) {
    testsupport::ensureOffscreenApplication("test_screens");
    platform::ui::Screen::setCurrent(platform::ui::Screen::describeWindow({480, 800}));
    interface::Metrics::sharedInstance().initDimensions({480, 800}, false, nullptr);
    screens::SupportViewController screen;
    screen.setAddresses({"help@example.org", "https://example.org/faq", "https://example.org/talk",
                         "https://example.org/rate"});
    screen.resize(480, 800);
    screen.loadViewIfNeeded();
    ASSERT_EQ(screen.rows().size(), 5u);
    for (Row row : screen.rows()) {
        SCOPED_TRACE(static_cast<int>(row));
        const QPushButton* button = screen.buttonFor(row);
        const QLabel* label = screen.labelFor(row);
        ASSERT_TRUE(button && label);
        const QRect b(button->mapTo(&screen, QPoint(0, 0)), button->size());
        const QRect l(label->mapTo(&screen, QPoint(0, 0)), label->size());
        EXPECT_TRUE(screen.rect().contains(b)) << "the button at " << b.x() << ".." << b.right();
        EXPECT_LE(l.right(), b.left()) << "the label runs under the button";
    }
}

TEST(SupportScreen, TheMailGoesToTheDesktopsComposerOrTheOwnerIsTold) {
    auto alerts = std::make_shared<RecordingAlerts>();
    frame::AlertService::install(alerts);
    {
        StandInPath path(true);
        screens::SupportViewController screen;
        screen.setAddresses({"help@example.org", "", "", ""});
        screen.resize(800, 500);
        screen.loadViewIfNeeded();
        ASSERT_NE(screen.buttonFor(Row::EmailSupport), nullptr);
        screen.buttonFor(Row::EmailSupport)->click();
        const auto args = path.recorded();
        ASSERT_GE(args.size(), 6u);
        EXPECT_EQ(args[0], "--utf8");
        EXPECT_EQ(args[1], "--subject");
        EXPECT_EQ(args[2], SupportRows::supportMailSubject());
        EXPECT_EQ(args[3], "--body");
        EXPECT_EQ(args.back(), "help@example.org");
        EXPECT_TRUE(alerts->shown.empty());
        // The composer is watched until it ends: its end is taken in before the next case.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (platform::ui::DesktopHandOff::composersWatched() != 0 && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(platform::ui::DesktopHandOff::composersWatched(), 0);
    }
    {
        StandInPath path(false);
        screens::SupportViewController screen;
        screen.setAddresses({"help@example.org", "", "", ""});
        screen.resize(800, 500);
        screen.loadViewIfNeeded();
        screen.emailfeedbackButtonClicked();
        ASSERT_EQ(alerts->shown.size(), 1u);
        EXPECT_EQ(alerts->shown[0].message, platform::localizedString("NO_MAIL_COMPOSER_MESSAGE"));
    }
    frame::AlertService::install(nullptr);
}

// "Send E-mail" did nothing visible when the build names no address, or when xdg-email is there
// but the desktop has no mail program behind it: the owner is told, in both cases.
TEST(SupportScreen, AMailThatCannotBeWrittenHereIsSaid) {
    auto alerts = std::make_shared<RecordingAlerts>();
    frame::AlertService::install(alerts);
    StandInPath path(false);
    const std::string bin = std::getenv("PATH");
    const std::string script = bin + "/xdg-email";
    std::ofstream(script) << "#!/bin/sh\necho \"xdg-email: no method available for opening 'mailto:'\" >&2\nexit 3\n";
    ::chmod(script.c_str(), 0755);
    {
        // With no address built in there is nobody to write to: the row is not offered, so no
        // button only says so.
        screens::SupportViewController screen;
        screen.setAddresses({});
        screen.resize(800, 500);
        screen.loadViewIfNeeded();
        EXPECT_EQ(screen.buttonFor(Row::EmailSupport), nullptr);
        ASSERT_NE(screen.buttonFor(Row::ProblemReport), nullptr);
    }
    alerts->shown.clear();
    {
        screens::SupportViewController screen;
        screen.setAddresses({"help@example.org", "", "", ""});
        screen.resize(800, 500);
        screen.loadViewIfNeeded();
        screen.emailfeedbackButtonClicked();
        // The composer's failure comes back through the event loop once it has ended.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (alerts->shown.empty() && std::chrono::steady_clock::now() < giveUp) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(alerts->shown.size(), 1u);
        const std::string& message = alerts->shown[0].message;
        EXPECT_NE(message.find("no mail program"), std::string::npos) << message;
        EXPECT_NE(message.find("no method available"), std::string::npos) << message;
        EXPECT_NE(message.find("help@example.org"), std::string::npos) << message;
    }
    frame::AlertService::install(nullptr);
}

TEST(SupportScreen, TheProblemReportIsWrittenForTheOwnerAlone) {
    auto alerts = std::make_shared<RecordingAlerts>();
    frame::AlertService::install(alerts);
    frame::ProblemReport::keepLogTail();
    ADX_LOG("a line the report must carry");
    // The data folder held, as at a start.
    fs::create_directories(frame::SearchPaths::current().library);
    testsupport::SharedDataFolder dataFolder(frame::SearchPaths::current().library);
    screens::SupportViewController screen;
    screen.resize(800, 500);
    screen.loadViewIfNeeded();
    ASSERT_NE(screen.buttonFor(Row::ProblemReport), nullptr);
    screen.buttonFor(Row::ProblemReport)->click();
    ASSERT_EQ(alerts->shown.size(), 1u);
    const std::string& message = alerts->shown[0].message;
    const auto at = message.find(frame::ProblemReport::folder());
    ASSERT_NE(at, std::string::npos) << message;
    const std::string path = message.substr(at);
    std::stringstream body;
    body << std::ifstream(path).rdbuf();
    EXPECT_NE(body.str().find("a line the report must carry"), std::string::npos);
    EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // A data folder that cannot take the report is said, not fatal.
    const std::string blocker = testsupport::makeTempDir("blocked") + "/file";
    std::ofstream(blocker) << "x";
    const auto outcome = frame::ProblemReport::write(blocker + "/below");
    EXPECT_TRUE(std::holds_alternative<frame::ProblemReport::Failed>(outcome));
    frame::AlertService::install(nullptr);
    platform::Log::setSink(nullptr);
}
