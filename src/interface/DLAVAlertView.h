#pragma once
// The system's themed alert: a rounded panel with a title, a message, optional text fields or
// a caller's content view, and buttons, shown above every screen over a dimmed backdrop in the
// alert stack of DLAVAlertViewController, drawn in the look of its theme. It answers through
// its delegate and, optionally, a completion block.
//
// Button indices: the cancel button (when a cancel title is given) is 0, the other buttons
// follow in the order given; -1 stands for no button (no cancel button, a backdrop tap, a
// dismissal by code). An alert is shared: the stack holds it while it is shown or covered and
// its delayed steps hold it until they have run, so a caller may drop it right after show().
//
// The keyboard, while the alert is on top: Return follows the program's one rule (ModalRule.h):
// it presses the button that has the focus, or else the default button (the done button; the
// only button when there is one; Cancel for a question that destroys, where the focus also
// starts), and a held Return presses nothing more; Esc presses
// the cancel button and does nothing where there is none; Space presses the focused button;
// Tab and Shift+Tab move the focus among the alert's own fields and buttons only. In a text
// field Return follows the fields' own rule (next field, then the done button).
//
// Main thread only. Every timed step (the show and dismiss animations of 0.2 s, the 0.1 s
// before a dismissal) runs on the main queue on the platform clock.

#include "platform/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/WeakTarget.h"

#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace interface {

class AlertButton;
class AlertPanel;
class AlertPresentationEffect;
class DLAVAlertViewButtonTheme;
class DLAVAlertViewDelegate;
class DLAVAlertViewTextFieldTheme;
class DLAVAlertViewTheme;

class DLAVAlertView : public std::enable_shared_from_this<DLAVAlertView> {
    struct Passkey {};

public:
    enum Style : unsigned {
        DLAVAlertViewStyleDefault = 0,
        DLAVAlertViewStyleSecureTextInput = 1,
        DLAVAlertViewStylePlainTextInput = 2,
        DLAVAlertViewStyleLoginAndPasswordInput = 3,
    };
    // Keyboard types, numbered as the design numbers them.
    enum KeyboardType {
        KeyboardDefault = 0,
        KeyboardASCII = 1,
        KeyboardNumbersAndPunctuation = 2,
        KeyboardURL = 3,
        KeyboardNumberPad = 4,
        KeyboardPhonePad = 5,
        KeyboardNamePhonePad = 6,
        KeyboardEmailAddress = 7,
        KeyboardDecimalPad = 8
    };
    enum class ReturnKey { Next, Done };

    static constexpr double kAnimationDuration = 0.2; // show and dismiss
    static constexpr double kDismissDelay = 0.1;      // after the click
    static constexpr double kVisibleChangeDuration = 0.3;

    using Completion = std::function<void(DLAVAlertView& alertView, int buttonIndex)>;

    // A new alert, not yet shown. An empty cancel title means none.
    static std::shared_ptr<DLAVAlertView> create(const std::string& title, const std::string& message,
                                                 DLAVAlertViewDelegate* delegate,
                                                 const std::optional<std::string>& cancelButtonTitle,
                                                 const std::vector<std::string>& otherButtonTitles);
    DLAVAlertView(Passkey, const std::string& title, const std::string& message, DLAVAlertViewDelegate* delegate,
                  const std::optional<std::string>& cancelButtonTitle,
                  const std::vector<std::string>& otherButtonTitles);
    ~DLAVAlertView();
    DLAVAlertView(const DLAVAlertView&) = delete;
    DLAVAlertView& operator=(const DLAVAlertView&) = delete;

    // Both titles, the cancel title alone when there is no other, none without a cancel title.
    static std::optional<std::vector<std::string>>
    buttonTitlesWithCancelTitle(const std::optional<std::string>& cancelTitle,
                                const std::optional<std::string>& otherTitle);

    // ---- Properties ----
    DLAVAlertViewDelegate* delegate() const;
    void setDelegate(DLAVAlertViewDelegate* delegate);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // An empty text is stored as none.
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(const std::string& title);
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(const std::string& message);
    int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
    int cancelButtonIndex() const { return cancelButtonIndex_; }
    void setCancelButtonIndex(int index) { cancelButtonIndex_ = index < 0 ? -1 : index; }
    int doneButtonIndex() const { return doneButtonIndex_; }
    void setDoneButtonIndex(int index) { doneButtonIndex_ = index < 0 ? -1 : index; }
    // A question whose other button destroys something (deletes, records over, discards): the
    // keyboard starts on Cancel and Return alone answers Cancel.
    bool destroys() const { return destroys_; }
    void setDestroys(bool destroys) { destroys_ = destroys; }
    int firstOtherButtonIndex() const;
    bool isVisible() const { return visible_; }
    // Answered, and on its way out: it holds nothing back any more.
    bool isDismissing() const { return dismissing_; }
    bool dismissesOnBackdropTap() const { return dismissesOnBackdropTap_; }
    void setDismissesOnBackdropTap(bool v) { dismissesOnBackdropTap_ = v; }
    bool hasCustomTextFields() const { return hasCustomTextFields_; }
    void setHasCustomTextFields(bool v) { hasCustomTextFields_ = v; }
    bool pairButtons() const { return pairButtons_; }
    void setPairButtons(bool v) { pairButtons_ = v; }
    unsigned alertViewStyle() const { return style_; }
    void setAlertViewStyle(unsigned style);
    // The caller's view under the message; the alert owns it (a replaced one is deleted).
    QWidget* contentView() const { return contentView_.data(); }
    void setContentView(QWidget* view);
    double minContentWidth() const { return minContentWidth_; }
    void setMinContentWidth(double width);
    double maxContentWidth() const { return maxContentWidth_; }
    void setMaxContentWidth(double width);
    // The look; setting it stores a copy and applies nothing (applyTheme does).
    const std::shared_ptr<DLAVAlertViewTheme>& theme() const { return theme_; }
    void setTheme(const std::shared_ptr<DLAVAlertViewTheme>& theme);

    // ---- Buttons ----
    int addButtonWithTitle(const std::optional<std::string>& title);
    QPushButton* buttonAtIndex(int index) const;
    std::string buttonTitleAtIndex(int index) const;
    int indexOfButtonWithTitle(const std::string& title) const;
    bool isPrimaryButtonAtIndex(unsigned index) const;
    std::shared_ptr<DLAVAlertViewButtonTheme> themeForButtonAtIndex(unsigned index) const;

    // ---- Text fields ----
    int addTextFieldWithText(const std::string& text, const std::string& placeholder);
    QLineEdit* textFieldAtIndex(int index) const;
    std::string textFieldTextAtIndex(int index) const;
    int numberOfTextFields() const { return static_cast<int>(textfields_.size()); }
    void setKeyboardType(KeyboardType type, int textFieldIndex);
    void setSecureTextEntry(bool secure, int textFieldIndex);
    ReturnKey returnKeyTypeOfTextFieldAtIndex(int index) const;
    std::shared_ptr<DLAVAlertViewTextFieldTheme> themeForTextFieldAtIndex(unsigned index) const;
    // The text field that has the keyboard, or -1.
    int firstResponderIndex() const;
    // The button Return presses while no button has the focus: the done button, or the only
    // button there is; -1 for none.
    int defaultButtonIndex() const;
    // The button Return presses while no button has the focus, and the one the focus starts on:
    // the default button, or Cancel for a question that destroys.
    int keyboardDefaultButtonIndex() const;
    double keyboardHeight() const { return keyboardHeight_; }
    bool isObservingKeyboard() const { return isObservingKeyboard_; }

    // ---- Themes ----
    void applyTheme(const std::shared_ptr<DLAVAlertViewTheme>& theme, bool animated = false);
    void setCustomTextFieldTheme(const std::shared_ptr<DLAVAlertViewTextFieldTheme>& theme, unsigned index,
                                 bool animated = false);
    void setCustomButtonTheme(const std::shared_ptr<DLAVAlertViewButtonTheme>& theme, unsigned index,
                              bool animated = false);
    static void applyThemeToTextField(const DLAVAlertViewTextFieldTheme& theme, QLineEdit* textField, bool animated);
    static void applyThemeToButton(const DLAVAlertViewButtonTheme& theme, QPushButton* button, bool animated);
    static void setDefaultTheme(const std::shared_ptr<DLAVAlertViewTheme>& theme);
    // None: clear.
    static void setBackdropColor(const std::optional<QColor>& colour);

    // ---- Presentation ----
    void show();
    void showWithCompletion(Completion completion);
    // As a tap on the button with that index (any index; -1 for none). The dismiss animation
    // runs only when `animated`; every later step runs either way.
    void dismissWithClickedButtonIndex(int buttonIndex, bool animated);

    // ---- For the alert stack ----
    void hideWithCompletion(std::function<void()> completion);
    void unhideWithCompletion(std::function<void()> completion);
    void updateFrameWithAnimationOfDuration(double seconds);
    void dismissWithBackdropTap();
    // Gives the keyboard to the alert (unless one of its own controls has it already): its
    // field that has the keyboard, else the default button, the cancel button, its first
    // control, or the panel itself.
    void takeKeyboardFocus();
    // A key meant for the alert that reached it from elsewhere (the alert stack sends it the
    // keys aimed at the window behind).
    void keyPressed(QKeyEvent* event);
    // The panel on screen (its geometry is the alert's frame in the alert window).
    QWidget* view() const;
    // The alert's frame in the alert window, as the last fitting placed it.
    platform::ui::Rect frame() const;

    // ---- What the layout made (for the screens' tests and the picture test) ----
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* messageLabel() const { return messageLabel_; }
    platform::ui::Rect titleBackgroundFrame() const;
    std::vector<platform::ui::Rect> lineFrames() const;
    platform::ui::Size alertSize() const; // the width and height the rules ask for

private:
    friend class DLAVAlertViewController;

    // The class's start-up: the backdrop colour of every alert (this makes the shared controller).
    static void classStartUp();
    int indexOfTextField(const QLineEdit* field) const;

    // Creation and layout.
    AlertButton* makeButton(const QString& title);
    double currentAnimationDuration() const { return visible_ ? kVisibleChangeDuration : 0.0; }
    double alertWidth() const;
    // Two buttons share one row in equal halves only while the wider one fits its half.
    bool buttonsShareARow() const;
    double buttonWidthNeeded(size_t index) const;
    // The width the alert gets on the current screen: its own width, cut to the screen's less
    // 10 points.
    double fittedWidth() const;
    // The height of button `index`'s row content when the button is `width` wide: its theme's
    // height, or more when its title must wrap onto further lines to show whole.
    double buttonHeight(size_t index, double width) const;
    double alertHeight() const;
    // The height the alert's rows take laid out `width` wide.
    double alertHeightAt(double width) const;
    double titleHeight(double width) const;
    double messageHeight(double width) const;
    void updateSize(double animationDuration);
    void layoutSubviews();
    void layoutTitle(double* offset, double W);
    void layoutMessage(double* offset, double W);
    void layoutContentView(double* offset, double W);
    void layoutTextFields(double* offset, double W, std::vector<platform::ui::Rect>& lines);
    void layoutButtons(double* offset, double W, std::vector<platform::ui::Rect>& lines);

    // Buttons and their states.
    void updateButtonStates();
    bool isTextReady() const;
    void buttonTouchDown(int index);
    void buttonDragExit(int index);

    // Presentation steps.
    void runShowAnimation(std::function<void()> after);
    void runDismissAnimation(bool animated, std::function<void()> after);
    void startDismissal(int buttonIndex, bool animated, bool byTap);

    // The keyboard.
    std::vector<QWidget*> keyboardFocusOrder() const;
    void moveKeyboardFocus(bool next);
    void pressButtonFromKeyboard(int index);

    // Text fields and the keyboard.
    void didShowOrUnhide();
    void willDismissOrHide();
    void makeTextFieldAtIndexFirstResponder(int index, bool fromReturnKey = false);
    void beginEditing(int index);
    void endEditing(int index);
    void endEditingInAlert();
    void textFieldShouldReturn(int index);
    void startObservingKeyboard();
    void stopObservingKeyboard();
    void keyboardWillChangeFrame(const platform::Notification& n);
    void keyboardWillHide();
    QLineEdit* makeTextField(const std::string& text, const std::string& placeholder, bool styleField);
    void removeTextFields(size_t count);

    platform::ui::WeakRef<DLAVAlertViewDelegate> delegate_;
    int tag_ = 0;
    std::optional<std::string> title_;
    std::optional<std::string> message_;
    int cancelButtonIndex_ = -1;
    int doneButtonIndex_ = -1;
    bool visible_ = false;
    bool dismissing_ = false; // a dismissal is under way
    bool dismissesOnBackdropTap_ = false;
    bool destroys_ = false;
    bool hasCustomTextFields_ = false;
    bool pairButtons_ = true;
    unsigned style_ = DLAVAlertViewStyleDefault;
    QPointer<QWidget> contentView_;
    double minContentWidth_ = 200;
    double maxContentWidth_ = 270;
    std::shared_ptr<DLAVAlertViewTheme> theme_;

    QPointer<AlertPanel> panel_;
    // The same panel as a plain widget: asked for while the panel is being destroyed (an event
    // filter sees its last events), it must not be taken for an AlertPanel any more.
    QPointer<QWidget> panelView_;
    QPointer<AlertPresentationEffect> effect_;
    QLabel* titleLabel_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    std::vector<QLineEdit*> textfields_;
    std::vector<ReturnKey> returnKeys_;
    std::vector<AlertButton*> buttons_;
    // Separators: one per text field (in their order), then one per button.
    std::vector<platform::ui::Rect> lines_;
    size_t textFieldLines_ = 0;
    std::vector<std::shared_ptr<DLAVAlertViewTextFieldTheme>> textFieldThemes_;
    std::vector<std::shared_ptr<DLAVAlertViewButtonTheme>> buttonThemes_;
    bool isObservingKeyboard_ = false;
    platform::ObserverToken keyboardFrameObserver_;
    platform::ObserverToken keyboardHideObserver_;
    double keyboardHeight_ = 0;
    QPointer<QLineEdit> responder_;
    Completion completion_;
    platform::ui::Size bounds_;
    platform::ui::Point centre_;
    platform::ui::Rect titleBackground_;
    // An alert taller than the window has room for scrolls its rows: how far, and the bar
    // that shows and moves it (shown only then).
    double scroll_ = 0;
    QPointer<QScrollBar> scrollBar_;
};

} // namespace interface
