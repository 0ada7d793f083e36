#pragma once
// The one ring that shows which control the keyboard reaches: drawn around the control that
// has its window's focus (whether or not the window is active: a window under an X server
// without a window manager may never be), over whatever the control draws itself, and moved
// with it. A control that draws its own ring says so with the property kOwnRingProperty
// (true). Controls that take no focus from Tab or a click (a screen holding the focus while it
// waits) show none. The application calls follow() after each key and click; the ring follows
// the toolkit's focus changes by itself. Main thread.

#include <QObject>
#include <QPointer>

class QWidget;

namespace platform::ui {

class FocusRing : public QObject {
public:
    static constexpr const char* kOwnRingProperty = "tessivonDrawsOwnFocusRing";
    static constexpr int kWidth = 3;

    explicit FocusRing(QObject* parent = nullptr);
    ~FocusRing() override;

    // Puts the ring around the focused control of the active window, or of `window` when
    // given (the window an input has just gone to).
    void follow(QWidget* window = nullptr);

    // The control the ring is drawn around now (null while it is shown nowhere).
    QWidget* target() const { return target_.data(); }
    // The ring's own widget (for the tests).
    QWidget* ringWidget() const;

    static FocusRing* instance();

    // Gives `target` the keyboard with its ring shown. With no target, `holder` keeps the
    // keyboard, where no key presses anything, until there is a control to give it to. A field
    // given the keyboard for the Tab reason has its text chosen; any other reason leaves it be.
    static void handTo(QWidget* target, QWidget* holder, Qt::FocusReason reason = Qt::TabFocusReason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Ring;
    void place();
    void setTarget(QWidget* target);

    QPointer<QWidget> target_;
    QPointer<Ring> ring_;
};

} // namespace platform::ui
