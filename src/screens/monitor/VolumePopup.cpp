/*
 * Builds a modal panel with a slider and a Done button over a parent widget and passes each slider
 * move on as a fraction of full volume. One entry point asks the sound server for its volume,
 * gives up when there is no answer, and otherwise calls the second, which takes the volume and the
 * setter from its caller and so needs no sound server itself.
 */
#include "screens/monitor/VolumePopup.h"

#include "platform/Localization.h"
#include "platform/audio/DefaultSinkVolume.h"
#include "platform/ui/SheetInputGuard.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <cmath>
#include <memory>

namespace screens::VolumePopup {

QWidget* show(QWidget* parent, double learnedVolume) {
    // Shared with the setter below, so the volume object lives as long as the slider's connection
    // and not just for this call.
    auto volume = std::make_shared<platform::audio::DefaultSinkVolume>();
    const auto current = volume->volume();
    if (!current)
        return nullptr;
    return showWithVolume(parent, learnedVolume, *current, [volume](float value) { volume->setVolume(value); });
}

QWidget* showWithVolume(QWidget* parent, double learnedVolume, double currentVolume,
                        std::function<void(float)> setVolume) {
    if (!parent)
        return nullptr;
    // Read before the panel exists and can take the focus; the guard gets it as the widget that
    // had the keys.
    QWidget* opener = parent->window()->focusWidget();
    auto* panel = new QWidget(parent);
    panel->setObjectName("VolumePopup");
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet(
        "#VolumePopup { background: rgba(245, 245, 245, 240); border: 1px solid grey; border-radius: 12px; }");
    panel->resize(320, 120);
    panel->move((parent->width() - panel->width()) / 2, (parent->height() - panel->height()) / 2);
    auto* title = new QLabel(QString::fromStdString(platform::localizedString("SYSTEM_VOLUME_POPUP_TITLE")), panel);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(10, 8, 300, 24);
    auto* slider = new QSlider(Qt::Horizontal, panel);
    slider->setObjectName("VolumePopupSlider");
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setRange(0, 100);
    // Rounded, not cut: 0.29 * 100 is 28.999... as a double and must show as 29. The range clamps
    // a volume above 1 to 100. The value is set before the connection is made, so opening the
    // panel does not write the volume back.
    slider->setValue(static_cast<int>(std::lround(currentVolume * 100)));
    slider->setGeometry(20, 40, 280, 30);
    slider->setToolTip(QString("%1 %").arg(static_cast<int>(std::lround(learnedVolume * 100))));
    QObject::connect(slider, &QSlider::valueChanged, panel, [setVolume = std::move(setVolume)](int value) {
        if (setVolume)
            setVolume(static_cast<float>(value) / 100.0f);
    });
    auto* done = new QPushButton(QString::fromStdString(platform::localizedString("DONE_BUTTON_TITLE")), panel);
    done->setObjectName("VolumePopupDone");
    done->setFocusPolicy(Qt::StrongFocus);
    done->setGeometry(120, 80, 80, 28);
    panel->show();
    panel->raise();
    QPointer<QPushButton> doneButton = done;
    QPointer<platform::ui::SheetInputGuard> guard = platform::ui::SheetInputGuard::hold(panel, opener, [doneButton] {
        if (doneButton)
            doneButton->click();
    });
    // Deletion is deferred because this runs inside the click of a button the panel owns.
    QObject::connect(done, &QPushButton::clicked, panel, [panel, guard] {
        panel->hide();
        if (guard)
            guard->release();
        panel->deleteLater();
    });
    return panel;
}

} // namespace screens::VolumePopup
