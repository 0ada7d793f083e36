#pragma once
// The settings store as the log lists it at a start. A store of ordinary size (no more than
// `limit` rows) is listed whole: the registered defaults overlaid by the store, as
// dictionaryRepresentation() gives it. One swollen far beyond the program's own settings holds
// rows nobody reads: it is neither loaded whole nor written out row by row, only counted.
//
// Threads: any (the store's own lock guards each read).

#include "platform/UserDefaults.h"
#include "platform/Value.h"

#include <cstddef>

namespace platform {

// What to list; `notListed` is how many keys of the store were left out (all of them, or none).
Dictionary userDefaultsForLog(const UserDefaults& store, std::size_t limit, std::size_t& notListed);

} // namespace platform
