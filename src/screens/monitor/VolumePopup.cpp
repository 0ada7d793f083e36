#include "screens/monitor/VolumePopup.h"

#include "platform/Localization.h"
#include "platform/audio/DefaultSinkVolume.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <cmath>
#include <memory>

namespace screens::VolumePopup {

QWidget* show(QWidget* parent, double learnedVolume) {
    auto volume = std::make_shared<platform::audio::DefaultSinkVolume>();
    const auto current = volume->volume();
    if (!current)
        return nullptr;
    auto* panel = new QWidget(parent);
    panel->setObjectName("VolumePopup");
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet("#VolumePopup { background: rgba(245, 245, 245, 240); border: 1px solid grey; border-radius: 12px; }");
    panel->resize(320, 120);
    panel->move((parent->width() - panel->width()) / 2, (parent->height() - panel->height()) / 2);
    auto* title = new QLabel(QString::fromStdString(platform::localizedString("SYSTEM_VOLUME_POPUP_TITLE")), panel);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(10, 8, 300, 24);
    auto* slider = new QSlider(Qt::Horizontal, panel);
    slider->setRange(0, 100);
    slider->setValue(static_cast<int>(std::lround(*current * 100)));
    slider->setGeometry(20, 40, 280, 30);
    slider->setToolTip(QString("%1 %").arg(static_cast<int>(std::lround(learnedVolume * 100))));
    QObject::connect(slider, &QSlider::valueChanged, panel, [volume](int value) { volume->setVolume(value / 100.0f); });
    auto* done = new QPushButton(QString::fromStdString(platform::localizedString("DONE_BUTTON_TITLE")), panel);
    done->setGeometry(120, 80, 80, 28);
    QObject::connect(done, &QPushButton::clicked, panel, [panel] { panel->deleteLater(); });
    panel->show();
    panel->raise();
    return panel;
}

} // namespace screens::VolumePopup
