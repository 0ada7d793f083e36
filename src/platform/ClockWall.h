#pragma once
// The program's time back on the wall's after a recording drove it ahead (see Clock).
//
// With a reading speed set (Clock::setReadingSpeed: a recording read faster than real time as
// the window's microphone), the time line is the wall's whenever no recording drives it. While the
// recording drives it, now() runs ahead of the wall by what the recording gains on it; once what
// it drove is over (its session finalised), returnClockToWall() puts now() back on the wall's
// time, so that the next session is dated at its press. Media time runs on unchanged: it never
// goes back, and what is due on it keeps its order. Nothing happens while a recording drives the
// clock, when the clock is manual, or without a reading speed (a run whose whole time line is
// sped up keeps it). Defined with the clock's time line, in Clock.cpp.
//
// Threads: any.

namespace platform {

void returnClockToWall();

} // namespace platform
