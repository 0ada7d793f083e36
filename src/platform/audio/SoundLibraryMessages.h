#pragma once
// The sound libraries under the device probing (the ALSA library, the JACK client) print their
// own complaints straight to the terminal: dozens of lines on a machine without a sound card or
// without a JACK server, every time the devices are listed. They go to the program's log
// instead, one log line each, where `--verbose` still shows them.
//
// Threads: any; the handlers may be called on any thread the libraries use, never on the
// real-time audio callback (the libraries report there only on opening and closing streams).

namespace platform::audio {

// Installs the handlers; every call after the first does nothing. Call it before the first
// probe of the devices.
void routeSoundLibraryMessagesToLog();

} // namespace platform::audio
