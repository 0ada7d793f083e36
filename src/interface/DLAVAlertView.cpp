// The alert's creation, properties, buttons and presentation. Layout, themes and text fields
// are in the files that follow the class name.

#include "interface/DLAVAlertView.h"

#include "interface/AlertButton.h"
#include "interface/AlertPanel.h"
#include "interface/AlertPresentationEffect.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/DLAVAlertViewDelegate.h"
#include "interface/DLAVAlertViewTheme.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include <QLabel>
#include <QLineEdit>

namespace interface {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QString localizedOK() {
    return qs(platform::localizedString("OK"));
}

std::optional<std::string> noneIfEmpty(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

QLabel* makeLabel(QWidget* parent, const std::optional<std::string>& text) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setText(text ? qs(*text) : QString());
    return label;
}

} // namespace

void DLAVAlertView::classStartUp() {
    // Black at 40 % behind every alert.
    static bool done = [] {
        // Set by the first alert only: the static is initialised once, so a later change of the
        // backdrop colour is not undone by the next alert.
        DLAVAlertViewController::sharedController().setBackdropColor(QColor::fromRgbF(0, 0, 0, 0.4f));
        return true;
    }();
    (void)done;
}

std::shared_ptr<DLAVAlertView> DLAVAlertView::create(const std::string& title, const std::string& message,
                                                     DLAVAlertViewDelegate* delegate,
                                                     const std::optional<std::string>& cancelButtonTitle,
                                                     const std::vector<std::string>& otherButtonTitles) {
    // The alert has to be owned by a shared_ptr, because showing it calls shared_from_this and a
    // dismissal does nothing without an owner.
    return std::make_shared<DLAVAlertView>(Passkey{}, title, message, delegate, cancelButtonTitle, otherButtonTitles);
}

DLAVAlertView::DLAVAlertView(Passkey, const std::string& title, const std::string& message,
                             DLAVAlertViewDelegate* delegate, const std::optional<std::string>& cancelButtonTitle,
                             const std::vector<std::string>& otherButtonTitles) {
    classStartUp();
    delegate_ = delegate;
    theme_ = DLAVAlertViewTheme::defaultTheme();
    panel_ = new AlertPanel;
    panelView_ = panel_.data();
    effect_ = new AlertPresentationEffect(panel_);
    panel_->setGraphicsEffect(effect_);
    panel_->hide();
    // The panel is the alert's own and goes with it.
    panel_->onKey = [this](QKeyEvent* event) { keyPressed(event); };
    panel_->onFocusNextPrev = [this](bool next) { moveKeyboardFocus(next); };
    title_ = noneIfEmpty(title);
    message_ = noneIfEmpty(message);
    titleLabel_ = makeLabel(panel_, title_);
    messageLabel_ = makeLabel(panel_, message_);
    std::optional<std::string> cancel =
        cancelButtonTitle && !cancelButtonTitle->empty() ? cancelButtonTitle : std::nullopt;
    // The cancel button is made first and so gets index 0, which firstOtherButtonIndex relies on.
    if (cancel)
        makeButton(qs(*cancel));
    for (const auto& other : otherButtonTitles)
        makeButton(other.empty() ? localizedOK() : qs(other));
    // Both indices come from a search by title, where the first match wins. Cancel with Save and
    // Delete gives 0 and 1; a lone cancel button titled like the localised OK is both the cancel
    // and the done button.
    cancelButtonIndex_ = cancel ? indexOfButtonWithTitle(*cancel) : -1;
    doneButtonIndex_ = !otherButtonTitles.empty() ? indexOfButtonWithTitle(otherButtonTitles.front())
                                                  : indexOfButtonWithTitle(localizedOK().toStdString());
    // Comes after the indices are set, because they decide which buttons take the primary theme.
    applyTheme(theme_, false);
    updateFrameWithAnimationOfDuration(0);
}

DLAVAlertView::~DLAVAlertView() {
    // The panel is the alert's own; it may already have gone with a window it was in.
    delete panel_.data();
    // A content view inside the panel has gone with it; this is for one that stands elsewhere.
    if (contentView_)
        delete contentView_.data();
}

std::optional<std::vector<std::string>>
DLAVAlertView::buttonTitlesWithCancelTitle(const std::optional<std::string>& cancelTitle,
                                           const std::optional<std::string>& otherTitle) {
    if (!cancelTitle)
        return std::nullopt;
    if (!otherTitle)
        return std::vector<std::string>{*cancelTitle};
    return std::vector<std::string>{*cancelTitle, *otherTitle};
}

DLAVAlertViewDelegate* DLAVAlertView::delegate() const {
    return delegate_.get();
}

void DLAVAlertView::setDelegate(DLAVAlertViewDelegate* delegate) {
    delegate_ = delegate;
}

void DLAVAlertView::setTitle(const std::string& title) {
    title_ = noneIfEmpty(title);
    if (titleLabel_)
        titleLabel_->setText(title_ ? qs(*title_) : QString());
    updateFrameWithAnimationOfDuration(currentAnimationDuration());
}

void DLAVAlertView::setMessage(const std::string& message) {
    message_ = noneIfEmpty(message);
    if (messageLabel_)
        messageLabel_->setText(message_ ? qs(*message_) : QString());
    updateFrameWithAnimationOfDuration(currentAnimationDuration());
}

// Cancel stands at 0 when there is one, so the first other button is at 1, or the answer is -1 if
// cancel is alone. Without a cancel button the answer is 0, even before any button exists.
int DLAVAlertView::firstOtherButtonIndex() const {
    if (cancelButtonIndex_ == -1)
        return 0;
    if (numberOfButtons() == 1)
        return -1;
    return 1;
}

void DLAVAlertView::setContentView(QWidget* view) {
    // The old view is deleted through the event loop, as it may still be handling an event of its
    // own. Passing the same view again keeps it; null only removes the old one.
    if (contentView_ && contentView_ != view) {
        contentView_->hide();
        contentView_->deleteLater();
    }
    contentView_ = view;
    if (view && panel_) {
        view->setParent(panel_);
        view->show();
    }
    updateFrameWithAnimationOfDuration(currentAnimationDuration());
}

void DLAVAlertView::setMinContentWidth(double width) {
    minContentWidth_ = width;
    updateFrameWithAnimationOfDuration(0);
}

void DLAVAlertView::setMaxContentWidth(double width) {
    maxContentWidth_ = width;
    updateFrameWithAnimationOfDuration(0);
}

void DLAVAlertView::setTheme(const std::shared_ptr<DLAVAlertViewTheme>& theme) {
    if (theme)
        theme_ = theme->copy();
}

// ---- Buttons ----

AlertButton* DLAVAlertView::makeButton(const QString& title) {
    // Its separator and an empty theme entry.
    lines_.emplace_back();
    // lines_, buttonThemes_ and buttons_ each gain one entry here, so that one index serves a
    // button in all three. The index is taken before buttons_ grows and is captured by the
    // callbacks, so buttons must not be removed or reordered.
    buttonThemes_.push_back(nullptr);
    const int index = numberOfButtons();
    auto* button = new AlertButton(panel_);
    button->setText(title);
    // Disabled until updateButtonStates has run, which showing, unhiding and addButtonWithTitle
    // see to.
    button->setEnabled(false);
    // The buttons live inside the alert's panel, which goes with the alert.
    DLAVAlertView* self = this;
    QPointer<AlertButton> guard = button;
    button->onTouchUpInside = [self, guard, index] {
        if (guard)
            self->startDismissal(index, true, true);
    };
    button->onTouchDown = [self, index] { self->buttonTouchDown(index); };
    button->onDragExit = [self, index] { self->buttonDragExit(index); };
    buttons_.push_back(button);
    // Shown at once (the fade-in of a button added to a shown alert is left out).
    button->show();
    applyThemeToButton(*themeForButtonAtIndex(static_cast<unsigned>(index)), button, false);
    updateSize(currentAnimationDuration());
    return button;
}

int DLAVAlertView::addButtonWithTitle(const std::optional<std::string>& title) {
    makeButton(title && !title->empty() ? qs(*title) : localizedOK());
    updateButtonStates();
    return numberOfButtons() - 1;
}

QPushButton* DLAVAlertView::buttonAtIndex(int index) const {
    if (index < 0 || index >= numberOfButtons())
        return nullptr;
    return buttons_[static_cast<size_t>(index)];
}

std::string DLAVAlertView::buttonTitleAtIndex(int index) const {
    auto* b = buttonAtIndex(index);
    return b ? b->text().toStdString() : std::string();
}

int DLAVAlertView::indexOfButtonWithTitle(const std::string& title) const {
    QString t = qs(title);
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->text() == t)
            return static_cast<int>(i);
    return -1;
}

// A lone button is primary. Of two with pairButtons_ set it is the one that is not cancel;
// otherwise it is the cancel button. Cancel at 0 and Save at 1 make 1 primary when paired and 0
// when not; with several buttons and no cancel, none is.
bool DLAVAlertView::isPrimaryButtonAtIndex(unsigned index) const {
    const int n = numberOfButtons();
    const int i = static_cast<int>(index);
    if (n == 1)
        return i == 0;
    if (n == 2 && pairButtons_)
        return cancelButtonIndex_ != -1 && i != cancelButtonIndex_;
    return cancelButtonIndex_ != -1 && i == cancelButtonIndex_;
}

std::shared_ptr<DLAVAlertViewButtonTheme> DLAVAlertView::themeForButtonAtIndex(unsigned index) const {
    if (index < buttonThemes_.size() && buttonThemes_[index])
        return buttonThemes_[index];
    return isPrimaryButtonAtIndex(index) ? theme_->primaryButtonTheme() : theme_->otherButtonTheme();
}

bool DLAVAlertView::isTextReady() const {
    auto text = [this](int i) { return i < numberOfTextFields() && !textFieldAtIndex(i)->text().isEmpty(); };
    switch (style_) {
    case DLAVAlertViewStyleSecureTextInput:
    case DLAVAlertViewStylePlainTextInput:
        // Without a done button there is nothing to hold back, so the text counts as ready; a
        // field that does not exist counts as empty.
        return doneButtonIndex_ == -1 || text(0);
    case DLAVAlertViewStyleLoginAndPasswordInput:
        return doneButtonIndex_ == -1 || (text(0) && text(1));
    default:
        return true;
    }
}

void DLAVAlertView::updateButtonStates() {
    if (!panel_)
        return; // the buttons went with the panel
    const bool textReady = isTextReady();
    DLAVAlertViewDelegate* d = delegate_.get();
    for (int i = 0; i < numberOfButtons(); ++i) {
        bool enabled = true;
        if (i == firstOtherButtonIndex() && d)
            if (auto answer = d->alertViewShouldEnableFirstOtherButton(*this))
                enabled = *answer;
        // The delegate may have gone while it answered.
        d = delegate_.get();
        if (d) {
            bool suggested = i == doneButtonIndex_ ? textReady : enabled;
            // Asked last, so this answer replaces the one for the first other button. No answer
            // leaves enabled as it stands.
            if (auto answer = d->alertViewButtonAtIndexShouldBeEnabled(*this, static_cast<unsigned>(i), suggested))
                enabled = *answer;
        }
        buttons_[static_cast<size_t>(i)]->setEnabled(enabled);
    }
}

void DLAVAlertView::buttonTouchDown(int index) {
    auto theme = themeForButtonAtIndex(static_cast<unsigned>(index));
    auto colour = theme->highlightBackgroundColor ? theme->highlightBackgroundColor : theme->backgroundColor;
    buttons_[static_cast<size_t>(index)]->setBackground(colour.value_or(QColor(Qt::transparent)));
}

// Takes back what buttonTouchDown did, both when the pointer leaves the button and when the
// delegate refuses the dismissal.
void DLAVAlertView::buttonDragExit(int index) {
    auto theme = themeForButtonAtIndex(static_cast<unsigned>(index));
    buttons_[static_cast<size_t>(index)]->setBackground(theme->backgroundColor.value_or(QColor(Qt::transparent)));
}

// ---- Presentation ----

void DLAVAlertView::show() {
    showWithCompletion(nullptr);
}

void DLAVAlertView::showWithCompletion(Completion completion) {
    // Held by the closures below, so the alert outlives the animation even if the caller lets go
    // of it. Throws if no shared_ptr owns the alert.
    auto self = shared_from_this();
    auto& controller = DLAVAlertViewController::sharedController();
    // A shown alert is not shown again, nor one still in the stack (showing, covered or
    // on its way out), which would stand in it twice.
    if (visible_)
        return;
    if (controller.contains(this)) {
        ADX_LOG("Alert \"%s\" is already being shown; the second show is refused", title_.value_or("").c_str());
        return;
    }
    completion_ = std::move(completion);
    controller.addAlertView(self);
    if (auto* d = delegate_.get())
        d->willPresentAlertView(*this);
    // Runs after willPresentAlertView, so that buttons or text the delegate changed there are
    // counted.
    updateButtonStates();
    takeKeyboardFocus();
    runShowAnimation([self] {
        // Set only when the animation time is over; until then the stack check above refuses a
        // second show.
        self->visible_ = true;
        self->didShowOrUnhide();
        if (auto* d = self->delegate_.get())
            d->didPresentAlertView(*self);
    });
}

void DLAVAlertView::runShowAnimation(std::function<void()> after) {
    if (panel_) {
        panel_->show();
        if (effect_)
            effect_->animate({1.2, 1.05, 1.0}, 0.5, 1.0, kAnimationDuration);
        // A hidden button takes no focus: the keyboard is given again now that it can be, so
        // that it is not left on a control of the window behind.
        takeKeyboardFocus();
    }
    auto self = shared_from_this();
    // The end is timed by the dispatch clock and not by the effect's own animation, so finish
    // first brings the effect to its last frame in case the toolkit's timer is behind. The steps
    // in after run even when the panel has gone.
    platform::dispatch::afterMain(kAnimationDuration, [self, after = std::move(after)] {
        if (self->effect_)
            self->effect_->finish();
        // The window behind may have handed its focus to one of its own controls meanwhile (a
        // window shown or activated for the first time gives it to its first control).
        if (self->panel_ && !self->isDismissing())
            self->takeKeyboardFocus();
        if (after)
            after();
    });
}

void DLAVAlertView::runDismissAnimation(bool animated, std::function<void()> after) {
    auto self = shared_from_this();
    // Shared by both ways out: called at once without animation, so that after has run before this
    // method returns, or else after the animation time. visible_ is cleared first, so after
    // already sees a hidden alert.
    auto finish = [self, after = std::move(after)] {
        if (self->effect_)
            self->effect_->finish();
        self->visible_ = false;
        if (after)
            after();
    };
    if (!animated) {
        finish();
        return;
    }
    if (effect_)
        effect_->animate({1.0, 0.95, 0.8}, 1.0, 0.5, kAnimationDuration);
    platform::dispatch::afterMain(kAnimationDuration, std::move(finish));
}

void DLAVAlertView::dismissWithClickedButtonIndex(int buttonIndex, bool animated) {
    startDismissal(buttonIndex, animated, false);
}

// Tells the delegate of the click, lets it refuse, then goes on in two later steps: after
// kDismissDelay the will-dismiss call and the animation, and after that the removal, the
// did-dismiss call and the completion. The lambdas hold self, so the alert lives until the last
// step.
void DLAVAlertView::startDismissal(int buttonIndex, bool animated, bool byTap) {
    std::shared_ptr<DLAVAlertView> self = weak_from_this().lock();
    if (!self)
        return; // not yet owned: nothing can have been shown
    // A second tap while the alert is already on its way out would tell the delegate twice.
    if (byTap && dismissing_)
        return;
    if (auto* d = delegate_.get())
        d->alertViewClickedButtonAtIndex(*this, buttonIndex);
    // Read again, because the delegate may have gone during the call above.
    if (auto* d = delegate_.get()) {
        auto answer = d->alertViewShouldDismissAfterClickingButtonAtIndex(*this, buttonIndex);
        // Only an explicit no stops the dismissal; no answer counts as yes. The pressed button
        // then gets its normal background back, but a backdrop tap comes with -1 and has no button
        // to restore.
        if (answer && !*answer) {
            if (buttonIndex >= 0 && buttonIndex < numberOfButtons())
                buttonDragExit(buttonIndex);
            return;
        }
    }
    // Set before the delay, so that further taps are refused from now until the alert has been
    // removed.
    dismissing_ = true;
    DLAVAlertViewController::sharedController().updateInputHold();
    platform::dispatch::afterMain(kDismissDelay, [self, buttonIndex, animated] {
        self->willDismissOrHide();
        if (auto* d = self->delegate_.get())
            d->alertViewWillDismissWithButtonIndex(*self, buttonIndex);
        self->runDismissAnimation(animated, [self, buttonIndex] {
            DLAVAlertViewController::sharedController().removeAlertView(self);
            self->dismissing_ = false;
            if (auto* d = self->delegate_.get())
                d->alertViewDidDismissWithButtonIndex(*self, buttonIndex);
            // Moved out before the call, so a completion that shows the alert again can set a new
            // one without having it wiped, and what the old one captured is let go.
            Completion completion = std::move(self->completion_);
            self->completion_ = nullptr;
            if (completion)
                completion(*self, buttonIndex);
        });
    });
}

// Unlike a dismissal, this makes no call to removeAlertView and none of the delegate's dismissal
// calls, and completion_ is kept for later.
void DLAVAlertView::hideWithCompletion(std::function<void()> completion) {
    willDismissOrHide();
    runDismissAnimation(true, std::move(completion));
}

// The way back from hideWithCompletion: the steps of a first show, without adding the alert to the
// controller or telling the delegate that it is presented.
void DLAVAlertView::unhideWithCompletion(std::function<void()> completion) {
    auto self = shared_from_this();
    updateButtonStates();
    takeKeyboardFocus();
    runShowAnimation([self, completion = std::move(completion)] {
        self->visible_ = true;
        self->didShowOrUnhide();
        if (completion)
            completion();
    });
}

void DLAVAlertView::dismissWithBackdropTap() {
    // Checked here as well as in startDismissal, since alertViewCancel would otherwise be sent a
    // second time.
    if (dismissing_)
        return;
    if (auto* d = delegate_.get())
        d->alertViewCancel(*this);
    startDismissal(-1, true, true);
}

QWidget* DLAVAlertView::view() const {
    return panelView_.data();
}

// A centre of (160, 240) with a size of 280 x 100 gives an origin of (20, 190).
platform::ui::Rect DLAVAlertView::frame() const {
    return {centre_.x - bounds_.width / 2, centre_.y - bounds_.height / 2, bounds_.width, bounds_.height};
}

} // namespace interface
