/*
 * Keeps the process-wide environment of the snapshot feed under a mutex. A default fills the empty
 * slot on demand; callers share ownership, so an environment replaced by install() lives on while
 * someone still holds it.
 */
#include "remote/RemoteMonitoringEnvironment.h"

#include "remote/DefaultRemoteMonitoringEnvironment.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::shared_ptr<RemoteMonitoringEnvironment> gInstalled;
} // namespace

std::shared_ptr<RemoteMonitoringEnvironment> RemoteMonitoringEnvironment::shared() {
    std::lock_guard lock(gMutex);
    if (!gInstalled)
        gInstalled = std::make_shared<DefaultRemoteMonitoringEnvironment>();
    return gInstalled;
}

void RemoteMonitoringEnvironment::install(std::shared_ptr<RemoteMonitoringEnvironment> environment) {
    std::lock_guard lock(gMutex);
    gInstalled = std::move(environment);
}
