/*
 * Answers geometry questions from the current screen description, reading it afresh on each call,
 * so a rotation shows in the next answer. Keyboard heights are the exception: they start as fixed
 * defaults for a pad or phone and are replaced as the keyboard shows in each orientation, until
 * both have been measured. The origin and frame helpers map a widget into its window through Qt.
 * The rest is diagnostic: a bounded log, a recursive widget dump and an abort flag shared by the
 * whole process.
 */
#include "interface/SCO_Globals.h"

#include "interface/QtGeometry.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/KeyboardNotifications.h"
#include "platform/ui/Screen.h"

#include <QWidget>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/xattr.h>

namespace interface {
namespace {

using platform::ui::Screen;

// Once set it stays set for the rest of the run, since abortInProgress stores nothing but true.
std::atomic<bool> gAbort{false};
constexpr size_t kVerboseLogCapacity = 100;

bool isPortrait(int o) {
    return o == platform::ui::kOrientationPortrait || o == platform::ui::kOrientationPortraitUpsideDown;
}
bool isLandscape(int o) {
    return o == platform::ui::kOrientationLandscapeLeft || o == platform::ui::kOrientationLandscapeRight;
}

} // namespace

SCO_Globals& SCO_Globals::sharedInstance() {
    // Never deleted, so it stays usable while other static objects are torn down at exit.
    static auto* instance = new SCO_Globals; // made once, kept for the whole run
    return *instance;
}

SCO_Globals::SCO_Globals() {
    bool pad = Screen::current().idiom == platform::ui::Idiom::Pad;
    // Defaults that keyboardHeight() answers with until keyboardDidShow has measured the real
    // height for that orientation.
    keyboardPortraitHeight = pad ? 314.0 : 216.0;
    keyboardLandscapeHeight = pad ? 402.0 : 162.0;
    keyboardObserver_ = platform::ObserverToken(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(platform::ui::kKeyboardDidShowNotification), [this](const platform::Notification& n) {
            // The heights are plain members without a lock, so a notification that arrives on
            // another thread is dropped.
            if (platform::dispatch::isMainThread())
                keyboardDidShow(n);
        }));
}

double SCO_Globals::keyboardHeight() const {
    int o = Screen::current().statusBarOrientation;
    if (isPortrait(o))
        return keyboardPortraitHeight;
    if (isLandscape(o))
        return keyboardLandscapeHeight;
    return std::max(keyboardPortraitHeight, keyboardLandscapeHeight);
}

void SCO_Globals::keyboardDidShow(const platform::Notification& notification) {
    const auto* change = notification.objectAs<platform::ui::KeyboardFrameChange>();
    if (!change)
        return;
    // The height is filed under the orientation at the moment of showing; an unknown orientation
    // records nothing.
    int o = Screen::current().statusBarOrientation;
    if (isPortrait(o)) {
        keyboardPortraitHeight = change->beginFrame.height;
        havePortraitKeyboardHeight = true;
    } else if (isLandscape(o)) {
        keyboardLandscapeHeight = change->beginFrame.height;
        haveLandscapeKeyboardHeight = true;
    }
    // Both heights are known, so the observer is dropped and later keyboard changes no longer
    // alter them.
    if (havePortraitKeyboardHeight && haveLandscapeKeyboardHeight)
        keyboardObserver_.reset();
}

platform::ui::Rect SCO_Globals::getScreenFrameForCurrentOrientation() const {
    return getScreenFrameForOrientation(Screen::current().statusBarOrientation);
}

platform::ui::Rect SCO_Globals::getScreenFrameForOrientation(int orientation) const {
    auto screen = Screen::current();
    platform::ui::Rect r{0, 0, screen.bounds.width, screen.bounds.height};
    // An orientation that is not landscape counts as portrait. Bounds of 768 by 1024 asked for in
    // landscape become 1024 by 768, and 1024 by 748 while the status bar shows.
    if ((isLandscape(orientation) && r.height > r.width) || (!isLandscape(orientation) && r.width > r.height))
        std::swap(r.width, r.height);
    if (!screen.statusBarHidden)
        r.height -= 20;
    return r;
}

double SCO_Globals::getHeightOfStatusBar() const {
    auto bar = Screen::current().statusBarFrame;
    // The bar's thickness is its shorter side, whichever way its frame is turned; a result above
    // 100 cannot be a thickness and is replaced by 20.
    double h = std::min(bar.width, bar.height);
    return h > 100 ? 20.0 : h;
}

platform::ui::Point SCO_Globals::getOriginInWindowForView(const QWidget* view) const {
    if (!view)
        return {};
    QPoint p = view->mapTo(view->window(), QPoint(0, 0));
    return {static_cast<double>(p.x()), static_cast<double>(p.y())};
}

platform::ui::Point SCO_Globals::getOriginInWindowForModalView(const QWidget* view) const {
    if (!view || Screen::current().idiom == platform::ui::Idiom::Pad)
        return getOriginInWindowForView(view);
    // On a phone, in the window's top-most view.
    QWidget* window = view->window();
    QWidget* top = nullptr;
    // Qt keeps child widgets in stacking order, so the last visible one found is the top-most.
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            top = child;
    // mapTo needs an ancestor of the view. A view outside the top-most child, or that child
    // itself, is answered in window coordinates.
    if (!top || !top->isAncestorOf(view))
        return getOriginInWindowForView(view);
    QPoint p = view->mapTo(top, QPoint(0, 0));
    return {static_cast<double>(p.x()), static_cast<double>(p.y())};
}

platform::ui::Rect SCO_Globals::getFrameInWindowForView(const QWidget* view) const {
    if (!view)
        return {};
    auto o = getOriginInWindowForView(view);
    return {o.x, o.y, static_cast<double>(view->width()), static_cast<double>(view->height())};
}

bool SCO_Globals::addSkipBackupAttributeToItemAtURL(const std::string& path) const {
    std::string name = std::filesystem::path(path).filename().string();
    std::error_code ec;
    // The error_code overload keeps a file system error from throwing; such an error also ends
    // here as a missing item.
    if (!std::filesystem::exists(path, ec)) {
        ADX_LOG("Error excluding %s from backup %s", name.c_str(), "(no such item)");
        return false;
    }
    static const char value[] = "false";
    // The length leaves out the terminating NUL, and flags of 0 create the attribute or replace
    // one already there.
    if (setxattr(path.c_str(), "user.xdg.robots.backup", value, sizeof value - 1, 0) != 0) {
        ADX_LOG("Error excluding %s from backup %s", name.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void SCO_Globals::addToVerboseLog(const std::string& entry) {
    if (verboseLog_.capacity() < kVerboseLogCapacity)
        verboseLog_.reserve(kVerboseLogCapacity);
    // The oldest entry makes room before the new one goes in, so the 101st entry pushes out the
    // first and the size stays at 100 at most.
    if (verboseLog_.size() >= kVerboseLogCapacity)
        verboseLog_.erase(verboseLog_.begin());
    verboseLog_.push_back(entry);
}

std::string SCO_Globals::enterLogEntry(const std::string& text) {
    return "Enter: " + text;
}

std::string SCO_Globals::exitLogEntry(const std::string& text) {
    return "Exit: " + text;
}

void SCO_Globals::enumerateObject(const QObject* object) const {
    if (!object)
        return;
    // The class name is logged for any object, but the dump that follows covers widgets only.
    ADX_LOG("Class Name: %s", object->metaObject()->className());
    enumerateHierachy(object, "");
}

void SCO_Globals::enumerateHierachy(const QObject* object, const std::string& indent) const {
    auto* view = qobject_cast<const QWidget*>(object);
    if (!view)
        return;
    // Each level passes its own indent down, so children stand two spaces further in than their
    // parent.
    std::string deeper = indent + "  ";
    platform::ui::Rect f = fromQRect(view->geometry());
    ADX_LOG("%s<%s: %s %s>", deeper.c_str(), view->metaObject()->className(),
            textTag(view->property("tag").toLongLong()).c_str(), textFrame(f).c_str());
    for (QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        enumerateHierachy(child, deeper);
}

std::string SCO_Globals::textFrame(const platform::ui::Rect& frame) {
    char buf[96];
    // The casts cut fractions off towards zero, so a width of 10.9 is shown as 10.
    std::snprintf(buf, sizeof buf, "frame = (%d %d; %d %d);", static_cast<int>(frame.x), static_cast<int>(frame.y),
                  static_cast<int>(frame.width), static_cast<int>(frame.height));
    return buf;
}

std::string SCO_Globals::textTag(long tag) {
    if (tag == 0)
        return "";
    return "tag = " + std::to_string(tag) + ";";
}

bool SCO_Globals::abortInProgress(int request) {
    if (gAbort.load())
        return true;
    if (request == 1)
        gAbort.store(true);
    return false;
}

} // namespace interface
