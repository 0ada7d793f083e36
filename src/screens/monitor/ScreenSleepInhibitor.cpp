#include "screens/monitor/ScreenSleepInhibitor.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <cstdlib>
#include <filesystem>

namespace screens::ScreenSleepInhibitor {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

// A session bus that is already there: its address is given, or it listens at the user's
// runtime folder. Without one the bus library would launch a bus of its own for the display
// (forking from a threaded program) only for a screen saver that cannot be on it.
bool sessionBusIsThere() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

} // namespace

std::uint32_t inhibit(const std::string& application, const std::string& reason) {
    if (!sessionBusIsThere()) {
        ADX_LOG("No session bus: the screen may sleep during the session");
        return 0;
    }
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        ADX_LOG("No session bus: the screen may sleep during the session");
        return 0;
    }
    QDBusInterface saver(kService, kPath, kService, bus);
    saver.setTimeout(2000);
    const QDBusReply<uint> reply =
        saver.call("Inhibit", QString::fromStdString(application), QString::fromStdString(reason));
    if (!reply.isValid()) {
        ADX_LOG("No screen-saver service answered (%s): the screen may sleep during the session",
                reply.error().message().toStdString().c_str());
        return 0;
    }
    return reply.value();
}

void uninhibit(std::uint32_t cookie) {
    if (!cookie)
        return;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusInterface saver(kService, kPath, kService, bus);
    saver.setTimeout(2000);
    saver.call(QDBus::NoBlock, "UnInhibit", cookie);
}

} // namespace screens::ScreenSleepInhibitor
