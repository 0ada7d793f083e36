/*
 * Builds the log text of one graph point: a line for each colour shown, then the state, level and
 * magnitude statistics on a last line without a newline.
 */
#include "session/AdxDataPoint.h"

#include "session/SessionText.h"

#include <algorithm>

namespace session {

std::string AdxDataPoint::description() const {
    std::string out;
    if (colourCodes) {
        // Bounded by the list's own size too, so a shorter list is not read past its end.
        const std::size_t shown = std::min<std::size_t>(6, colourCodes->size());
        for (std::size_t i = 0; i < shown; ++i) {
            const frame::Colour& c = (*colourCodes)[i];
            out += ".colourCode[" + std::to_string(i) + "]\tRed: " + text::fixed(c.red()) +
                   " Green: " + text::fixed(c.green()) + " Blue: " + text::fixed(c.blue()) +
                   " Alpha: " + text::fixed(c.alpha()) + "\n";
        }
    }
    out += ".state = " + text::integer(state) + ", .plotValue = " + text::fixed(plotValue) +
           ", .movingAverageMagnitude = " + text::fixed(movingAverageMagnitude) +
           ", .movingStddevOfMagnitude = " + text::fixed(movingStddevOfMagnitude);
    return out;
}

} // namespace session
