#include "app/HeadlessAlertLog.h"

#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>

namespace app {

HeadlessAlertLog::HeadlessAlertLog() {
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

HeadlessAlertLog::~HeadlessAlertLog() {
    if (auto* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void HeadlessAlertLog::logCurrentAlert() {
    const auto alert = interface::DLAVAlertViewController::sharedController().currentAlertView();
    if (!alert || alert == lastLogged_.lock())
        return;
    lastLogged_ = alert;
    ADX_LOG("Alert (no window): %s :: %s", alert->title().value_or("").c_str(), alert->message().value_or("").c_str());
}

bool HeadlessAlertLog::eventFilter(QObject* watched, QEvent* event) {
    // An alert comes up by showing its views, before the alert stack names it the current one:
    // the stack is looked at once the showing is over.
    if (event->type() == QEvent::Show && watched->isWidgetType() && !lookPending_) {
        lookPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                lookPending_ = false;
                logCurrentAlert();
            },
            Qt::QueuedConnection);
    }
    return false;
}

} // namespace app
