#include "interface/DLAVAlertViewController.h"

#include "interface/AlertBackdrop.h"
#include "interface/AlertInputGuard.h"
#include "interface/DLAVAlertView.h"
#include "interface/QtGeometry.h"
#include "platform/Dispatch.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/ModalRule.h"
#include "platform/ui/SheetInputGuard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Windows.h"

#include <QApplication>
#include <QEvent>
#include <QVariantAnimation>
#include <QWidget>
#include <algorithm>

namespace interface {

using platform::ui::Windows;

DLAVAlertViewController& DLAVAlertViewController::sharedController() {
    static auto* controller = new DLAVAlertViewController; // lives until the process ends
    return *controller;
}

DLAVAlertViewController::DLAVAlertViewController() {
    inputGuard_ = new AlertInputGuard([this] { return alertWindow_.data(); },
                                      // An alert already answered stands over nothing while it fades:
                                      // what was behind it answers at once, even while a busy main
                                      // thread holds its fade back.
                                      [this] { return panelHoldingInput(); },
                                      [this](QKeyEvent* event) {
                                          // Held: the answer may take the alert off the stack.
                                          if (auto top = currentAlertView_) {
                                              top->keyPressed(event);
                                              if (top == currentAlertView_)
                                                  top->takeKeyboardFocus();
                                          }
                                      },
                                      this);
    platform::ui::ViewController::setAlertsHoldInput([this] { return panelHoldingInput() != nullptr; });
    ensureViews();
}

QWidget* DLAVAlertViewController::panelHoldingInput() const {
    for (auto it = alertViews_.rbegin(); it != alertViews_.rend(); ++it)
        if (*it && !(*it)->isDismissing())
            return (*it)->view();
    return nullptr;
}

void DLAVAlertViewController::updateInputGuard() {
    if (inputGuard_)
        inputGuard_->setActive(!alertViews_.empty());
    updateInputHold();
}

void DLAVAlertViewController::updateInputHold() {
    // Once the last alert is answered its overlay still stands over the window while the
    // backdrop fades: clicks and Tab go to what is under it, as the keys already do.
    if (!alertWindow_ || !ownsAlertWindow_)
        return;
    const bool holds = panelHoldingInput() != nullptr;
    alertWindow_->setAttribute(Qt::WA_TransparentForMouseEvents, !holds);
    alertWindow_->setFocusPolicy(holds ? Qt::StrongFocus : Qt::NoFocus);
}

void DLAVAlertViewController::giveBackKeyboardFocus() {
    QWidget* before = focusBefore_.data();
    focusBefore_ = nullptr;
    // The window the alerts stood over; an alert in a window of its own (shown before the
    // program's window was) hands the keyboard to the program's window now there.
    QWidget* host = host_ ? host_.data() : lastWindowWithLevel(Windows::kLevelNormal);
    QWidget* focus = QApplication::focusWidget();
    if (!focus && host)
        focus = host->focusWidget();
    // The program's one rule (ModalRule.h): back where it was (a screen that holds the keys
    // while it waits included), else where the screen put it meanwhile, else the first control
    // of what the window shows on top (an alert of the start, before any control had the
    // keyboard, or a control that went while the alert was up); with its ring, so that the
    // owner sees where the keys go next. Never left on a control of the alert that has gone,
    // where a key would still reach it.
    QWidget* top = host ? platform::ui::SheetInputGuard::topPanelOf(host) : nullptr;
    if (host)
        if (QWidget* to = platform::ui::modal::focusAfterClosing(before, focus, top ? top : host,
                                                                 alertWindow_.data())) {
            if (to == before || to == focus)
                platform::ui::FocusRing::handTo(to, host, Qt::OtherFocusReason);
            else
                platform::ui::FocusRing::handTo(to, host);
            return;
        }
    if (focus && alertWindow_ && alertWindow_->isAncestorOf(focus)) {
        if (host)
            host->setFocus(Qt::OtherFocusReason);
        else
            focus->clearFocus();
    }
}

void DLAVAlertViewController::ensureViews() {
    if (!alertWindow_) {
        // A window already at the alert level is taken as it is.
        alertWindow_ = firstWindowWithLevel(Windows::kLevelAlert);
        ownsAlertWindow_ = !alertWindow_;
        if (!alertWindow_) {
            auto* w = new QWidget;
            w->setObjectName("tessivonAlertWindow");
            platform::ui::ViewController::setAlertOverlay(w);
            w->setAttribute(Qt::WA_NoSystemBackground);
            w->setFocusPolicy(Qt::StrongFocus);
            platform::ui::Size s = platform::ui::Screen::current().bounds;
            w->resize(static_cast<int>(s.width), static_cast<int>(s.height));
            alertWindow_ = w;
            // Registered once it is shown over a window, so that it is not taken for one.
        }
        view_ = nullptr;
    }
    if (!view_) {
        view_ = new QWidget(alertWindow_);
        view_->setGeometry(alertWindow_->rect());
        backgroundView_ = nullptr;
    }
    if (!backgroundView_) {
        backgroundView_ = new AlertBackdrop(view_);
        backgroundView_->setGeometry(view_->rect());
        backgroundView_->setColour(backdropColour_);
        backgroundView_->onTap = [this] { dismiss(); };
        backgroundView_->lower();
        backgroundView_->show();
    }
}

AlertBackdrop* DLAVAlertViewController::backgroundView() const {
    return backgroundView_.data();
}

void DLAVAlertViewController::home() {
    if (!ownsAlertWindow_ || !alertWindow_)
        return;
    QWidget* host = nullptr;
    for (QWidget* w : Windows::all())
        if (Windows::levelOf(w) == Windows::kLevelNormal && w != alertWindow_ && w->isVisible())
            host = w;
    if (host_ && host_ != host)
        host_->removeEventFilter(this);
    host_ = host;
    if (host) {
        if (alertWindow_->parentWidget() != host)
            alertWindow_->setParent(host);
        alertWindow_->setGeometry(host->rect());
        host->installEventFilter(this);
    } else {
        // No window of the program: the alerts get a window of their own, the screen's size.
        if (alertWindow_->parentWidget())
            alertWindow_->setParent(nullptr);
        alertWindow_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        platform::ui::Size s = platform::ui::Screen::current().bounds;
        alertWindow_->resize(static_cast<int>(s.width), static_cast<int>(s.height));
    }
    view_->setGeometry(alertWindow_->rect());
    backgroundView_->setGeometry(view_->rect());
}

bool DLAVAlertViewController::contains(const DLAVAlertView* alertView) const {
    return std::any_of(alertViews_.begin(), alertViews_.end(), [&](const auto& a) { return a.get() == alertView; });
}

void DLAVAlertViewController::letGoOfAlertsWithoutAPanel() {
    std::erase_if(alertViews_, [](const auto& a) { return !a->view(); });
    if (currentAlertView_ && !currentAlertView_->view())
        currentAlertView_ = alertViews_.empty() ? nullptr : alertViews_.back();
}

void DLAVAlertViewController::addAlertView(const std::shared_ptr<DLAVAlertView>& alertView) {
    if (!alertView)
        return;
    letGoOfAlertsWithoutAPanel();
    ensureViews();
    // The first alert brings the window and the backdrop up. The alert takes the keyboard as
    // it is shown; where it was goes back to it when the last alert has gone.
    if (alertViews_.empty()) {
        home();
        QWidget* focus = QApplication::focusWidget();
        if (!focus && host_)
            focus = host_->focusWidget();
        focusBefore_ = focus && !alertWindow_->isAncestorOf(focus) ? focus : nullptr;
        alertWindow_->show();
        alertWindow_->raise();
        view_->show();
        if (!ownsAlertWindow_ || alertWindow_->isWindow())
            alertWindow_->activateWindow();
        showBackgroundViewWithCompletion(nullptr);
    }
    // The alert below is covered; it stays in the stack.
    if (!alertViews_.empty()) {
        std::weak_ptr<DLAVAlertView> below = alertViews_.back();
        alertViews_.back()->hideWithCompletion([this, below] {
            // Unless it has come back on top meanwhile.
            if (auto b = below.lock(); b && b != currentAlertView_ && b->view())
                b->view()->hide();
        });
    }
    alertView->updateFrameWithAnimationOfDuration(0);
    alertViews_.push_back(alertView);
    if (QWidget* v = alertView->view()) {
        v->setParent(view_);
        v->show();
        v->raise();
    }
    alertView->updateFrameWithAnimationOfDuration(0); // placed again now it is in the window
    currentAlertView_ = alertView;
    updateInputGuard();
}

void DLAVAlertViewController::removeAlertView(const std::shared_ptr<DLAVAlertView>& alertView) {
    if (alertView) {
        if (QWidget* v = alertView->view()) {
            v->hide();
            v->setParent(nullptr);
        }
        alertViews_.erase(std::remove(alertViews_.begin(), alertViews_.end(), alertView), alertViews_.end());
    }
    letGoOfAlertsWithoutAPanel();
    // The alert below comes back.
    if (!alertViews_.empty()) {
        auto top = alertViews_.back();
        if (QWidget* v = top->view()) {
            if (view_ && v->parentWidget() != view_)
                v->setParent(view_);
            v->show();
            v->raise();
        }
        top->unhideWithCompletion(nullptr);
    }
    currentAlertView_ = alertViews_.empty() ? nullptr : alertViews_.back();
    updateInputGuard();
    if (alertViews_.empty())
        giveBackKeyboardFocus();
    // The window goes once the backdrop has faded, unless an alert came up meanwhile.
    if (alertViews_.empty()) {
        hideBackgroundViewWithCompletion([this] {
            if (!alertViews_.empty())
                return;
            if (alertWindow_)
                alertWindow_->hide();
            if (QWidget* normal = lastWindowWithLevel(Windows::kLevelNormal)) {
                normal->show();
                normal->activateWindow();
            }
        });
    }
}

void DLAVAlertViewController::setBackdropColor(const QColor& colour) {
    backdropColour_ = colour;
    if (backgroundView_)
        backgroundView_->setColour(colour);
}

QColor DLAVAlertViewController::backdropColor() const {
    return backdropColour_;
}

void DLAVAlertViewController::showBackgroundViewWithCompletion(std::function<void()> completion) {
    fadeBackdrop(1.0, std::move(completion));
}

void DLAVAlertViewController::hideBackgroundViewWithCompletion(std::function<void()> completion) {
    fadeBackdrop(0.0, std::move(completion));
}

void DLAVAlertViewController::fadeBackdrop(double to, std::function<void()> completion) {
    if (!backgroundView_) {
        if (completion)
            completion();
        return;
    }
    QPointer<AlertBackdrop> backdrop = backgroundView_;
    int generation = ++fadeGeneration_;
    // What the eye sees runs on the toolkit's timer; the end state and the completion come on
    // the platform clock, 0.3 s later.
    auto* a = new QVariantAnimation(backdrop);
    a->setStartValue(backdrop->alpha());
    a->setEndValue(to);
    a->setDuration(static_cast<int>(kBackdropFadeDuration * 1000));
    QObject::connect(a, &QVariantAnimation::valueChanged, backdrop, [backdrop](const QVariant& v) {
        if (backdrop)
            backdrop->setAlpha(v.toDouble());
    });
    a->start(QAbstractAnimation::DeleteWhenStopped);
    QPointer<QVariantAnimation> animation = a;
    platform::dispatch::afterMain(kBackdropFadeDuration,
                                  [this, backdrop, animation, to, generation, completion = std::move(completion)] {
                                      if (animation)
                                          animation->stop();
                                      // A later fade owns the final alpha; this one's completion still runs.
                                      if (backdrop && generation == fadeGeneration_)
                                          backdrop->setAlpha(to);
                                      if (completion)
                                          completion();
                                  });
}

void DLAVAlertViewController::dismiss() {
    if (currentAlertView_ && currentAlertView_->dismissesOnBackdropTap())
        currentAlertView_->dismissWithBackdropTap();
}

QWidget* DLAVAlertViewController::firstWindowWithLevel(double level) {
    return Windows::firstWithLevel(level);
}

QWidget* DLAVAlertViewController::lastWindowWithLevel(double level) {
    return Windows::lastWithLevel(level);
}

void DLAVAlertViewController::windowsWithLevel(double level, const std::function<void(QWidget*)>& block) {
    Windows::forEachWithLevel(level, block);
}

platform::ui::Rect DLAVAlertViewController::frameForOrientation(int) const {
    if (alertWindow_ && alertWindow_->width() > 0 && alertWindow_->height() > 0 && (host_ || alertWindow_->isWindow()))
        return {0, 0, static_cast<double>(alertWindow_->width()), static_cast<double>(alertWindow_->height())};
    platform::ui::Size s = platform::ui::Screen::current().bounds;
    return {0, 0, s.width, s.height};
}

void DLAVAlertViewController::updateFrameWithOrientation(int orientation) {
    if (!view_ || !alertWindow_)
        return;
    platform::ui::Rect f = frameForOrientation(orientation);
    QRect r = toQRect({0, 0, f.width, f.height});
    view_->setGeometry(r);
    if (backgroundView_)
        backgroundView_->setGeometry(r);
    if (currentAlertView_)
        currentAlertView_->updateFrameWithAnimationOfDuration(0);
}

unsigned DLAVAlertViewController::supportedInterfaceOrientations() const {
    return platform::ui::kMaskAll;
}

bool DLAVAlertViewController::eventFilter(QObject* watched, QEvent* event) {
    // The program's window changed size: the alert window follows and the top alert is
    // placed again, as after a rotation.
    if (watched == host_.data() && event->type() == QEvent::Resize && alertWindow_ && ownsAlertWindow_) {
        alertWindow_->setGeometry(host_->rect());
        updateFrameWithOrientation(platform::ui::Screen::current().statusBarOrientation);
    }
    return false;
}

} // namespace interface
