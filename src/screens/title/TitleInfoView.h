#pragma once
// The title screen's information view: a full-window explanation of the monitoring display
// (a picture of it, a title, a heading and four texts) that grows out of the info button and
// shrinks back into it. On a phone the general text fades in ten seconds after opening and out
// again ten seconds later, so that the picture can be seen whole. Every step of its animations
// runs on the main queue on the platform clock.
//
// Thread: main. Laid out from Metrics ("info_..." values) in layoutFromMetrics().

#include "platform/ui/Geometry.h"

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QTextEdit;

namespace interface {
class Metrics;
}

namespace screens {

class TitleInfoView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTag = 777666;
    // Seconds of the grow and shrink animations, and of the general text's fades.
    static constexpr double kGrowSeconds = 3.0;
    static constexpr double kFadeSeconds = 1.0;
    static constexpr double kGeneralTextDelay = 10.0;

    TitleInfoView(interface::Metrics& metrics, QWidget* parent);

    void layoutFromMetrics();
    // Grows from `frame` to the safe area, from faint to opaque; `phone`: the general text
    // fades in and out later.
    void growFrom(platform::ui::Rect frame, bool phone);
    // Hides its picture and texts at once and shrinks into `frame`, fading, then deletes itself.
    void shrinkInto(platform::ui::Rect frame);

    QPushButton* doneButton() const { return doneButton_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* graphHeading() const { return graphHeading_; }
    QTextEdit* frequencyDetails() const { return frequencyDetails_; }
    QTextEdit* summaryDetails() const { return summaryDetails_; }
    QTextEdit* infoInfoDetailsTextView() const { return generalDetails_; }
    QTextEdit* monitorDetails() const { return monitorDetails_; }
    double opacity() const;
    double generalTextOpacity() const;

signals:
    void doneClicked();

private:
    QTextEdit* makeText(const char* key);
    void animate(platform::ui::Rect from, platform::ui::Rect to, double fromAlpha, double toAlpha, bool thenDelete);
    void fadeGeneralText(double delay, double from, double to);

    interface::Metrics& metrics_;
    QLabel* picture_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* graphHeading_ = nullptr;
    QTextEdit* frequencyDetails_ = nullptr;
    QTextEdit* summaryDetails_ = nullptr;
    QTextEdit* generalDetails_ = nullptr;
    QTextEdit* monitorDetails_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QGraphicsOpacityEffect* generalOpacity_ = nullptr;
    bool phone_ = false;
    int generation_ = 0; // a newer animation makes the steps of an older one stop
};

} // namespace screens
