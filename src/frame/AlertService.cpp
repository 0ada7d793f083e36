/*
 * Keeps one alert service for the whole process behind a mutex, beginning with one that only logs;
 * a caller's show runs after the lock is released.
 */
#include "frame/AlertService.h"

#include "platform/Log.h"

#include <mutex>
#include <vector>

namespace frame {
namespace {

class LoggingAlertService final : public AlertService {
public:
    void show(AlertRequest request) override {
        // Neither clicked nor dismissed is called here, so the caller gets no button index.
        ADX_LOG("Alert (no display): %s :: %s", request.title.c_str(), request.message.c_str());
    }
};

std::mutex gMutex;
std::shared_ptr<AlertService>& current() {
    // Never deleted, so the pointer outlives the destruction of other statics at exit.
    static auto* s = new std::shared_ptr<AlertService>(std::make_shared<LoggingAlertService>());
    return *s;
}

} // namespace

AlertService& AlertService::shared() {
    std::lock_guard lock(gMutex);
    return *current();
}

void AlertService::install(std::shared_ptr<AlertService> service) {
    std::lock_guard lock(gMutex);
    // shared() hands out references; a replaced service is kept alive so none of them dangles.
    static auto* retired = new std::vector<std::shared_ptr<AlertService>>;
    retired->push_back(current());
    current() = service ? std::move(service) : std::make_shared<LoggingAlertService>();
}

} // namespace frame
