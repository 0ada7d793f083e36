#include "screens/recordings/DesktopMailComposer.h"

#include "platform/Log.h"

#include <QProcess>
#include <QStandardPaths>
#include <memory>

namespace screens::recordings {

bool DesktopMailComposer::canSendMail() const {
    return !QStandardPaths::findExecutable(QString::fromStdString(program_)).isEmpty();
}

void DesktopMailComposer::compose(const Message& message, Completion completion) {
    const QString path = QStandardPaths::findExecutable(QString::fromStdString(program_));
    if (path.isEmpty()) {
        if (completion)
            completion(false, "No mail program is available (" + program_ + " was not found).");
        return;
    }
    auto* process = new QProcess;
    auto done = std::make_shared<Completion>(std::move(completion));
    const auto finish = [done, process](bool ok, const std::string& error) {
        if (*done) {
            Completion c = std::move(*done);
            *done = nullptr;
            c(ok, error);
        }
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process, [finish, process](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            finish(true, {});
        else
            finish(false, "The mail program failed (exit " + std::to_string(code) + "): " +
                              process->readAllStandardError().trimmed().toStdString());
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false, "The mail program could not be started: " + process->errorString().toStdString());
    });
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    const QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                                QString::fromStdString(message.subject), QStringLiteral("--body"),
                                QString::fromStdString(message.body)};
    ADX_LOG("Handing a mail to %s", path.toStdString().c_str());
    process->start(path, arguments);
}

} // namespace screens::recordings
