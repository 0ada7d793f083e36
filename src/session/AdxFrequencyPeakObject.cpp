/*
 * Puts a frequency and its magnitude into one bracketed text, both formatted by text::fixed().
 */
#include "session/AdxFrequencyPeakObject.h"

#include "session/SessionText.h"

namespace session {

std::string AdxFrequencyPeakObject::description() const {
    return "<AdxFrequencyPeakObject: Freq: " + text::fixed(frequency) + "   Mag: " + text::fixed(magnitude) + ">";
}

} // namespace session
