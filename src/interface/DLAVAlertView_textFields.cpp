// Text input in an alert: the alert styles with their built-in fields, fields the caller adds,
// which field has the keyboard, the Return key, and keeping the alert above an on-screen
// keyboard.

#include "interface/DLAVAlertView.h"

#include "interface/AlertButton.h"
#include "interface/AlertPanel.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/DLAVAlertViewDelegate.h"
#include "interface/DLAVAlertViewTheme.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/ui/KeyboardNotifications.h"
#include "platform/ui/WidgetStyle.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVariantAnimation>

namespace interface {
namespace {

using platform::ui::WidgetStyle;

// Tells the alert when the owner clicks into a field or leaves it, and takes the field's Return
// key for the alert's own rule (which the key must not also reach as a key of the alert).
class FocusWatcher : public QObject {
public:
    // The parent is the watched field, so the watcher lives as long as the field does. The first
    // callback gets true when focus arrives and false when it leaves.
    FocusWatcher(QObject* parent, std::function<void(bool)> changed, std::function<void()> returned)
        : QObject(parent), changed_(std::move(changed)), returned_(std::move(returned)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // The keypad's Enter carries the keypad modifier, which is masked out here. With Shift
            // or another modifier held, the key goes on to the field.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                returned_();
                // The key is used up here, so the field does not see it and does not emit
                // returnPressed; otherwise one press would run the Return rule twice.
                return true;
            }
        }
        if (event->type() == QEvent::FocusIn)
            changed_(true);
        if (event->type() == QEvent::FocusOut) {
            // A window losing the activation is not the end of the editing.
            auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                changed_(false);
        }
        // Focus events are only observed; the field still needs them for its cursor and selection.
        return false;
    }

private:
    std::function<void(bool)> changed_;
    std::function<void()> returned_;
};

} // namespace

// Compares addresses only. A null pointer or a field that was already removed gives -1, which
// textFieldAtIndex in turn answers with null, so a late callback ends quietly.
int DLAVAlertView::indexOfTextField(const QLineEdit* field) const {
    for (size_t i = 0; i < textfields_.size(); ++i)
        if (textfields_[i] == field)
            return static_cast<int>(i);
    return -1;
}

int DLAVAlertView::firstResponderIndex() const {
    return responder_ ? indexOfTextField(responder_) : -1;
}

// The range check that the other methods lean on: they pass an index through here and stop on
// null.
QLineEdit* DLAVAlertView::textFieldAtIndex(int index) const {
    if (index < 0 || index >= numberOfTextFields())
        return nullptr;
    return textfields_[static_cast<size_t>(index)];
}

std::string DLAVAlertView::textFieldTextAtIndex(int index) const {
    auto* f = textFieldAtIndex(index);
    return f ? f->text().toStdString() : std::string();
}

// The last field has Done and those before it Next, as makeTextField sets them; an index out of
// range reads as Done.
DLAVAlertView::ReturnKey DLAVAlertView::returnKeyTypeOfTextFieldAtIndex(int index) const {
    return index >= 0 && index < numberOfTextFields() ? returnKeys_[static_cast<size_t>(index)] : ReturnKey::Done;
}

// The hints are replaced as a whole, so the default type clears an earlier one. They steer an
// input method and do not validate the text.
void DLAVAlertView::setKeyboardType(KeyboardType type, int textFieldIndex) {
    auto* f = textFieldAtIndex(textFieldIndex);
    if (!f)
        return;
    Qt::InputMethodHints hints = Qt::ImhNone;
    switch (type) {
    case KeyboardNumbersAndPunctuation:
        hints = Qt::ImhPreferNumbers;
        break;
    case KeyboardURL:
        hints = Qt::ImhUrlCharactersOnly;
        break;
    case KeyboardNumberPad:
        hints = Qt::ImhDigitsOnly;
        break;
    case KeyboardPhonePad:
    case KeyboardNamePhonePad:
        hints = Qt::ImhDialableCharactersOnly;
        break;
    case KeyboardEmailAddress:
        hints = Qt::ImhEmailCharactersOnly;
        break;
    case KeyboardDecimalPad:
        hints = Qt::ImhFormattedNumbersOnly;
        break;
    case KeyboardASCII:
        hints = Qt::ImhLatinOnly;
        break;
    case KeyboardDefault:
        break;
    }
    f->setInputMethodHints(hints);
}

void DLAVAlertView::setSecureTextEntry(bool secure, int textFieldIndex) {
    if (auto* f = textFieldAtIndex(textFieldIndex))
        f->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
}

// Four lists run in parallel by field index: separators, themes, return keys and the fields. All
// four must have grown before the theme lookup and the refit near the end, which use the new
// index.
QLineEdit* DLAVAlertView::makeTextField(const std::string& text, const std::string& placeholder, bool styleField) {
    // The field that was last now leads on to the new one: after two calls the keys are Next,
    // Done.
    if (!returnKeys_.empty())
        returnKeys_.back() = ReturnKey::Next;
    // Its separator goes after the text-field separators, before the button separators.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(textfields_.size()), platform::ui::Rect{});
    // Null means that the field has no theme of its own yet; the entry keeps the indexes in step.
    textFieldThemes_.push_back(nullptr);
    auto* field = new QLineEdit(panel_);
    // Set before any signal is connected, so the initial text does not count as an edit.
    field->setText(QString::fromStdString(text));
    field->setPlaceholderText(QString::fromStdString(placeholder));
    field->setFrame(false);
    returnKeys_.push_back(ReturnKey::Done);
    textfields_.push_back(field);
    DLAVAlertView* self = this; // the field lives in the alert's panel
    QObject::connect(field, &QLineEdit::returnPressed, field,
                     [self, field] { self->textFieldShouldReturn(self->indexOfTextField(field)); });
    // The index is looked up when the event comes, since removing fields shifts it. The tests on
    // responder_ break the circle with code that sets the editing state first and moves the focus
    // afterwards: the resulting focus event then finds nothing left to do.
    field->installEventFilter(new FocusWatcher(field, [self, field](bool in) {
        int i = self->indexOfTextField(field);
        if (i < 0)
            return;
        if (in && self->responder_ != field)
            self->beginEditing(i);
        if (!in && self->responder_ == field)
            self->endEditing(i);
    }, [self, field] { self->textFieldShouldReturn(self->indexOfTextField(field)); }));
    // The style fields keep the buttons' states in step with their text.
    if (styleField)
        QObject::connect(field, &QLineEdit::textChanged, field, [self] { self->updateButtonStates(); });
    // A child added to a panel that is already on screen stays hidden until it is shown
    // explicitly.
    field->show();
    applyThemeToTextField(*themeForTextFieldAtIndex(static_cast<unsigned>(textfields_.size() - 1)), field, false);
    updateFrameWithAnimationOfDuration(currentAnimationDuration());
    startObservingKeyboard();
    // On a visible alert the first field is offered the keyboard at once; in an alert not yet
    // shown, didShowOrUnhide does that.
    if (visible_ && textfields_.size() == 1)
        makeTextFieldAtIndexFirstResponder(0);
    return field;
}

int DLAVAlertView::addTextFieldWithText(const std::string& text, const std::string& placeholder) {
    makeTextField(text, placeholder, false);
    return numberOfTextFields() - 1;
}

// Removes from the front, which is where the old fields stand after a change of style, and cuts
// all four lists by the same count. With fields A and B and one button, removing one field drops
// separator 0 and leaves those of B and the button. A count too large removes every field.
void DLAVAlertView::removeTextFields(size_t count) {
    count = std::min(count, textfields_.size());
    for (size_t i = 0; i < count; ++i) {
        QLineEdit* field = textfields_[i];
        // Cleared before hiding, because hiding a focused field sends it a focus-out that would
        // otherwise run endEditing on it.
        if (responder_ == field)
            responder_ = nullptr;
        field->hide();
        // Deletion waits for the event loop, so a field may be removed even from within one of its
        // own signals.
        field->deleteLater();
    }
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
    textfields_.erase(textfields_.begin(), textfields_.begin() + static_cast<std::ptrdiff_t>(count));
    textFieldThemes_.erase(textFieldThemes_.begin(), textFieldThemes_.begin() + static_cast<std::ptrdiff_t>(count));
    returnKeys_.erase(returnKeys_.begin(), returnKeys_.begin() + static_cast<std::ptrdiff_t>(count));
}

// New fields are appended behind the n old ones, which are then cut from the front. With one old
// field, the login style puts the name at 1 and the password at 2; after the cut they are 0 and 1.
// The default style adds none, so the alert ends up without built-in or added fields.
void DLAVAlertView::setAlertViewStyle(unsigned style) {
    style_ = style;
    const size_t n = textfields_.size();
    if (style == DLAVAlertViewStyleDefault) {
        endEditingInAlert();
        stopObservingKeyboard();
    } else if (style <= DLAVAlertViewStyleLoginAndPasswordInput) {
        startObservingKeyboard();
        if (style == DLAVAlertViewStylePlainTextInput || style == DLAVAlertViewStyleLoginAndPasswordInput) {
            std::string placeholder =
                style == DLAVAlertViewStyleLoginAndPasswordInput ? platform::localizedString("Username") : "";
            makeTextField("", placeholder, true);
        }
        if (style == DLAVAlertViewStyleSecureTextInput || style == DLAVAlertViewStyleLoginAndPasswordInput) {
            QLineEdit* secure = makeTextField("", platform::localizedString("Password"), true);
            secure->setEchoMode(QLineEdit::Password);
        }
        if (visible_)
            makeTextFieldAtIndexFirstResponder(static_cast<int>(n));
    }
    // The fields there were before go, with their separators.
    removeTextFields(n);
    if (doneButtonIndex_ != -1 && visible_)
        updateButtonStates();
    updateFrameWithAnimationOfDuration(currentAnimationDuration());
    if (visible_)
        updateButtonStates();
}

void DLAVAlertView::makeTextFieldAtIndexFirstResponder(int index, bool fromReturnKey) {
    QLineEdit* field = textFieldAtIndex(index);
    if (!field)
        return;
    // The Return key hands the keyboard on to the next field; otherwise only the first field
    // takes it, and only when no field has it.
    bool suggested = fromReturnKey || (!responder_ && index == 0);
    bool become = suggested;
    // The delegate sees the suggestion and may overrule it either way; without an answer the
    // suggestion stands.
    if (auto* d = delegate_.get())
        if (auto answer = d->alertViewTextFieldAtIndexShouldBecomeFirstResponder(*this, index, suggested))
            become = *answer;
    if (!become)
        return;
    // The editing state is set directly, as a window that is not active sends no focus event. If
    // one does come, the watcher finds the state already right.
    beginEditing(index);
    field->setFocus(Qt::OtherFocusReason);
    for (AlertButton* b : buttons_)
        b->update(); // the focus ring leaves the button it was on
}

// At most one field is being edited: the previous one is ended first and gets its normal
// background back. This changes state and colours only; moving the focus is up to the caller.
void DLAVAlertView::beginEditing(int index) {
    QLineEdit* field = textFieldAtIndex(index);
    if (!field)
        return;
    if (responder_ && responder_ != field)
        endEditing(indexOfTextField(responder_));
    responder_ = field;
    auto theme = themeForTextFieldAtIndex(static_cast<unsigned>(index));
    // A theme without a highlight colour gives a transparent field, which lets the panel show
    // through.
    WidgetStyle::setBackgroundColor(field, theme->highlightBackgroundColor.value_or(QColor(Qt::transparent)));
    updateButtonStates();
}

// The counterpart of beginEditing; it does not take the focus away either.
void DLAVAlertView::endEditing(int index) {
    QLineEdit* field = textFieldAtIndex(index);
    if (!field)
        return;
    if (responder_ == field)
        responder_ = nullptr;
    auto theme = themeForTextFieldAtIndex(static_cast<unsigned>(index));
    WidgetStyle::setBackgroundColor(field, theme->backgroundColor.value_or(QColor(Qt::transparent)));
}

void DLAVAlertView::endEditingInAlert() {
    if (!responder_)
        return;
    // endEditing clears responder_, so the field is kept here for clearFocus. In this order the
    // focus-out that follows is ignored by the watcher.
    QLineEdit* field = responder_;
    endEditing(indexOfTextField(field));
    field->clearFocus();
}

// With two fields, Return in field 0 starts editing field 1, which ends field 0, and its Next key
// dismisses nothing. Return in field 1 ends the editing, and its Done key then answers with the
// done button. If the delegate refuses the next field, the current one still gives up the
// keyboard.
void DLAVAlertView::textFieldShouldReturn(int index) {
    QLineEdit* field = textFieldAtIndex(index);
    if (!field)
        return;
    if (visible_ && index < numberOfTextFields() - 1)
        makeTextFieldAtIndexFirstResponder(index + 1, true);
    if (responder_ == field) {
        endEditing(index);
        // The keyboard stays with the alert: its keys still answer it.
        if (panel_)
            panel_->setFocus(Qt::OtherFocusReason);
        else
            field->clearFocus();
    }
    if (returnKeys_[static_cast<size_t>(index)] == ReturnKey::Done && doneButtonIndex_ != -1) {
        QPushButton* done = buttonAtIndex(doneButtonIndex_);
        // A disabled done button keeps the alert open, although the field has already stopped
        // being edited.
        if (done && done->isEnabled())
            startDismissal(doneButtonIndex_, true, true);
    }
}

void DLAVAlertView::didShowOrUnhide() {
    if (!textfields_.empty() || hasCustomTextFields_)
        startObservingKeyboard();
    // Each field is offered, so the delegate is asked about each one. Left to the suggestions,
    // only field 0 takes the keyboard, and only if no field has it yet.
    for (int i = 0; i < numberOfTextFields(); ++i)
        makeTextFieldAtIndexFirstResponder(i);
}

// Ending the editing also clears responder_, so field 0 is suggested again the next time the alert
// is shown.
void DLAVAlertView::willDismissOrHide() {
    if (isObservingKeyboard_)
        stopObservingKeyboard();
    if (!textfields_.empty())
        endEditingInAlert();
}

// May be called repeatedly; the flag keeps the observers from being registered twice. The alert
// must already be owned by a shared_ptr, or the weak pointer is empty and the notifications do
// nothing.
void DLAVAlertView::startObservingKeyboard() {
    if (isObservingKeyboard_)
        return;
    isObservingKeyboard_ = true;
    std::weak_ptr<DLAVAlertView> weak = weak_from_this();
    // Wraps an action so that it runs on the main thread, where widgets may be touched. The weak
    // pointer keeps the observers from holding the alert alive; once locked, it holds it for the
    // length of the action.
    auto onMain = [weak](auto action) {
        return [weak, action](const platform::Notification& n) {
            // The notification is copied, since a run queued for the main thread may start after
            // the poster's own object is gone.
            auto run = [weak, action, n] {
                if (auto self = weak.lock())
                    action(*self, n);
            };
            if (platform::dispatch::isMainThread())
                run();
            else
                platform::dispatch::asyncMain(run);
        };
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    keyboardFrameObserver_ = platform::ObserverToken(center.addObserver(
        std::string(platform::ui::kKeyboardWillChangeFrameNotification),
        onMain([](DLAVAlertView& self, const platform::Notification& n) { self.keyboardWillChangeFrame(n); })));
    keyboardHideObserver_ = platform::ObserverToken(center.addObserver(
        std::string(platform::ui::kKeyboardWillHideNotification),
        onMain([](DLAVAlertView& self, const platform::Notification&) { self.keyboardWillHide(); })));
}

// Flag and observers are reset together; with the flag left set, startObservingKeyboard would
// return early and register nothing.
void DLAVAlertView::stopObservingKeyboard() {
    isObservingKeyboard_ = false;
    keyboardFrameObserver_.reset();
    keyboardHideObserver_.reset();
}

// A notification without a frame change is ignored. Only the height of the end frame counts, and
// the alert is centred in what remains above it.
void DLAVAlertView::keyboardWillChangeFrame(const platform::Notification& n) {
    const auto* change = n.objectAs<platform::ui::KeyboardFrameChange>();
    if (!change)
        return;
    keyboardHeight_ = change->endFrame.height;
    platform::ui::Rect screen = DLAVAlertViewController::sharedController().frameForOrientation(0);
    centre_ = {screen.midX(), screen.y + (screen.height - keyboardHeight_) / 2};
    if (!panel_)
        return;
    // Only the top left corner is used. With the centre at 150 and bounds 200 high, the top comes
    // to 50; the size does not change.
    QRect target(static_cast<int>(std::lround(centre_.x - bounds_.width / 2)),
                 static_cast<int>(std::lround(centre_.y - bounds_.height / 2)), panel_->width(), panel_->height());
    // With the keyboard's own animation.
    auto* a = new QVariantAnimation(panel_);
    a->setStartValue(panel_->pos());
    a->setEndValue(target.topLeft());
    // Seconds become milliseconds, 0.25 giving 250, with at least 1 so that a duration of zero
    // still leaves a running time.
    a->setDuration(std::max(1, static_cast<int>(change->animationDuration * 1000)));
    a->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<AlertPanel> panel = panel_;
    QObject::connect(a, &QVariantAnimation::valueChanged, panel_, [panel](const QVariant& v) {
        if (panel)
            panel->move(v.toPoint());
    });
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// From the next updateFrameWithAnimationOfDuration on, the alert is centred in the full height of
// the screen again.
void DLAVAlertView::keyboardWillHide() {
    // The alert stays where it is until it is next fitted.
    keyboardHeight_ = 0;
}

} // namespace interface
