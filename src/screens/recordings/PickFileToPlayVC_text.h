#pragma once
// The recordings list's own words and their colour, shared by the files the list is written in.

#include "platform/Localization.h"

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <string>

namespace screens::pickfile {

inline QString text(const std::string& key, const std::string& table = "Localizable") {
    return QString::fromStdString(platform::localizedString(key, table));
}

inline void setTextColour(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

} // namespace screens::pickfile
