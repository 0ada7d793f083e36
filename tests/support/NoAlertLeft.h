#pragma once
// The alert stack is shared by every test of a program: an alert a test leaves on it (answered
// without an answer, its removal waiting on a clock the test sped up or stopped) keeps its input
// guard on and holds the alert window where that test put it, so the next test's alert comes up
// in a window of its own and its keys go elsewhere. A test that shows alerts clears the stack
// on its way out; one that depends on the keyboard clears it on its way in too.

#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Dispatch.h"

#include <QApplication>
#include <vector>

namespace testsupport {

// Answers every alert on the stack with no answer and runs the main loop until the stack is
// empty (bounded: false when an alert is still there after `seconds` of real time).
inline bool clearAlertStack(double seconds = 10.0) {
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    for (const auto& alert : std::vector(alerts.alertViews()))
        alert->dismissWithClickedButtonIndex(-1, false);
    return platform::dispatch::RunLoop::runUntilRealTime(
        [&alerts] {
            QApplication::processEvents();
            return alerts.alertViews().empty();
        },
        seconds);
}

} // namespace testsupport
