// The program's entry: the launcher does the work; main only chooses the main job and sends the
// toolkit's own messages to the log.

#include "app/Launcher.h"
#include "app/ScreensMainJob.h"
#include "platform/Log.h"
#include "session/SessionRebuild.h"

#include <QtGlobal>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The toolkit's notes ("XDG_RUNTIME_DIR not set", a missing font...) are the log's; its
// critical and fatal messages stay on the terminal as well, as the program's own errors do.
void toolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const std::string line = text.toStdString();
    ADX_LOG("Qt: %s", line.c_str());
    if ((type == QtCriticalMsg || type == QtFatalMsg) && platform::Log::isQuiet())
        std::fprintf(stderr, "tessivon: %s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(toolkitMessage);
    // A session a cut left with its recording alone is rebuilt by this program given that
    // recording as its input.
    std::error_code ec;
    session::SessionRebuild::setProgram(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    int rc = 0;
    {
        app::Launcher launcher(std::make_unique<app::ScreensMainJob>());
        rc = launcher.run(argc, argv);
    }
    // A writer held by a disk that does not answer is not waited for by the exit either.
    app::Launcher::endAtOnceWhenAWriterIsLeft(rc);
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds look for leaks here, while every library is still loaded: the check the
    // sanitizer runs by itself comes after the libraries' exit code has torn down their state
    // (the graphics driver's among them), and it could crash there.
    __lsan_do_leak_check();
#endif
    return rc;
}
