// The pictures the monitoring screen hands out: the JPEG an alert mail carries, whose times,
// counters and status line must read as on the screen, taken for each alert; and the owner's
// capture on its way to the mail composer, which nobody else may read and which stays for the
// mail program until the program ends.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "interface/DLAVAlertView.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Clock.h"
#include "platform/ui/ImageEncoding.h"
#include "platform/ui/UIViewCapture.h"
#include "remote/AdxEmailAlertManager.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/monitor/CaptureHandOver.h"
#include "screens/monitor/MonitorTestSupport.h"
#include "session/model/ModelTestSupport.h"
#include "remote/email/EmailAlertTestSupport.h"
#include "support/OffscreenApplication.h"
#include "support/OwnerMailSettings.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using screens::MonitorAndPlaybackVC;
using namespace monitortest;
using model_test::ModelWithEngine;
namespace fs = std::filesystem;

namespace {

// How a region of text came through the compression, against the lossless picture. Strokes are
// the pixels that stand far from the region's background (its commonest luminance: more than
// 128 of 255 apart), plain ground those within 16 of it.
struct TextError {
    double lostStrokes = 0; // share of the strokes that come out within 64 of the background
    double smudged = 0;     // share of the plain ground that comes out more than 64 from it
    double meanError = 0;   // mean over the region of the largest channel difference (of 255)
};

int luminance(QRgb c) {
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

TextError textError(const QImage& lossless, const QImage& decoded, const QRect& points) {
    const double scale = lossless.devicePixelRatio();
    const QRect rect(static_cast<int>(points.x() * scale), static_cast<int>(points.y() * scale),
                     static_cast<int>(points.width() * scale), static_cast<int>(points.height() * scale));
    std::vector<int> histogram(256, 0);
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++histogram[static_cast<std::size_t>(luminance(lossless.pixel(x, y)))];
    const int background = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    const auto contrast = [&](QRgb c) { return std::abs(luminance(c) - background); };
    double sum = 0;
    int pixels = 0, strokes = 0, lost = 0, plain = 0, smudged = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb a = lossless.pixel(x, y), b = decoded.pixel(x, y);
            sum += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            ++pixels;
            if (contrast(a) > 128) {
                ++strokes;
                lost += contrast(b) < 64;
            } else if (contrast(a) < 16) {
                ++plain;
                smudged += contrast(b) > 64;
            }
        }
    TextError e;
    e.lostStrokes = strokes ? static_cast<double>(lost) / strokes : 0;
    e.smudged = plain ? static_cast<double>(smudged) / plain : 0;
    e.meanError = pixels ? sum / pixels : 0;
    return e;
}

class MonitorPictureTest : public ::testing::TestWithParam<platform::ui::Size> {
protected:
    void SetUp() override { testsupport::ensureOffscreenApplication("test_screens"); }
};

} // namespace

// The alert's picture at the quality it is mailed at: in every region of text (the status line,
// the duration counter, the time of day, the session start, the hour markers' times) the text
// comes through as the lossless picture has it: no stroke fades into the background (at most
// 0.5% of stroke pixels), under 1% of the plain ground around the letters is smudged into
// ink-like blocks, and the mean difference stays under 14 of 255. (At the toolkit's quality 0
// a sixth to a quarter of the strokes are lost, 7% of the ground smudged, the mean near 40;
// the lowest quality that meets these bounds on both shapes measured 0.3.) The file stays small.
TEST_P(MonitorPictureTest, AlertPictureIsLegibleAndSmall) {
    ModelWithEngine m;
    HostedScreen hosted(GetParam(), MonitorAndPlaybackVC::kOperationNothing, m.model.get());
    auto& screen = *hosted.screen;
    const auto& v = screen.views();
    showAnHourLongSession(screen);
    v.recordingDurationLabel->show();
    v.recordingTimeOfDayLabel->setText("14:35:07");
    v.recordingTimeOfDayLabel->show();
    v.sessionTimeLabel->setText("Started 13:32:42");
    v.sessionTimeLabel->show();
    screen.infoTextUpdate("14:35 - Snapshot posted; 14:36 - E-mail alert sent");
    settleGraphs(screen);

    const QImage lossless = screen.getScreenSnapshotImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(lossless.isNull());
    const auto jpeg = platform::ui::ImageEncoding::jpegData(lossless, AdxEmailAlertManager::kAlertPictureQuality);
    ASSERT_FALSE(jpeg.empty());
    const QImage decoded = QImage::fromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(decoded.size(), lossless.size());

    std::vector<std::pair<std::string, QRect>> regions = {
        {"status line", v.feedbackField->geometry()},
        {"duration", v.recordingDurationLabel->geometry()},
        {"time of day", v.recordingTimeOfDayLabel->geometry()},
        {"session start", v.sessionTimeLabel->geometry()},
    };
    for (QWidget* w : screen.intervalMarkers())
        if (auto* label = qobject_cast<QLabel*>(w))
            regions.emplace_back("hour marker " + label->text().toStdString(), label->geometry());
    for (const auto& [name, region] : regions) {
        const auto error = textError(lossless, decoded, region.intersected(screen.rect()));
        EXPECT_LE(error.lostStrokes, 0.005) << name;
        EXPECT_LT(error.smudged, 0.01) << name;
        EXPECT_LT(error.meanError, 14.0) << name;
    }
    // Small enough to mail often: a fraction of the lossless picture.
    const auto png = platform::ui::ImageEncoding::pngData(lossless);
    RecordProperty("jpeg_bytes", static_cast<int>(jpeg.size()));
    EXPECT_LT(jpeg.size(), png.size() / 2) << jpeg.size() << " bytes against " << png.size() << " lossless";
    EXPECT_LT(jpeg.size(), 250u * 1024u);
}

// The owner's capture is handed to the mail composer as a file that only the owner can read, in
// a folder only the owner can enter (not a shared temporary folder); the file stays for the
// composer that took it, and is gone at once when no composer came.
TEST_P(MonitorPictureTest, TheCaptureForTheMailIsPrivateAndRemoved) {
    ModelWithEngine m;
    HostedScreen hosted(GetParam(), MonitorAndPlaybackVC::kOperationNothing, m.model.get());
    auto& screen = *hosted.screen;
    for (const bool composerComes : {true, false}) {
        std::string attachment;
        bool privateWhenHandedOver = false;
        screen.setMailComposer([&](const std::string&, const std::string&, const std::string& path) {
            attachment = path;
            struct stat file {}, folder {}, captures {};
            const fs::path own = fs::path(path).parent_path();
            privateWhenHandedOver = ::stat(path.c_str(), &file) == 0 && (file.st_mode & 0777) == 0600 &&
                                    ::stat(own.c_str(), &folder) == 0 && (folder.st_mode & 0777) == 0700 &&
                                    folder.st_uid == ::geteuid() && ::stat(own.parent_path().c_str(), &captures) == 0 &&
                                    (captures.st_mode & 0777) == 0700 && captures.st_uid == ::geteuid();
            return composerComes;
        });
        screen.captureAndEmail();
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !attachment.empty(); }, 30.0));
        EXPECT_TRUE(privateWhenHandedOver) << attachment;
        EXPECT_NE(fs::path(attachment).parent_path().parent_path(), fs::temp_directory_path() / "tessivon-captures");
        EXPECT_EQ(fs::path(attachment).extension(), ".png");
        EXPECT_EQ(fs::exists(fs::path(attachment).parent_path()), composerComes);
    }
    screens::capture_hand_over::removeAll();
}

// The desktop's mail program is handed the capture and gives no word of when it has read it (it
// may read it only when the owner presses its Send): the file stays after the keep-a-copy
// question is answered and after the screen is gone, until the program ends.
TEST(MonitorCaptureHandOver, TheCaptureStaysForTheMailProgramUntilTheProgramEnds) {
    testsupport::ensureOffscreenApplication("test_screens");
    // A stand-in mail program on the path that writes down what it was given.
    const std::string bin = testsupport::makeTempDir("xdg-email");
    const std::string given = bin + "/given";
    std::ofstream(bin + "/xdg-email") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << given << ".part' && mv '"
                                      << given << ".part' '" << given << "'\n";
    fs::permissions(bin + "/xdg-email", fs::perms::owner_all);
    struct PathGuard {
        std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
        ~PathGuard() { ::setenv("PATH", old.c_str(), 1); }
    } path;
    ::setenv("PATH", (bin + ":" + path.old).c_str(), 1);

    std::string attachment;
    {
        ModelWithEngine m;
        HostedScreen hosted(platform::ui::Size{1024, 768}, MonitorAndPlaybackVC::kOperationNothing, m.model.get());
        hosted.screen->captureAndEmail();
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return fs::exists(given); }, 60.0));
        std::ifstream in(given);
        for (std::string line, previous; std::getline(in, line); previous = line)
            if (previous == "--attach")
                attachment = line;
        ASSERT_TRUE(fs::exists(attachment)) << "given: '" << attachment << "'";
        auto question = interface::DLAVAlertView::create("t", "m", nullptr, std::string("No"), {"Yes"});
        question->setTag(MonitorAndPlaybackVC::kTagCaptureQuestion);
        hosted.screen->alertViewClickedButtonAtIndex(*question, 0);
        EXPECT_TRUE(fs::exists(attachment)) << "after the keep-a-copy question is answered";
    }
    EXPECT_TRUE(fs::exists(attachment)) << "after the screen is gone";
    screens::capture_hand_over::removeAll();
    EXPECT_FALSE(fs::exists(fs::path(attachment).parent_path())) << "when the program ends";
}

INSTANTIATE_TEST_SUITE_P(Shapes, MonitorPictureTest,
                         ::testing::Values(platform::ui::Size{1024, 768}, platform::ui::Size{812, 375}),
                         [](const auto& info) { return shapeName(info.param); });

namespace {

// Mean of the largest channel difference (of 255) over a region given in the screen's points.
double regionDifference(const QImage& a, const QImage& b, const QRect& points) {
    const double scale = a.devicePixelRatio();
    const QRect rect(static_cast<int>(points.x() * scale), static_cast<int>(points.y() * scale),
                     static_cast<int>(points.width() * scale), static_cast<int>(points.height() * scale));
    double sum = 0;
    int pixels = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x, ++pixels) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return pixels ? sum / pixels : 0;
}

} // namespace

// Each alert mail carries a picture of the screen taken for it: the closing alert that follows
// the barking alert a moment later (well within the life of the screen's cached picture) shows
// the session's end, not the barking alert's screen.
TEST(MonitorAlertPictures, EachAlertMailCarriesThePictureOfItsOwnMoment) {
    using testpeer::SmtpTestPeer;
    testsupport::ensureOffscreenApplication("test_screens");
    platform::Clock::setManual(true);
    struct ClockGuard {
        ~ClockGuard() { platform::Clock::reset(); }
    } clock;
    SmtpTestPeer peer(SmtpTestPeer::Options::make(SmtpTestPeer::Mode::StartTLS, "owner", "pa55"));
    ASSERT_TRUE(peer.running()) << peer.log();
    testsupport::writeOwnersMailSettings("mail.tessivon.test");
    auto env = std::make_shared<emailtest::TestEnvironment>();
    env->caFile = testpeer::certificates().caFile;
    env->connectTo = {peer.connectToFrom("mail.tessivon.test", AdxEmailAlertManager::kStartTlsPort)};

    ModelWithEngine m;
    HostedScreen hosted(platform::ui::Size{1024, 768}, MonitorAndPlaybackVC::kOperationNothing, m.model.get());
    auto& screen = *hosted.screen;
    QLabel* duration = screen.views().recordingDurationLabel;
    duration->show();
    // The alerts of this test, asking the screen for their pictures as the program's alerts do.
    AdxEmailAlertManager alerts(env);
    alerts.setDelegate(AdxEmailAlertManager::sharedInstance().delegate());
    alerts.initiateEmailAlertMonitoring();
    ASSERT_TRUE(alerts.isEmailAlertMonitoringOn());
    const auto sentAndDone = [&](std::size_t mails) {
        return emailtest::pumpUntil(
            [&] { return peer.received().size() >= mails && !alerts.smtpSession() && !alerts.isEmailAlertInProgress(); }, 60);
    };

    duration->setText("00:01:07");
    alerts.sendSnapshotNow();
    platform::Clock::advance(0.5); // the screen shows the alert's status first
    ASSERT_TRUE(sentAndDone(1)) << peer.log();

    duration->setText("00:01:13");
    platform::Clock::advance(1.0);
    alerts.finaliseEmailAlertMonitoring();
    platform::Clock::advance(0.5); // the screen shows the alert's status first
    ASSERT_TRUE(sentAndDone(2)) << peer.log();
    const QImage end = platform::ui::UIViewCapture::renderView(screen).convertToFormat(QImage::Format_RGB32);

    const auto mails = peer.received();
    std::vector<QImage> pictures;
    std::vector<std::string> jpegs;
    for (const auto& mail : {mails[mails.size() - 2], mails.back()}) {
        ASSERT_EQ(mail.attachments.size(), 1u);
        jpegs.push_back(mail.attachments.begin()->second);
        const std::string& bytes = jpegs.back();
        pictures.push_back(QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "JPG")
                               .convertToFormat(QImage::Format_RGB32));
        ASSERT_EQ(pictures.back().size(), end.size());
    }
    fs::create_directories("screenshots");
    pictures[0].save("screenshots/alert-picture-barking.png");
    pictures[1].save("screenshots/alert-picture-closing.png");
    EXPECT_TRUE(jpegs[0] != jpegs[1]) << "the closing alert carries the barking alert's picture";
    // The duration counter reads as at the end: the closing picture is nearer the end's screen
    // there than the barking picture is.
    const QRect region = duration->geometry().intersected(screen.rect());
    const double barkingFromEnd = regionDifference(pictures[0], end, region);
    const double closingFromEnd = regionDifference(pictures[1], end, region);
    EXPECT_LT(closingFromEnd, barkingFromEnd);
}
