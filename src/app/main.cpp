// The program's entry: the launcher does the work; main only chooses the main job.

#include "app/Launcher.h"
#include "app/ScreensMainJob.h"

#include <memory>

int main(int argc, char** argv) {
    app::Launcher launcher(std::make_unique<app::ScreensMainJob>());
    return launcher.run(argc, argv);
}
