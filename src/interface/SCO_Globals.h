#pragma once
// Geometry answers for the kit (screen frames by orientation, the status bar, origins of views
// in their window), the keyboard heights measured when the on-screen keyboard shows, and a few
// diagnostic aids (a verbose log ring, a view-hierarchy dump, a process-wide abort flag). One
// instance per process; its answers read the current screen description. Main thread, except
// abortInProgress (any thread).

#include "platform/NotificationCenter.h"
#include "platform/ui/Geometry.h"

#include <string>
#include <vector>

class QObject;
class QWidget;

namespace interface {

class SCO_Globals {
public:
    static SCO_Globals& sharedInstance();
    SCO_Globals();

    // Portrait or upside down: the portrait height; landscape: the landscape height; an
    // unknown orientation: the larger.
    double keyboardHeight() const;
    void keyboardDidShow(const platform::Notification& notification);

    platform::ui::Rect getScreenFrameForCurrentOrientation() const;
    // The screen's bounds with the longer side as width in landscape and as height otherwise,
    // less 20 points of height while a status bar shows.
    platform::ui::Rect getScreenFrameForOrientation(int orientation) const;
    double getHeightOfStatusBar() const;
    platform::ui::Point getOriginInWindowForView(const QWidget* view) const;
    platform::ui::Point getOriginInWindowForModalView(const QWidget* view) const;
    platform::ui::Rect getFrameInWindowForView(const QWidget* view) const;

    // Marks a file as one a backup need not keep (the desktop's extended attribute for it).
    bool addSkipBackupAttributeToItemAtURL(const std::string& path) const;

    void addToVerboseLog(const std::string& entry);
    const std::vector<std::string>& verboseLog() const { return verboseLog_; }
    static std::string enterLogEntry(const std::string& text);
    static std::string exitLogEntry(const std::string& text);
    void enumerateObject(const QObject* object) const;
    void enumerateHierachy(const QObject* object, const std::string& indent) const;
    static std::string textFrame(const platform::ui::Rect& frame);
    static std::string textTag(long tag);

    // True when the abort flag is set; a request of 1 sets it (answering false).
    static bool abortInProgress(int request);

    bool havePortraitKeyboardHeight = false;
    bool haveLandscapeKeyboardHeight = false;
    double keyboardPortraitHeight = 0;
    double keyboardLandscapeHeight = 0;

private:
    std::vector<std::string> verboseLog_;
    platform::ObserverToken keyboardObserver_;
};

} // namespace interface
