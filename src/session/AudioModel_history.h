#pragma once
// The history's look-up and its entries' activity (AudioModel's history helpers). Pure
// functions of their arguments; any thread.

#include "session/AdxHistoryObject.h"

#include <cstdint>
#include <vector>

namespace session::model_history {

// The entry whose span holds the time (bisection over the starts); -1 when none.
std::int32_t indexOfHistoryArray(const std::vector<AdxHistoryObject>& history, double containingTime);
// The entry state merged with the packet's activity: it only rises.
std::int64_t maintainEntryActivityState(std::int64_t entryState, std::int64_t currentActivity);

} // namespace session::model_history
