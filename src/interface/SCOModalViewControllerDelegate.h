#pragma once
// How the information pop-up and the info button say they are done. The sender is held
// weakly by them. Main thread.

#include "platform/ui/WeakTarget.h"

#include <any>

class QObject;

namespace interface {

class SCO_InfoButton;

class SCOModalViewControllerDelegate : public virtual platform::ui::WeakTarget {
public:
    ~SCOModalViewControllerDelegate() override = default;

    // The sender (or nullptr, as after a rotation) is done; `informationObject` may be empty.
    virtual void actionsCompletedFor(QObject* sender, const std::any& informationObject) = 0;
    // An info button's text has been closed.
    virtual void infoDisplayFinishedFor(SCO_InfoButton* button) {}
};

} // namespace interface
