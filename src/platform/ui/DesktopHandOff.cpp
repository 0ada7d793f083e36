/*
 * Hands a URL to the desktop's handler, or a mail message to the xdg-email program as command-line
 * arguments. Both ways of composing look up the program and build the same arguments first, then
 * part: one starts a detached process and learns only whether it started, the other keeps a
 * QProcess object until the composer ends and passes its error output to a callback. The second
 * way needs the calling thread's event loop to run afterwards, since the end of the process and
 * the deferred deletion are handled there.
 */
#include "platform/ui/DesktopHandOff.h"

#include "platform/Log.h"

#include <QDesktopServices>
#include <memory>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace platform::ui {

bool DesktopHandOff::openURL(const std::string& url) {
    if (url.empty())
        return false;
    const bool ok = QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    if (!ok)
        ADX_LOG("The desktop could not open %s", url.c_str());
    return ok;
}

std::string DesktopHandOff::mailComposer() {
    return QStandardPaths::findExecutable("xdg-email").toStdString();
}

// Empty fields add no option, and recipients come last as bare arguments. Subject "Hi", no body,
// one attachment a.m4a and recipient bob give: --utf8 --subject Hi --attach a.m4a bob.
std::vector<std::string> DesktopHandOff::mailArguments(const Mail& mail) {
    std::vector<std::string> args{"--utf8"};
    if (!mail.subject.empty())
        args.insert(args.end(), {"--subject", mail.subject});
    if (!mail.body.empty())
        args.insert(args.end(), {"--body", mail.body});
    for (const auto& a : mail.attachments)
        args.insert(args.end(), {"--attach", a});
    for (const auto& to : mail.to)
        args.push_back(to);
    return args;
}

namespace {

// A plain int without a lock, so composers must be started and deleted on one thread.
int gComposersWatched = 0;

// The composer's path and its arguments for `mail`; false (and logged) when none is installed.
bool composerCommand(const DesktopHandOff::Mail& mail, std::string& program, QStringList& args) {
    program = DesktopHandOff::mailComposer();
    if (program.empty()) {
        ADX_LOG("No mail composer (xdg-email) is installed");
        return false;
    }
    for (const auto& a : DesktopHandOff::mailArguments(mail))
        args << QString::fromStdString(a);
    return true;
}

} // namespace

int DesktopHandOff::composersWatched() { return gComposersWatched; }

bool DesktopHandOff::composeMail(const Mail& mail) {
    std::string program;
    QStringList args;
    if (!composerCommand(mail, program, args))
        return false;
    const bool ok = QProcess::startDetached(QString::fromStdString(program), args);
    if (!ok)
        ADX_LOG("The mail composer %s could not be started", program.c_str());
    return ok;
}

bool DesktopHandOff::composeMail(const Mail& mail, std::function<void(const std::string& why)> failed) {
    std::string program;
    QStringList args;
    if (!composerCommand(mail, program, args))
        return false;
    // Not parented: the owner's mail program must not be ended with this program. The object is
    // deleted once the composer has ended.
    auto* process = new QProcess;
    ++gComposersWatched;
    // The count falls when the object is destroyed, which is later than the composer's exit
    // because deleteLater() waits for the event loop.
    QObject::connect(process, &QObject::destroyed, [] { --gComposersWatched; });
    process->setProgram(QString::fromStdString(program));
    process->setArguments(args);
    // Only standard output is discarded; standard error stays piped, as the finished handler reads
    // the reason from it.
    process->setStandardOutputFile(QProcess::nullDevice());
    auto report = std::make_shared<std::function<void(const std::string&)>>(std::move(failed));
    QObject::connect(process, &QProcess::finished, process,
                     [process, report, program](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) {
                             std::string why = process->readAllStandardError().trimmed().toStdString();
                             // A composer that fails silently with code 3 is reported as its path
                             // followed by "ended with status 3".
                             if (why.empty())
                                 why = program + " ended with status " + std::to_string(code);
                             ADX_LOG("The mail composer failed: %s", why.c_str());
                             if (*report)
                                 (*report)(why);
                         }
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, program](QProcess::ProcessError error) {
        // A crash also emits finished, which reports and deletes there. A failed start emits no
        // finished, so the object is deleted here, and the caller learns of it from the return
        // value, not from the callback.
        if (error != QProcess::FailedToStart)
            return;
        ADX_LOG("The mail composer %s could not be started", program.c_str());
        process->deleteLater();
    });
    process->start();
    // Blocks the calling thread for up to five seconds.
    if (!process->waitForStarted(5000)) {
        // errorOccurred has deleted it, or will.
        return false;
    }
    return true;
}

} // namespace platform::ui
