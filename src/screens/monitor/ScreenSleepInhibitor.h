#pragma once
// Keeps the display awake during a session: the desktop's screen-saver service on the session
// bus (org.freedesktop.ScreenSaver Inhibit / UnInhibit). Without a session bus or a service
// that answers, nothing happens (logged once per call). Main thread.

#include <cstdint>
#include <string>

namespace screens::ScreenSleepInhibitor {

// The cookie to hand back to uninhibit, or 0 when no service took the request.
std::uint32_t inhibit(const std::string& application, const std::string& reason);
void uninhibit(std::uint32_t cookie);

} // namespace screens::ScreenSleepInhibitor
