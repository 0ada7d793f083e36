#pragma once
// The main job of a program built without the session model: it says so and starts nothing.

#include "app/MainJob.h"

namespace app {

class UnavailableMainJob final : public MainJob {
public:
    static constexpr const char* kMessage =
        "tessivon: monitoring is not available yet: this build has no session model to run a session.";

    frame::AdxCallOutcome startMonitoring(const Context& context) override;
    void finalise(std::function<void(Summary)> done) override;
};

} // namespace app
