// The feedback line, the picture of the screen handed to the reporters and the finalisation,
// the owner's capture with its mail and saved copy, and the location indicator.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/Common.h"
#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "platform/Dispatch.h"
#include "platform/FolderFiles.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/ImageEncoding.h"
#include "platform/ui/UIViewCapture.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/graphs/AdxReplicateMonitorView.h"
#include "screens/graphs/AdxReplicateSummaryView.h"
#include "screens/monitor/CaptureHandOver.h"
#include "screens/monitor/MonitorArtwork.h"
#include "screens/monitor/MonitorLayoutRules.h"
#include "session/AdxLocationMonitoringManager.h"
#include "session/AdxLocationMonitoringObject.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/AudioModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProcess>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStandardPaths>
#include <QTimeZone>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace screens {

namespace ml = monitor_layout;

namespace {

std::string loc(const std::string& key, const std::string& table = "Localizable") {
    return platform::localizedString(key, table);
}

// The desktop's mail composer: xdg-email with the subject, body and attachment.
bool composeWithDesktop(const std::string& subject, const std::string& body, const std::string& attachment) {
    const QString program = QStandardPaths::findExecutable("xdg-email");
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, {"--subject", QString::fromStdString(subject), "--body",
                                             QString::fromStdString(body), "--attach", QString::fromStdString(attachment)});
}

// The camera shutter of the desktop's sound theme, where a player for it is installed.
void playShutterSound() {
    const QString player = QStandardPaths::findExecutable("canberra-gtk-play");
    if (!player.isEmpty())
        QProcess::startDetached(player, {"-i", "camera-shutter"});
}

// Moves `view` to just above `below` among their siblings (a parent lists its children from
// the bottom of the stack to the top), leaving every other sibling where it stands.
void stackDirectlyAbove(QWidget* view, QWidget* below) {
    const QObjectList& siblings = below->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(below) + 1; i < siblings.size(); ++i) {
        auto* next = qobject_cast<QWidget*>(siblings[i]);
        if (next == view)
            return;
        if (next) {
            view->stackUnder(next);
            return;
        }
    }
    view->raise();
}

} // namespace

// ---- feedback line --------------------------------------------------------------------------

void MonitorAndPlaybackVC::redrawFeedbackLine() {
    if (!v_.feedbackField)
        return;
    v_.feedbackField->setStyleSheet(feedback_.isError() ? "color: red;" : "color: black;");
    fitFeedbackText();
}

// The line's text in its font shrunk to fit the line's width (down to 0.6 of its size), and
// ending in an ellipsis when even that is too wide: the buttons beside it take the rest.
void MonitorAndPlaybackVC::fitFeedbackText() {
    if (!v_.feedbackField)
        return;
    auto* line = v_.feedbackField;
    const QString text = QString::fromStdString(feedback_.text());
    const QFont fullFont = platform::ui::Fonts::font(metrics().mon_feedbackLabelFont);
    const auto scaled = [&fullFont](double scale) {
        return scale < 1.0 ? platform::ui::Fonts::withPointSize(
                                 fullFont, std::floor(platform::ui::Fonts::pointSize(fullFont) * scale))
                           : fullFont;
    };
    const QFontMetricsF full(fullFont);
    const auto fitsInTwoLines = [&](double scale) {
        const QFontMetrics fm(scaled(scale));
        const QRect set = fm.boundingRect(QRect(0, 0, line->width(), 100000), Qt::TextWordWrap, text);
        return set.width() <= line->width() && set.height() <= std::min(line->height(), 2 * fm.lineSpacing());
    };
    const auto fit = screens::fitFeedbackText(full.horizontalAdvance(text), full.lineSpacing(), line->width(), line->height(),
                                     fitsInTwoLines);
    const QFont font = scaled(fit.scale);
    line->setFont(font);
    line->setWordWrap(fit.twoLines);
    line->setText(fit.twoLines ? text : QFontMetrics(font).elidedText(text, Qt::ElideRight, line->width()));
}

void MonitorAndPlaybackVC::infoTextUpdate(const std::string& text) {
    ADX_ASSERT_MAIN_THREAD();
    if (feedback_.update(text))
        redrawFeedbackLine();
}

void MonitorAndPlaybackVC::infoTextShowError(const std::optional<std::string>& text) {
    if (!platform::dispatch::isMainThread()) {
        onMain([this, text] { infoTextShowError(text); });
        return;
    }
    feedback_.showError(text, platform::Date::now());
    redrawFeedbackLine();
}

void MonitorAndPlaybackVC::infoTextShowError(const std::string& text) {
    infoTextShowError(std::optional<std::string>(text));
}

void MonitorAndPlaybackVC::infoiCloudUpdatePosted(const std::string& code) {
    ADX_ASSERT_MAIN_THREAD();
    const auto report = iCloudReportText(code);
    if (report.kind == ReportText::Kind::None)
        return;
    if (report.kind == ReportText::Kind::Unknown) {
        ADX_FAIL("%s", "Logic Error");
        return;
    }
    iCloudRemoteMonitoringPostStatus_ = frame::Common::getShortTimeString() + " - " + loc(report.key, report.table);
    showEmailAlertAndIcloudRemoteMonitoringStatus();
}

void MonitorAndPlaybackVC::infoEmailSent(const std::string& code) {
    ADX_ASSERT_MAIN_THREAD();
    const auto report = emailReportText(code);
    if (report.kind == ReportText::Kind::None)
        return;
    if (report.kind == ReportText::Kind::Unknown) {
        ADX_FAIL("%s", "Logic Error");
        return;
    }
    eMailAlertSendStatus_ = frame::Common::getShortTimeString() + " - " + loc(report.key, report.table);
    showEmailAlertAndIcloudRemoteMonitoringStatus();
}

void MonitorAndPlaybackVC::showEmailAlertAndIcloudRemoteMonitoringStatus() {
    ADX_ASSERT_MAIN_THREAD();
    if (feedback_.isError())
        return;
    const auto joined = joinedManagerReports(iCloudRemoteMonitoringPostStatus_, eMailAlertSendStatus_);
    if (!joined) {
        ADX_FAIL("%s", "Logic Error");
        feedback_.clear();
    } else {
        feedback_.update(*joined);
    }
    redrawFeedbackLine();
}

// ---- picture of the screen ------------------------------------------------------------------

QImage MonitorAndPlaybackVC::getScreenSnapshotImage() {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", "Require the Main Thread for this operation.");
    return snapshot_.picture([this] { return renderScreenSnapshot(); });
}

QImage MonitorAndPlaybackVC::freshScreenSnapshotImage() {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", "Require the Main Thread for this operation.");
    return snapshot_.freshPicture([this] { return renderScreenSnapshot(); });
}

QImage MonitorAndPlaybackVC::renderScreenSnapshot() {
    if (!isBackground_ || !v_.monitorOverlayView)
        return platform::ui::UIViewCapture::renderView(*this);
    // In the background the graphs present nothing: their replicas are drawn from the same
    // arrays for the picture and hidden again.
    v_.monitorOverlayView->setFromLiveGraph(*v_.glViewMonitor);
    v_.summaryOverlayView->setHistoryArray(model().historySummaryArray());
    v_.summaryOverlayView->setCapacity(v_.glViewSummary->historyArrayCapacity());
    // Each replica stands in for its graph only: directly above it, under whatever the
    // window lays over the graph (times, session start, markers, position and location
    // indicators, the badge), so that the picture shows them as the window does.
    stackDirectlyAbove(v_.monitorOverlayView, v_.glViewMonitor);
    stackDirectlyAbove(v_.summaryOverlayView, v_.glViewSummary);
    v_.monitorOverlayView->show();
    v_.summaryOverlayView->show();
    QImage image = platform::ui::UIViewCapture::renderView(*this);
    v_.monitorOverlayView->hide();
    v_.summaryOverlayView->hide();
    v_.summaryOverlayView->setHistoryArray({});
    return image;
}

std::optional<std::string> MonitorAndPlaybackVC::getScreenSnapshot() {
    const QImage image = getScreenSnapshotImage();
    const auto bytes = platform::ui::ImageEncoding::jpegData(image, 0.9);
    if (bytes.empty())
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// ---- the owner's capture --------------------------------------------------------------------

void MonitorAndPlaybackVC::captureAndEmail() {
    capturedWindowImage_ = platform::ui::UIViewCapture::renderView(*this);
    playShutterSound();
    flashScreen();
    const std::string name = "Tessivon";
    const std::string device = QSysInfo::machineHostName().toStdString();
    std::string attachment, subject;
    if (audioState_ >= 3 && audioState_ <= 5) {
        attachment = device + " - " + loc("EMAIL_SCREEN_CAPTURE_REVIEW_FILENAME_SUFFIX") + ".png";
        subject = name + ": " + loc("EMAIL_SCREEN_CAPTURE_REVIEW_SUBJECT");
    } else if (audioState_ == 1 || audioState_ == 2) {
        attachment = device + " - " + loc("EMAIL_SCREEN_CAPTURE_MONITORING_FILENAME_SUFFIX") + ".png";
        subject = name + ": " + loc("EMAIL_SCREEN_CAPTURE_MONITORING_SUBJECT");
    } else {
        attachment = device + ".png";
        subject = name + ": " + loc("EMAIL_SCREEN_CAPTURE_DEFAULT_SUBJECT");
    }
    // xdg-email carries plain text: the greeting and the signature on their own lines.
    const std::string body = loc("EMAIL_SCREEN_CAPTURE_GREETING") + "\n\n\n\n" + loc("EMAIL_SCREEN_CAPTURE_SENT_FROM") + " " +
                             name + " " + loc("TESSIVON_EMAIL_SCREEN_CAPTURE_BODY_SUFFIX");
    // The attachment needs a file, under the name the mail shows; it is the owner's screen, so
    // it is written where only the owner can read it. A capture the mail program was given
    // stays until the program ends (it may read it only when the owner sends); one it never
    // got goes at once.
    removeCaptureAttachment();
    const std::optional<std::string> written = writeCaptureAttachment(attachment);
    const std::string path = written.value_or(std::string());
    platform::dispatch::afterMain(0.1, [this, alive = std::weak_ptr<int>(alive_), subject, body, path] {
        if (!alive.lock())
            return;
        const auto composer = mailComposer_ ? mailComposer_ : MailComposer(composeWithDesktop);
        const bool shown = !path.empty() && composer(subject, body, path);
        if (shown && path == captureAttachmentPath_) {
            capture_hand_over::keepUntilTheProgramEnds(std::filesystem::path(path).parent_path().string());
            captureAttachmentPath_.clear();
        } else if (!shown) {
            removeCaptureAttachment();
        }
        afterMailComposer(shown);
    });
}

// The owner's private folder for captures on their way to the mail composer: in the user's
// runtime folder (a fresh one owned by the user when the session has none), owner-only.
std::optional<std::string> MonitorAndPlaybackVC::captureFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        ADX_LOG("No private runtime folder for the capture");
        return std::nullopt;
    }
    const std::string folder = (std::filesystem::path(runtime.toStdString()) / "tessivon-captures").string();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ADX_LOG("The capture folder %s cannot be made: %s", folder.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    // One found there must be the owner's own folder, and is closed to anyone else.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)) {
        ADX_LOG("The capture folder %s is not the owner's private folder", folder.c_str());
        return std::nullopt;
    }
    return folder;
}

// Each capture has a folder of its own in the private folder, so that two windows or two
// instances of the program never take each other's file; folders left by a program that was
// killed before it removed them go at the next capture, once any mail program has long had them
// (those this program still keeps for its mail program stay).
std::optional<std::string> MonitorAndPlaybackVC::writeCaptureAttachment(const std::string& fileName) {
    const auto folder = captureFolder();
    if (!folder)
        return std::nullopt;
    std::error_code ec;
    const auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code old;
        if (it->is_directory(old) && it->last_write_time(old) < stale && !old &&
            !capture_hand_over::isKept(it->path().string()))
            std::filesystem::remove_all(it->path(), old);
    }
    std::string own = (std::filesystem::path(*folder) / "capture-XXXXXX").string();
    if (!::mkdtemp(own.data())) {
        ADX_LOG("No folder for the capture in %s: %s", folder->c_str(), std::strerror(errno));
        return std::nullopt;
    }
    const std::string path = (std::filesystem::path(own) / fileName).string();
    captureAttachmentPath_ = path;
    const auto png = platform::ui::ImageEncoding::pngData(capturedWindowImage_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && !png.empty();
    for (std::size_t done = 0; ok && done < png.size();) {
        const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ADX_LOG("The capture could not be written to %s", path.c_str());
        removeCaptureAttachment();
        return std::nullopt;
    }
    return path;
}

void MonitorAndPlaybackVC::removeCaptureAttachment() {
    if (captureAttachmentPath_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(captureAttachmentPath_).parent_path(), ec);
    if (ec)
        ADX_LOG("The capture %s could not be removed: %s", captureAttachmentPath_.c_str(), ec.message().c_str());
    captureAttachmentPath_.clear();
}

void MonitorAndPlaybackVC::afterMailComposer(bool composerShown) {
    if (composerShown) {
        ADX_LOG("The capture was handed to the desktop's mail composer.");
    } else {
        // The design says nothing here; the owner is told and can still keep the capture.
        ADX_LOG("Mail failed:  An error occurred when trying to compose this email");
        infoTextShowError(loc("EMAIL_SCREEN_CAPTURE_MAIL_UNAVAILABLE"));
    }
    auto alert = interface::DLAVAlertView::create(loc("EMAIL_SCREEN_CAPTURE_SAVE_TITLE"), loc("EMAIL_SCREEN_CAPTURE_SAVE_COPY"),
                                                  this, loc("NO_BUTTON_TITLE"), {loc("YES_BUTTON_TITLE")});
    alert->setTag(kTagCaptureQuestion);
    alert->show();
}

void MonitorAndPlaybackVC::flashScreen() {
    auto* flash = new QWidget(this);
    flash->setAttribute(Qt::WA_StyledBackground, true);
    flash->setStyleSheet("background: white;");
    flash->setGeometry(rect());
    auto* effect = new QGraphicsOpacityEffect(flash);
    flash->setGraphicsEffect(effect);
    flash->show();
    flash->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", flash);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(300);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->start();
    QPointer<QWidget> guard = flash;
    platform::dispatch::afterMain(0.5, [guard] {
        if (guard)
            guard->deleteLater();
    });
}

bool MonitorAndPlaybackVC::saveCaptureImage(const QImage& image, const std::string& folder, const std::string& name,
                                            std::string* why) {
    const auto png = platform::ui::ImageEncoding::pngData(image);
    if (png.empty()) {
        if (why)
            *why = "the picture could not be encoded";
        return false;
    }
    const auto into = platform::openHeldFolder(folder, true, why);
    if (into)
        platform::beforeAct("screen capture");
    return into && platform::writeWholeFile(*into, name, std::string(png.begin(), png.end()), 0644, false, why);
}

void MonitorAndPlaybackVC::saveCaptureScreenToDocuments() {
    ADX_LOG("Enter");
    auto* hub = frame::AppDelegateHub::shared();
    const std::string folder = hub ? hub->appDirDocuments() : QDir::homePath().toStdString();
    const std::string name = frame::Common::getDateString(std::nullopt, "yyyyMMdd'-'HHmmss.SSS'.png'");
    // The encoding and the disk's waits are a worker's, on a copy of the picture: the window
    // goes on meanwhile. A failure is said on the main thread.
    const QImage image = capturedWindowImage_; // shared, and read only, by the worker
    QPointer<MonitorAndPlaybackVC> self(this);
    platform::dispatch::async(platform::dispatch::Queue::global(platform::dispatch::Priority::Default),
                              [image, folder, name, self] {
                                  std::string why;
                                  if (saveCaptureImage(image, folder, name, &why))
                                      return;
                                  ADX_LOG("The capture was not saved: %s", why.c_str());
                                  platform::dispatch::asyncMain([self, folder] {
                                      if (self)
                                          self->infoTextShowError(loc("EMAIL_SCREEN_CAPTURE_SAVE_FAILED") + " " +
                                                                  folder);
                                  });
                              });
    ADX_LOG("Exit");
}

// ---- location indicator ---------------------------------------------------------------------

void MonitorAndPlaybackVC::showLocationMonitoringIndicatorInView(QWidget* view) {
    const int h = view->height();
    if (!v_.locationMonitoringIndicatorView) {
        auto& m = metrics();
        v_.locationMonitoringIndicatorView = new QWidget(this);
        v_.locationMonitoringIndicatorView->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        v_.locationMonitoringIndicatorView->resize(h, h);
        v_.locationMonitoringDistanceMovedImageView = new QLabel(v_.locationMonitoringIndicatorView);
        v_.locationMonitoringDistanceMovedImageView->setScaledContents(true);
        v_.locationMonitoringDistanceMovedImageView->setPixmap(QPixmap::fromImage(MonitorArtwork::image("MovementCircle.png")));
        const double offsetHours = QDateTime::currentDateTime().offsetFromUtc() / 3600.0;
        v_.locationGlobeView = new QLabel(v_.locationMonitoringIndicatorView);
        v_.locationGlobeView->setScaledContents(true);
        v_.locationGlobeView->setPixmap(QPixmap::fromImage(MonitorArtwork::image(ml::globeImageName(offsetHours))));
        const int globe = h / 5;
        v_.locationGlobeView->setGeometry((h - globe) / 2, (h - globe) / 2, globe, globe);
        v_.locationDistanceMovedLabel = new QLabel(v_.locationMonitoringIndicatorView);
        v_.locationDistanceMovedLabel->setFont(platform::ui::Fonts::font(m.mon_distanceMovedFont));
        v_.locationDistanceMovedLabel->setStyleSheet("color: white; background: transparent;");
        v_.locationDistanceMovedLabel->setAlignment(Qt::AlignCenter);
        const int lw = static_cast<int>(m.mon_distanceMovedFrame.width);
        v_.locationDistanceMovedLabel->setGeometry((h - lw) / 2, v_.locationGlobeView->geometry().bottom() + 5, lw,
                                                   static_cast<int>(m.mon_distanceMovedFrame.height));
    }
    auto* indicator = v_.locationMonitoringIndicatorView;
    const int side = indicator->width();
    const int circle = side / 6;
    v_.locationMonitoringDistanceMovedImageView->setGeometry((side - circle) / 2, (side - circle) / 2, circle, circle);
    indicator->move(view->x() + view->width() / 2 - side / 2, view->y() + h / 5 + 5 - side / 2);
    indicator->show();
    indicator->raise();
    locationMonitoringLastContainerView_ = view;
}

void MonitorAndPlaybackVC::receivedLocationUpdate(const session::AdxLocationMonitoringObject& update, bool onLiveGraph) {
    QWidget* view = onLiveGraph ? static_cast<QWidget*>(v_.glViewMonitor) : static_cast<QWidget*>(v_.glViewSummary);
    showLocationMonitoringIndicatorInView(view);
    const double distance = update.maxDistanceMoved;
    ADX_LOG("Max Distance Moved: %f", distance);
    auto* indicator = v_.locationMonitoringIndicatorView;
    const double centreY = indicator->y() + indicator->height() / 2.0;
    // Measured on the view the indicator sits on (in replay the summary graph).
    const double size = ml::movementCircleSize(distance, view->y(), view->height(), centreY);
    const int side = indicator->width();
    const int s = static_cast<int>(std::lround(size));
    v_.locationMonitoringDistanceMovedImageView->setGeometry((side - s) / 2, (side - s) / 2, s, s);
    v_.locationDistanceMovedLabel->setText(QString::fromStdString(ml::distanceText(distance)));
}

void MonitorAndPlaybackVC::checkForLocationMonitoringInfo() {
    const auto objects = model().statusObjectManager().filterArrayFor(3);
    if (objects.empty())
        return;
    std::vector<session::LocationFix> fixes;
    for (const auto& object : objects) {
        const auto& values = object.valueObjects;
        if (values.size() < 5)
            continue;
        session::LocationFix fix;
        fix.latitude = values[0].toDouble();
        fix.longitude = values[1].toDouble();
        fix.altitude = values[2].toDouble();
        fix.horizontalAccuracy = values[3].toDouble();
        fix.verticalAccuracy = values[4].toDouble();
        fix.timestamp = object.dateTimestamp.value_or(platform::Date::now());
        fixes.push_back(fix);
    }
    if (fixes.empty())
        return;
    const auto summary = session::AdxLocationMonitoringManager::sharedInstance().analyseLocationArray(fixes);
    const auto it = summary.find(session::AdxLocationMonitoringManager::kMaxDistanceMovedKey);
    session::AdxLocationMonitoringObject update;
    update.location = fixes.front();
    update.maxDistanceMoved = it != summary.end() ? it->second : 0.0;
    receivedLocationUpdate(update, false);
}

} // namespace screens
