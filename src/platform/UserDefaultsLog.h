#pragma once
// The settings store as the log lists it at a start. A store of ordinary size is listed whole
// (the registered defaults overlaid by the store, as dictionaryRepresentation() gives it); one
// swollen with rows nobody reads is not written out row by row, nor loaded whole to be listed:
// its first `limit` rows are listed and the rest only counted.
//
// Threads: any (the store's own lock guards each read).

#include "platform/UserDefaults.h"
#include "platform/Value.h"

#include <cstddef>

namespace platform {

// What to list; `notListed` is how many keys of the store were left out.
Dictionary userDefaultsForLog(const UserDefaults& store, std::size_t limit, std::size_t& notListed);

} // namespace platform
