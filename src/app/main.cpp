// The program's entry: the launcher does the work; main only chooses the main job.

#include "app/Launcher.h"
#include "app/SessionMainJob.h"

#include <memory>

int main(int argc, char** argv) {
    app::Launcher launcher(std::make_unique<app::SessionMainJob>());
    return launcher.run(argc, argv);
}
