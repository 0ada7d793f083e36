/*
 * Keeps the process's one registered hub in an atomic pointer that owns nothing.
 */
#include "frame/AppDelegateHub.h"

namespace frame {
namespace {
std::atomic<AppDelegateHub*> gShared{nullptr};
} // namespace

AppDelegateHub* AppDelegateHub::shared() {
    return gShared.load();
}

void AppDelegateHub::setShared(AppDelegateHub* hub) {
    gShared.store(hub);
}

} // namespace frame
