// The program's entry: the launcher does the work; main only chooses the main job.

#include "app/Launcher.h"
#include "app/ScreensMainJob.h"

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    int rc = 0;
    {
        app::Launcher launcher(std::make_unique<app::ScreensMainJob>());
        rc = launcher.run(argc, argv);
    }
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds look for leaks here, while every library is still loaded: the check the
    // sanitizer runs by itself comes after the libraries' exit code has torn down their state
    // (the graphics driver's among them), and it could crash there.
    __lsan_do_leak_check();
#endif
    return rc;
}
