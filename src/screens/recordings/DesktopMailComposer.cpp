/*
 * Runs the mail program as a child process, with the message in its arguments, and reports through
 * the completion once the program exits or fails to start. The check for a mail program and the
 * sending share one path lookup, made afresh each time.
 */
#include "screens/recordings/DesktopMailComposer.h"

#include "platform/Log.h"
#include "platform/ui/DesktopHandOff.h"

#include <QProcess>
#include <QStandardPaths>
#include <memory>

namespace screens::recordings {

std::string DesktopMailComposer::programPath() const {
    if (program_.empty())
        return platform::ui::DesktopHandOff::mailComposer();
    return QStandardPaths::findExecutable(QString::fromStdString(program_)).toStdString();
}

bool DesktopMailComposer::canSendMail() const {
    return !programPath().empty();
}

void DesktopMailComposer::compose(const Message& message, Completion completion) {
    const QString path = QString::fromStdString(programPath());
    if (path.isEmpty()) {
        if (completion)
            completion(false, "No mail program is available (" + (program_.empty() ? "xdg-email" : program_) +
                                  " was not found).");
        return;
    }
    // Without a parent, the process does not depend on this composer's lifetime; finish disposes
    // of it.
    auto* process = new QProcess;
    auto done = std::make_shared<Completion>(std::move(completion));
    const auto finish = [done, process](bool ok, const std::string& error) {
        if (*done) {
            // Moved out and cleared before the call, so a second signal, or one raised while the
            // completion runs, finds nothing to call.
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
    // Only a failed start is reported here, because QProcess then sends no finished signal. A
    // crash sends both signals and is left to the handler above.
    QObject::connect(process, &QProcess::errorOccurred, process, [finish, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false, "The mail program could not be started: " + process->errorString().toStdString());
    });
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // A program that reads its input gets end of file at once instead of waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    platform::ui::DesktopHandOff::Mail mail;
    mail.subject = message.subject;
    mail.body = message.body;
    QStringList arguments;
    for (const std::string& a : platform::ui::DesktopHandOff::mailArguments(mail))
        arguments << QString::fromStdString(a);
    ADX_LOG("Handing a mail to %s", path.toStdString().c_str());
    process->start(path, arguments);
}

} // namespace screens::recordings
