#include "settings/SettingsCells.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPalette>
#include <QVariant>

namespace settings {

namespace {
constexpr const char* kTagProperty = "settingsTag";
}

int tagOf(const QObject* control) {
    if (!control)
        return 0;
    return control->property(kTagProperty).toInt();
}

void setTag(QObject* control, int tag) {
    if (control)
        control->setProperty(kTagProperty, tag);
}

SettingsCell::SettingsCell(QWidget* parent) : QWidget(parent), content_(new QWidget(this)) {
    setAutoFillBackground(true);
}

void SettingsCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(0, 0, width(), height());
}

SettingsTextField::SettingsTextField(QWidget* parent) : QLineEdit(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void SettingsTextField::setColours(const QColor& text, const QColor& background) {
    QPalette p = palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Base, background);
    setPalette(p);
}

void SettingsTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (editing_)
        return;
    editing_ = true;
    if (onBeginEditing)
        onBeginEditing(this);
}

void SettingsTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A pop-up of the field's own (its context menu) does not end the edit.
    if (!editing_ || event->reason() == Qt::PopupFocusReason)
        return;
    editing_ = false;
    if (onEndEditing)
        onEndEditing(this);
}

void SettingsTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (onReturn)
            onReturn();
        else
            clearFocus();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace settings
