/*
 * Turns the size of one followed window into the description of the screen that layouts read. A
 * resize reaches the event filter, which stores a fresh description and then announces the
 * transition to the view controllers. The description and the chosen profile are shared between
 * threads under one mutex, and readers get copies. That mutex is not recursive, so code holding it
 * must not call the accessors here.
 */
#include "platform/ui/Screen.h"

#include "platform/Log.h"
#include "platform/ui/ViewController.h"

#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <mutex>

namespace platform::ui {
namespace {

// Guards gCurrent and gProfile; gFollowed is outside it and belongs to the main thread.
std::mutex gMutex;
ScreenDescription gCurrent;
Profile gProfile = Profile::Automatic;
QPointer<QWidget> gFollowed;

// Keeps the description in step with the followed window. Its filter runs before the
// window's own resize handling, so screens that recompute their layout on a resize already
// see the new screen.
class WindowFollower : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == gFollowed.data()) {
            // The first size a window takes is its layout, not a change of it.
            bool change = static_cast<QResizeEvent*>(event)->oldSize().isValid();
            // Stored before the transition is announced, so whoever handles it reads the new
            // description.
            update(gFollowed);
            if (change)
                transition(gFollowed);
        }
        // False lets the window go on to handle the resize itself.
        return false;
    }

    static void update(QWidget* w) {
        Size size{static_cast<double>(w->width()), static_cast<double>(w->height())};
        Screen::setCurrent(Screen::describeWindow(size, w->devicePixelRatioF()));
    }

    static void transition(QWidget* w) {
        ViewController::windowWillTransition(w, {static_cast<double>(w->width()), static_cast<double>(w->height())});
    }
};

} // namespace

ScreenDescription Screen::current() {
    std::lock_guard lock(gMutex);
    return gCurrent;
}

void Screen::setCurrent(const ScreenDescription& description) {
    std::lock_guard lock(gMutex);
    gCurrent = description;
}

Profile Screen::profile() {
    std::lock_guard lock(gMutex);
    return gProfile;
}

void Screen::setProfile(Profile profile) {
    ScreenDescription d;
    {
        // The lock ends with this block: describeWindow calls profile(), which takes the same
        // mutex. The stored bounds are then judged again, so 1024 x 768 turns from a pad into a
        // phone when Phone is chosen.
        std::lock_guard lock(gMutex);
        gProfile = profile;
        d = gCurrent;
    }
    setCurrent(describeWindow(d.bounds, d.scale));
}

std::optional<Profile> Screen::profileFromOption(const std::string& option) {
    if (option == "pad")
        return Profile::Pad;
    if (option == "phone")
        return Profile::Phone;
    if (option == "auto")
        return Profile::Automatic;
    return std::nullopt;
}

Idiom Screen::idiomFor(Size size, Profile profile) {
    switch (profile) {
    case Profile::Pad:
        return Idiom::Pad;
    case Profile::Phone:
        return Idiom::Phone;
    case Profile::Automatic:
        break;
    }
    // The shorter side decides, whatever the orientation: 1024 x 768 is a pad, 960 x 540 a phone,
    // and exactly 600 counts as a pad.
    return std::min(size.width, size.height) >= kPadMinimumShortSide ? Idiom::Pad : Idiom::Phone;
}

ScreenDescription Screen::describeWindow(Size size, double scale) {
    // A square window counts as landscape.
    bool landscape = size.width >= size.height;
    double longSide = std::max(size.width, size.height);
    double shortSide = std::min(size.width, size.height);
    if (longSide < kMinimumLongSide || shortSide < kMinimumShortSide) {
        ADX_LOG("Window of %.0f x %.0f is smaller than the layout allows; laid out at its minimum size", size.width,
                size.height);
        // Each side is raised on its own: 400 x 300 becomes 480 x 320, while 1000 x 300 keeps its
        // length and becomes 1000 x 320.
        longSide = std::max(longSide, kMinimumLongSide);
        shortSide = std::max(shortSide, kMinimumShortSide);
    }
    ScreenDescription d;
    d.bounds = landscape ? Size{longSide, shortSide} : Size{shortSide, longSide};
    d.idiom = idiomFor(d.bounds, profile());
    d.statusBarOrientation = landscape ? kOrientationLandscapeLeft : kOrientationPortrait;
    d.scale = scale > 0.0 ? scale : 1.0;
    return d;
}

void Screen::followWindow(QWidget* window) {
    static auto* follower = new WindowFollower; // lives as long as the process, like the screen
    if (gFollowed)
        gFollowed->removeEventFilter(follower);
    // Null stops the following and leaves the last description in force.
    gFollowed = window;
    if (!window)
        return;
    window->installEventFilter(follower);
    // Describes the window at once instead of waiting for a resize, and announces no transition.
    WindowFollower::update(window);
}

QWidget* Screen::followedWindow() {
    return gFollowed.data();
}

} // namespace platform::ui
