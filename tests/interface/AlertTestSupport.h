#pragma once
// An alert fixture: a host window standing for a pad's screen, the manual clock, a fixed text
// measure, and a delegate that writes down what it hears.

#include "KitTestSupport.h"

#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/DLAVAlertViewDelegate.h"
#include "interface/Metrics.h"
#include "platform/Clock.h"

#include <QWidget>
#include <string>
#include <vector>

namespace kittest {

class RecordingDelegate : public interface::DLAVAlertViewDelegate {
public:
    std::vector<std::string> events;
    std::optional<bool> shouldDismiss;
    std::optional<bool> enableButtons; // answer to alertViewButtonAtIndexShouldBeEnabled
    std::vector<bool> suggestions;     // the suggestions it was given, in order

    void willPresentAlertView(interface::DLAVAlertView&) override { events.push_back("willPresent"); }
    void didPresentAlertView(interface::DLAVAlertView&) override { events.push_back("didPresent"); }
    void alertViewClickedButtonAtIndex(interface::DLAVAlertView&, int i) override {
        events.push_back("clicked:" + std::to_string(i));
    }
    std::optional<bool> alertViewShouldDismissAfterClickingButtonAtIndex(interface::DLAVAlertView&, int) override {
        return shouldDismiss;
    }
    void alertViewCancel(interface::DLAVAlertView&) override { events.push_back("cancel"); }
    void alertViewWillDismissWithButtonIndex(interface::DLAVAlertView&, int i) override {
        events.push_back("willDismiss:" + std::to_string(i));
    }
    void alertViewDidDismissWithButtonIndex(interface::DLAVAlertView&, int i) override {
        events.push_back("didDismiss:" + std::to_string(i));
    }
    std::optional<bool> alertViewButtonAtIndexShouldBeEnabled(interface::DLAVAlertView&, unsigned,
                                                              bool suggested) override {
        suggestions.push_back(suggested);
        return enableButtons ? std::optional<bool>(suggested) : std::nullopt;
    }
};

class AlertFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setManual(true);
        interface::Metrics::setTextMeasurer(fixedMeasure);
        host = makeHostWindow({1024, 768});
    }
    void TearDown() override {
        // Nothing is left on screen for the next test.
        auto& c = interface::DLAVAlertViewController::sharedController();
        for (int i = 0; i < 10 && !c.alertViews().empty(); ++i) {
            c.alertViews().back()->dismissWithClickedButtonIndex(-1, false);
            advance(0.5);
        }
        advance(0.5);
        interface::Metrics::setTextMeasurer(nullptr);
        platform::Clock::reset();
        host.reset();
    }

    static interface::DLAVAlertViewController& controller() {
        return interface::DLAVAlertViewController::sharedController();
    }

    std::unique_ptr<QWidget> host;
};

// One key as the keyboard gives it: to the window, which hands it to its focus.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
inline const Key kReturn{Qt::Key_Return};
inline const Key kEnter{Qt::Key_Enter, Qt::KeypadModifier};
inline const Key kEsc{Qt::Key_Escape};
inline const Key kTab{Qt::Key_Tab};
inline const Key kShiftTab{Qt::Key_Backtab, Qt::ShiftModifier};
inline const Key kSpace{Qt::Key_Space};

} // namespace kittest
