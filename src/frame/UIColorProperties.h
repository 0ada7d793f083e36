#pragma once
// The shared vocabulary of colour: a sound's dominant frequency becomes a hue, its magnitude
// the brightness, and each display state of a plotted point has a fixed set of six colours. A
// colour can be turned back into a frequency, so colours stored in history and analysis
// records read back as frequencies.
//
// The mapping range and hue circle are process-wide. They are read from the application
// delegate on first use and by reset() (the defaults 300 to 2000 Hz, base 45 and range 360
// degrees while no delegate is registered). Any thread may map; reset() and setMinFrequency()
// may run on any thread too, and each mapping reads one consistent set of values.

#include "frame/Colour.h"

#include <array>
#include <string>

namespace frame::UIColorProperties {

using ColourSet = std::array<Colour, 6>;

// Re-reads the range and the hue circle from the application delegate.
void reset();
// Replaces only the range (a recorded session's own range).
void setMinFrequency(double minFrequency, double andMaxFrequency);

// Hue in turns, from 0 to just above 1: the minimum frequency is the base hue and hues fall
// as the frequency rises, wrapping round the circle with a gap of 0.01 degree. Frequencies
// outside the range take the nearer end; an empty or inverted range maps everything to the
// minimum's hue.
double getHueFromFrequency(double frequency);
// The inverse of getHueFromFrequency.
double getFrequencyFromHue(double hue);
// Hue from the frequency; saturation and brightness from the magnitude against the maximum.
Colour getColorFromFrequency(double frequency, double withMagnitude, double andMaxMagnitude);

void setMinimumBrightnessForMagnitude(double magnitude, double withMaximumMagnitude);
double getMinimumBrightness();

// The six colours of display state 1 to 7 (7 is the set of 1); nullptr for any other state.
const ColourSet* getColorsForState(int state);

// Components of a colour's hue-saturation-brightness-alpha decomposition.
double brightness(const Colour& colour);
double saturation(const Colour& colour);
double alpha(const Colour& colour);
// The frequency the colour's hue stands for.
double frequency(const Colour& colour);
// Hue, saturation, brightness and alpha all exactly equal.
bool isTheSameColorAs(const Colour& colour, const Colour& other);
std::string altDescription(const Colour& colour);

} // namespace frame::UIColorProperties
