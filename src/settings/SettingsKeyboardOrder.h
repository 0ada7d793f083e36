#pragma once
// The order in which Tab walks the settings screen's controls: the order a reader sees them,
// line by line from the top, and from left to right within a line. A control belongs to the line
// whose first control its middle lies beside, so that a tall button beside two rows of fields
// joins the row it is centred on, and a field under its caption starts a line of its own.
// Plain rules, tested as tables; any thread.

#include <cstddef>
#include <vector>

namespace settings {

struct SettingsKeyboardOrder {
    struct Box {
        double x = 0, y = 0, width = 0, height = 0;
        // A control that acts on all the lines beside it (the tri-tone's Play beside its three
        // tones): walked after every other control given, wherever its middle lies.
        bool afterTheRest = false;
    };
    // The property a control carries (true) to be walked after the rest of its row.
    static constexpr const char* kAfterTheRestProperty = "tessivonTabAfterTheRest";
    // The indices of `boxes` in reading order (ties keep the order given).
    static std::vector<std::size_t> readingOrder(const std::vector<Box>& boxes);
};

} // namespace settings
