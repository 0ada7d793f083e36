#pragma once
// The small widgets the settings rows are built from: the row (a cell with a content view
// that holds the row's controls), the text field that reports the beginning and the end of an
// edit as a touch screen's field does, and the integer tag every editable control carries.
// Main thread.

#include <QLineEdit>
#include <QWidget>
#include <functional>

namespace settings {

// The tag that names the setting a control edits (0: none).
int tagOf(const QObject* control);
void setTag(QObject* control, int tag);

class SettingsCell : public QWidget {
    Q_OBJECT

public:
    explicit SettingsCell(QWidget* parent = nullptr);
    QWidget* contentView() const { return content_; }
    // Space kept free at each side of the content view.
    void setContentInset(int inset);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    int inset_ = 0;
};

// A field whose edit begins when it takes the keyboard focus and ends when it loses it, each end
// running once per beginning. Return ends the edit and leaves the focus on the field, so that Tab
// goes on from there; a key that edits the text then begins a new edit. It draws a thin rounded
// border of its own rather than the style's frame, so that a row's low field keeps the whole
// height of its text (descenders included), and a ring of the focus colour while it has the
// keyboard focus.
class SettingsTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit SettingsTextField(QWidget* parent = nullptr);

    std::function<void(SettingsTextField*)> onBeginEditing;
    std::function<void(SettingsTextField*)> onEndEditing;
    // Return: the screen ends all editing (which ends this field's edit).
    std::function<void()> onReturn;

    bool isEditing() const { return editing_; }
    // Ends the edit in progress (its end handler runs) and leaves the focus where it is.
    void endEdit();
    // The field's text colour and background, kept apart from the style of the rest.
    void setColours(const QColor& text, const QColor& background);
    // The field's font; a text too wide for the field is shown smaller, down to `minimumScale`
    // of this font's size (a longer one then scrolls).
    void setFontShrinkingToFit(const QFont& font, double minimumScale);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitFont();
    void beginEdit();
    bool showsFocus() const;

    bool editing_ = false;
    QFont designedFont_;
    double minimumScale_ = 1.0;
};

} // namespace settings
