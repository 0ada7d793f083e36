#pragma once
// The colours of a packet's peaks and of the analysis results that store them (AudioModel's
// colour helpers, AudioModel_colour.cpp). Pure functions of their arguments; any thread.

#include "audio/RozeHillPeaks.h"
#include "frame/Colour.h"
#include "session/AdxAnalysisResultsObject.h"
#include "session/AdxDataPoint.h"
#include "session/AdxFrequencyPeakObject.h"

#include <optional>
#include <vector>

namespace session::model_colour {

void clipPeakMagnitude(audio::RozeHillPeaks& peaks, float toMaximumPeakMag);
std::vector<frame::Colour> getPlotColorsForPeaks(const audio::RozeHillPeaks& peaks, float frequencyPerBin,
                                                 std::optional<float> usingMaximumPeakMag);
std::vector<frame::Colour> getColorArrayForFrequencyPeaks(const std::vector<AdxFrequencyPeakObject>& peaks,
                                                          float withPeakMag);
void updateAnalysisResults(AdxAnalysisResultsObject& result, const audio::RozeHillPeaks& forPeaks,
                           float frequencyPerBin);
void mergeAnalysisResults(const AdxAnalysisResultsObject& result, AdxDataPoint& intoDataPoint);
void getColourMajor1(std::optional<frame::Colour>& major1, std::optional<frame::Colour>& andMajor2,
                     const std::optional<frame::Colour>& fromColour1, const std::optional<frame::Colour>& andColour2,
                     const std::optional<frame::Colour>& andColour3, const std::optional<frame::Colour>& andColour4);

} // namespace session::model_colour
