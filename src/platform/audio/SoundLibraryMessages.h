#pragma once
// The sound libraries under the device probing (the ALSA library and its plugins, PortAudio's
// ALSA host, the JACK client) print their own complaints straight to the terminal: dozens of
// lines on a machine without a sound card or without a JACK server, every time the devices are
// listed, and more when the sound server goes away under an open stream (at its end and at its
// close). They go to the program's log instead, one log line each, where `--verbose` still shows
// them.
//
// ALSA and JACK hand their messages to handlers. PortAudio's ALSA host writes its own on the C
// library's standard error stream, as any library may: that stream is replaced, once, by one that
// sorts what is written on it line by line. A line that begins as the sound libraries' lines
// begin (isSoundLibraryLine) goes to the log; every other line goes on to the terminal (file
// descriptor 2) as it was. Writes made on descriptor 2 itself (the C++ streams, a sanitizer's
// report) never pass through it.
//
// Threads: any; the handlers may be called on any thread the libraries use, never on the
// real-time audio callback (the libraries report there only on opening and closing streams).

#include <string_view>

namespace platform::audio {

// Installs the handlers and the sorting stream; every call after the first does nothing. Call it
// before the first probe of the devices.
void routeSoundLibraryMessagesToLog();

// Whether `line` is one of the sound libraries' own (the ALSA library's "ALSA lib ...",
// PortAudio's "Expression '...' failed in '...pa_linux_alsa.c'").
bool isSoundLibraryLine(std::string_view line);

} // namespace platform::audio
