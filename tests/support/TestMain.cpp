#include "support/TestSupport.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
// Qt and the system libraries are not built for the race checker, which cannot see their locks
// and atomics: the memory that their code touches through the allocator and the string
// functions is left unchecked (every hand-over inside them would look like a race). Children
// that the toolkit forks to start a program, and the tests that fork a traced child, may start
// threads before they exec or exit. TSAN_OPTIONS adds to these or overrides them.
extern "C" __attribute__((used)) const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1:die_after_fork=0";
}
#endif

namespace testsupport {

const std::string& tempRoot() {
    static const std::string root = [] {
        std::string tmpl = (fs::temp_directory_path() / "tessivon-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return root;
}

std::string makeTempDir(const std::string& name) {
    static std::atomic<int> n{0};
    fs::path p = fs::path(tempRoot()) / (name + "-" + std::to_string(n++));
    fs::create_directories(p);
    return p.string();
}

std::string soundPath(const std::string& fileName) { return std::string(TESSIVON_SOUNDS_DIR) + "/" + fileName; }

} // namespace testsupport

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    platform::dispatch::setMainThread();
    // Every program state the tests touch lives under the temporary root.
    setenv("TESSIVON_HOME", testsupport::tempRoot().c_str(), 1);
    int rc = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // Look for leaks now, while every library is still loaded. The check the sanitizer runs by
    // itself comes after the libraries' own exit code has torn down their state (the graphics
    // driver's among them), and on a clean machine it crashed there ("Tracer caught signal 11"
    // in its scan) after every test had passed. A no-op when leaks are not looked for; it also
    // stands in for the check at exit.
    __lsan_do_leak_check();
#endif
    std::error_code ec;
    fs::remove_all(testsupport::tempRoot(), ec);
    return rc;
}
