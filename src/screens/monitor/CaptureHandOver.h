#pragma once
// Captures handed to the desktop's mail program. The hand-over gives no word of when the mail
// program is done with its attachment (it may read the file only when the owner presses its
// Send), so a capture it was given stays, in its own private folder, until this program ends;
// the program's end removes them all. Folders a killed program left behind are cleared by the
// next capture's look for leftovers, which passes over those kept here.
//
// Main thread (the capture path); the removal at the end runs when the program's statics go.

#include <string>

namespace screens::capture_hand_over {

// Keeps `folder` (a capture's own folder) until the program ends.
void keepUntilTheProgramEnds(const std::string& folder);
// Whether `folder` is one kept for the mail program.
bool isKept(const std::string& folder);
// What the program's end does: removes every kept folder.
void removeAll();

} // namespace screens::capture_hand_over
