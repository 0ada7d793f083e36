#pragma once
// The one owner of what every alert stands on: the alert window, the backdrop that dims the
// program behind the alerts and catches taps, and the stack of shown alerts. Only the top
// alert is on screen; an alert shown while another is up covers it, and the covered one comes
// back when the one above it is dismissed.
//
// On a desktop the alert window is an overlay over the whole of the program's main window
// (the last normal-level window), or a window of its own when the program has none; a resize
// of that window re-fits the top alert, as a rotation would.
//
// While alerts are up they have the keyboard: the top alert takes the focus, nothing behind
// them reacts to keys, clicks or shortcuts, and when the last one goes the focus returns to
// where it was before the first came. Main thread.

#include "platform/ui/Geometry.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace interface {

class AlertBackdrop;
class AlertInputGuard;
class DLAVAlertView;

class DLAVAlertViewController : public QObject {
public:
    static constexpr double kBackdropFadeDuration = 0.3;

    static DLAVAlertViewController& sharedController();

    void addAlertView(const std::shared_ptr<DLAVAlertView>& alertView);
    void removeAlertView(const std::shared_ptr<DLAVAlertView>& alertView);
    bool contains(const DLAVAlertView* alertView) const;

    void setBackdropColor(const QColor& colour);
    QColor backdropColor() const;
    void showBackgroundViewWithCompletion(std::function<void()> completion);
    void hideBackgroundViewWithCompletion(std::function<void()> completion);
    // The backdrop tap.
    void dismiss();

    static QWidget* firstWindowWithLevel(double level);
    static QWidget* lastWindowWithLevel(double level);
    static void windowsWithLevel(double level, const std::function<void(QWidget*)>& block);

    // The screen the alerts are laid out on: the alert window's area.
    platform::ui::Rect frameForOrientation(int orientation) const;
    void updateFrameWithOrientation(int orientation);

    bool shouldAutorotate() const { return true; }
    unsigned supportedInterfaceOrientations() const;

    const std::vector<std::shared_ptr<DLAVAlertView>>& alertViews() const { return alertViews_; }
    std::shared_ptr<DLAVAlertView> currentAlertView() const { return currentAlertView_; }
    QWidget* alertWindow() const { return alertWindow_.data(); }
    // The controller's view in the alert window: the backdrop and the alerts.
    QWidget* view() const { return view_.data(); }
    AlertBackdrop* backgroundView() const;
    // An alert was answered or came back: input is held again only while an alert not yet
    // answered is up.
    void updateInputHold();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Alerts whose panel went with the window that held it (a window closed under a stacked
    // alert) leave the stack: none of them can be shown again.
    void letGoOfAlertsWithoutAPanel();
    DLAVAlertViewController();
    // Makes the window, the view and the backdrop when there are none (the program's window
    // may have gone with them).
    void ensureViews();
    // Puts the alert window over the program's current main window.
    void home();
    void fadeBackdrop(double to, std::function<void()> completion);
    // The panel of the top alert not yet answered, which holds every input; none while there is none.
    QWidget* panelHoldingInput() const;
    // The guard is on exactly while the stack holds an alert.
    void updateInputGuard();
    // The keyboard goes back to where it was before the first alert came, if that is still
    // there to take it.
    void giveBackKeyboardFocus();

    std::vector<std::shared_ptr<DLAVAlertView>> alertViews_;
    std::shared_ptr<DLAVAlertView> currentAlertView_;
    QPointer<QWidget> alertWindow_;
    bool ownsAlertWindow_ = false;
    QPointer<QWidget> host_;
    QPointer<QWidget> view_;
    QPointer<AlertBackdrop> backgroundView_;
    QColor backdropColour_{Qt::transparent};
    int fadeGeneration_ = 0;
    AlertInputGuard* inputGuard_ = nullptr;
    QPointer<QWidget> focusBefore_;
};

} // namespace interface
