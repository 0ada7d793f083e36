// The program's standard error stream keeps the sound libraries' lines out of the terminal and
// passes every other line on whole, the last one too when it has no line's end. Each case runs
// in a child process, whose standard error is a pipe read here: the stream is replaced for the
// rest of a process's life.

#include "platform/audio/SoundLibraryMessages.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kOnTheDescriptor = "\x01";

// What the child wrote on its standard error, its writes made one by one through the C stream.
std::string terminalAfter(const std::vector<std::string>& writes) {
    int fds[2];
    if (pipe(fds) != 0)
        return "(no pipe)";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        // The log keeps to its file, as without --verbose: what reaches the pipe is the terminal's.
        platform::Log::setQuiet(true);
        platform::audio::routeSoundLibraryMessagesToLog();
        for (const auto& w : writes) {
            // Marked writes go on the descriptor itself, past the stream: they show where in the
            // terminal's order the stream's text had arrived by then.
            if (w.rfind(kOnTheDescriptor, 0) == 0) {
                const std::string direct = w.substr(std::string(kOnTheDescriptor).size());
                [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, direct.data(), direct.size());
            } else {
                std::fputs(w.c_str(), stderr);
            }
        }
        std::exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

} // namespace

TEST(SoundLibraryMessages, EveryOtherLineReachesTheTerminalWholeTheLastWithoutItsEndToo) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string terminal;
    } cases[] = {
        {"a last line without its end", {"tessivon: stopping"}, "tessivon: stopping"},
        {"a line in pieces", {"tessivon: ", "stopping", " now\n"}, "tessivon: stopping now\n"},
        {"a library's line is kept off", {"ALSA lib pcm.c:2664:(snd_pcm_open) Unknown PCM\n", "done\n"}, "done\n"},
        {"a library's line in pieces",
         {"ALS", "A lib conf.c:1: x\n", "Expression 'ret' failed in 'pa_linux_alsa.c', line: 1\n", "end"},
         "end"},
        {"a library's words inside another line are that line's",
         {"note: ", "ALSA lib is quiet\n"},
         "note: ALSA lib is quiet\n"},
        {"a line that only began like a library's", {"ALSA", " is a sound system"}, "ALSA is a sound system"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminalAfter(c.writes), c.terminal) << c.name;
}

// The two halves of the stream's mend, each alone: a line that cannot be a library's reaches the
// terminal at once, before anything written after it (not at the program's exit); and a start
// of a line still held at the exit, because it might have become a library's, is judged there
// as it stands (not lost).
TEST(SoundLibraryMessages, ALineThatCannotBeALibrarysGoesOnAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string terminal;
    } cases[] = {
        {"a line without its end, then the descriptor", {"tessivon: working", "\x01|later|"},
         "tessivon: working|later|"},
        {"a line that stopped looking like a library's", {"ALSA", " is a sound system", "\x01|later|", "\n"},
         "ALSA is a sound system|later|\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminalAfter(c.writes), c.terminal) << c.name;
}

TEST(SoundLibraryMessages, WhatIsStillHeldAtTheExitIsJudgedThere) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string terminal;
    } cases[] = {
        {"the start of a library's mark, and the end of the program", {"ALSA"}, "ALSA"},
        {"a line after a library's, cut short at the exit", {"ALSA lib x.c:1: y\n", "Expres"}, "Expres"},
        {"a library's whole line without its end stays off", {"ALSA lib pcm.c:2664:(snd_pcm_open) Unknown PCM"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminalAfter(c.writes), c.terminal) << c.name;
}
