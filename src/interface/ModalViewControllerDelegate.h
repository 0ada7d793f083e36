#pragma once
// How a presented or pushed screen tells the screen that opened it that it is done. The
// opener makes itself the delegate, dismisses (or pops) the screen when it reports, and
// decides from the reporting screen and the information object what happens next. The
// delegate is held weakly. Main thread.

#include "platform/ui/Geometry.h"
#include "platform/ui/WeakTarget.h"

#include <any>
#include <string>

class QObject;

namespace interface {

class ModalViewControllerDelegate : public virtual platform::ui::WeakTarget {
public:
    ~ModalViewControllerDelegate() override = default;

    // `sender` is the finished screen (or nullptr); `informationObject` says what happened
    // (a completion text such as "START MONITORING", a chosen recording, or empty).
    virtual void actionsCompletedFor(QObject* sender, const std::any& informationObject) = 0;
    // The screen met an error it cannot go on from; the opener tells the owner.
    virtual void fatalErrorOccurrence(QObject* sender, const std::string& withInformationMessage) {}
    // The presented screen's window took a new size (a desktop window's resize is a rotation).
    virtual void presentedViewControllerDidRotate(platform::ui::Size size) {}
};

} // namespace interface
