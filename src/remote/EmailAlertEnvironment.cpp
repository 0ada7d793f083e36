/*
 * Holds the one process-wide environment behind a mutex. The default is made on the first request
 * that finds the slot empty, so installing a null pointer brings a fresh default at the next
 * request.
 */
#include "remote/EmailAlertEnvironment.h"

#include "remote/DefaultEmailAlertEnvironment.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::shared_ptr<EmailAlertEnvironment> gInstalled;
} // namespace

std::shared_ptr<EmailAlertEnvironment> EmailAlertEnvironment::shared() {
    std::lock_guard lock(gMutex);
    if (!gInstalled) gInstalled = std::make_shared<DefaultEmailAlertEnvironment>();
    return gInstalled;
}

void EmailAlertEnvironment::install(std::shared_ptr<EmailAlertEnvironment> environment) {
    std::lock_guard lock(gMutex);
    gInstalled = std::move(environment);
}
