#pragma once
// Shared by every test program: a temporary folder per test program, the fixture sounds.

#include <string>

namespace testsupport {

// A fresh folder under the program's temporary root (removed when the program ends).
std::string makeTempDir(const std::string& name = "t");
// The root of this program's temporary files.
const std::string& tempRoot();
// Path of a fixture recording under tests/fixtures/sounds.
std::string soundPath(const std::string& fileName);

} // namespace testsupport

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Runs `body` in a child process whose files cannot grow past `bytes`, as on a disk that fills
// there: a write past it fails (SIGXFSZ ignored) instead of ending the child. `body` returns the
// child's exit status, or ends it with _exit; the result is that status, -1 where the child
// could not run or did not exit.
inline int exitOfChildOnAFillingDisk(rlim_t bytes, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace testsupport
