#pragma once
// The engine's analysis of a made-up room handed to a monitoring model in the order it came, a
// stretch at a time, as the engine's queue hands it over in a session; each stretch returns the
// history as the screen receives it afterwards.

#include "audio/AnalysisHarness.h"
#include "session/model/ModelTestSupport.h"

#include <cstddef>
#include <vector>

namespace graph_test {

class AnalysisIntoModel {
public:
    explicit AnalysisIntoModel(session::AudioModel& model) : model_(model) {
        analysis_.engine.setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);
    }

    std::vector<session::AdxHistoryObject> play(const std::vector<float>& signal) {
        analysis_.feed(signal);
        for (; handed_ < analysis_.delegate.calls.size(); ++handed_) {
            const auto& [hill, index] = analysis_.delegate.calls[handed_];
            if (hill)
                model_.analyseAudioHill(analysis_.delegate.hills[index]);
            else
                model_.plotAudioNode(analysis_.delegate.nodes[index]);
        }
        session_test::drainMain();
        return model_.historySummaryArray();
    }

private:
    session::AudioModel& model_;
    analysis_test::Harness analysis_;
    std::size_t handed_ = 0;
};

} // namespace graph_test
