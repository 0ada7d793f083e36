/*
 * Converts between frequencies and hues on one process-wide linear scale, and derives brightness
 * from magnitude on a logarithmic one. The public conversions take a copy of the shared mapping
 * through current(), which fills it from the delegate on first use, and then compute on that copy
 * with no lock held. reset() replaces the whole mapping, while setMinFrequency() changes the two
 * bounds and keeps the hue circle. The minimum brightness is an atomic of its own, outside the
 * lock.
 */
#include "frame/UIColorProperties.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace frame::UIColorProperties {
namespace {

struct Mapping {
    double minFrequency = AppDelegateHub::kDefaultMinFrequency;
    double maxFrequency = AppDelegateHub::kDefaultMaxFrequency;
    double hueRange = AppDelegateHub::kDefaultHueRange;
    double baseHue = AppDelegateHub::kDefaultBaseHue;
};

// The parameters change rarely (start of a session, loading a recording) and are read for
// every packet: a small lock keeps the four values consistent with each other, so a reader
// never mixes an old minimum with a new maximum.
struct State {
    std::mutex m;
    Mapping mapping;
    bool loaded = false;
};
State& state() {
    // Allocated once and never destroyed, so a thread that still maps colours while the program
    // exits finds a live mutex.
    static auto* s = new State;
    return *s;
}
std::atomic<double> gMinimumBrightness{0.4};

Mapping fromDelegate() {
    Mapping m;
    if (auto* hub = AppDelegateHub::shared()) {
        m.minFrequency = hub->frequencyMapping_minFrequency();
        m.maxFrequency = hub->frequencyMapping_maxFrequency();
        m.hueRange = hub->frequencyMapping_HueRange();
        m.baseHue = hub->frequencyMapping_BaseHue();
    }
    return m;
}

// Returns a copy, so callers compute without the lock. The first load runs with the lock held: the
// delegate's getters must not call back into this mapping, as the mutex is not recursive.
Mapping current() {
    auto& s = state();
    std::lock_guard lock(s.m);
    if (!s.loaded) {
        s.mapping = fromDelegate();
        s.loaded = true;
    }
    return s.mapping;
}

// An empty or inverted range, or a hue circle of no size, has no frequency scale.
bool degenerate(const Mapping& m) {
    // The negated comparisons also catch NaN, and the last test catches bounds whose difference is
    // infinite.
    return !(m.maxFrequency > m.minFrequency) || !(m.hueRange > 0.0) || !std::isfinite(m.maxFrequency - m.minFrequency);
}

double frequencyFromHue(const Mapping& m, double hue) {
    if (degenerate(m))
        return m.minFrequency;
    double x = m.hueRange * hue;
    // Undoes the wrap of hueFromFrequency. With the defaults, hue 0.5 gives x = 180, above the
    // base 45, so x becomes -180.01, t is 225.01 / 360 = 0.625 and the result about 1362.5 Hz.
    if (x > m.baseHue)
        x -= m.hueRange + 0.01;
    double t = (m.baseHue - x) / m.hueRange;
    return m.minFrequency + t * (m.maxFrequency - m.minFrequency);
}

double hueFromFrequency(const Mapping& m, double frequency) {
    if (degenerate(m))
        return m.hueRange > 0.0 ? m.baseHue / m.hueRange : 0.0;
    double f = frequency;
    if (!(f >= m.minFrequency))
        f = m.minFrequency; // also NaN
    if (f > m.maxFrequency)
        f = m.maxFrequency;
    double h = m.baseHue - ((f - m.minFrequency) / (m.maxFrequency - m.minFrequency)) * m.hueRange;
    // The extra 0.01 keeps the two ends of the range apart. With the defaults, 2000 Hz gives h =
    // -315 and wraps to 45.01; without the gap it would land on 45, the hue of 300 Hz, and read
    // back as that.
    if (h < 0.0)
        h = m.hueRange + h + 0.01;
    double hue = h / m.hueRange;
    // Compared with the clamped f, not the argument, so an input outside the range does not trip
    // it.
    ADX_ASSERT(std::fabs(frequencyFromHue(m, hue) - f) < 0.005, "Logic error - reverse calc fails");
    return hue;
}

double brightnessFor(double magnitude, double maxMagnitude) {
    // A maximum of 0 (silence) or less has no scale: the log of 1 is 0. Nothing is brighter
    // than the cap, and nothing at or below zero magnitude is lit.
    double m = magnitude > 0.0 ? magnitude : 0.0;
    double denominator = maxMagnitude > 0.0 ? std::log(maxMagnitude + 1.0) : 0.0;
    if (!(denominator > 0.0) || !std::isfinite(denominator))
        return m > 0.0 ? 1.0 : 0.0;
    // For magnitude 10 against a maximum of 100 this is log(3) / log(101), about 0.24. With a
    // small maximum the quotient can pass 1, hence the cap below.
    double b = std::log(std::sqrt(0.4 * m) + 1.0) / denominator;
    if (!std::isfinite(b))
        return 1.0;
    return std::min(b, 1.0);
}

ColourSet makeSet(std::initializer_list<Colour> colours) {
    // Places the list does not fill keep a value-initialised Colour. The list may hold at most
    // six, since std::copy does not check the end of the array.
    ColourSet set{}; // clear
    std::copy(colours.begin(), colours.end(), set.begin());
    return set;
}

Colour rgba(double r, double g, double b, double a) {
    return Colour::fromRGBA(r, g, b, a);
}
// These two must stay above kStateSets, which copies them: objects in one source file are
// initialised in order of definition.
const Colour kYellow = rgba(1.0, 1.0, 0.0, 1.0);
const Colour kWhite = rgba(1.0, 1.0, 1.0, 1.0);

// Made before main() runs and never changed.
const std::array<ColourSet, 6> kStateSets = {
    makeSet({}),
    makeSet({rgba(0.7, 0.7, 0.7, 0.8), rgba(0.6, 0.6, 0.6, 0.3)}),
    makeSet({rgba(1.0, 1.0, 0.5, 1.0), rgba(1.0, 1.0, 0.5, 0.3)}),
    makeSet({rgba(1.0, 0.0, 0.0, 1.0), rgba(1.0, 0.0, 0.5, 0.4), rgba(1.0, 0.0, 0.5, 0.2)}),
    makeSet({rgba(0.5, 0.5, 0.5, 1.0), kWhite}),
    makeSet({kWhite, kWhite, kWhite, rgba(0.0, 0.0, 0.0, 1.0), kYellow, kYellow}),
};

} // namespace

void reset() {
    auto& s = state();
    Mapping m = fromDelegate();
    std::lock_guard lock(s.m);
    s.mapping = m;
    s.loaded = true;
}

void setMinFrequency(double minFrequency, double andMaxFrequency) {
    // Must come before the lock, because it takes the same mutex. It also marks the mapping as
    // loaded; otherwise the next current() would overwrite the new bounds with the delegate's.
    current(); // the hue circle comes from the delegate as usual
    auto& s = state();
    std::lock_guard lock(s.m);
    s.mapping.minFrequency = minFrequency;
    s.mapping.maxFrequency = andMaxFrequency;
}

double getHueFromFrequency(double frequency) {
    return hueFromFrequency(current(), frequency);
}

double getFrequencyFromHue(double hue) {
    return frequencyFromHue(current(), hue);
}

Colour getColorFromFrequency(double frequency, double withMagnitude, double andMaxMagnitude) {
    double hue = getHueFromFrequency(frequency);
    // Saturation starts at 0.95 for magnitude 0 and is full from about 0.05 upwards.
    double sat = std::min(withMagnitude + static_cast<double>(0.95f), 1.0);
    double bright = brightnessFor(withMagnitude, andMaxMagnitude);
    return Colour::fromHSBA(hue, sat, bright, 1.0);
}

void setMinimumBrightnessForMagnitude(double magnitude, double withMaximumMagnitude) {
    // The 200 Hz affects only the hue; the brightness is worked out from the two magnitudes alone.
    gMinimumBrightness.store(brightness(getColorFromFrequency(200.0, magnitude, withMaximumMagnitude)));
}

double getMinimumBrightness() {
    return gMinimumBrightness.load();
}

const ColourSet* getColorsForState(int state) {
    if (state == 7)
        return &kStateSets[0];
    if (state < 1 || state > 6)
        return nullptr;
    return &kStateSets[static_cast<size_t>(state - 1)];
}

double brightness(const Colour& colour) {
    return colour.brightness();
}
double saturation(const Colour& colour) {
    return colour.saturation();
}
double alpha(const Colour& colour) {
    return colour.alpha();
}
// Uses the mapping in force now, so a colour made under another range reads back as a different
// frequency.
double frequency(const Colour& colour) {
    return getFrequencyFromHue(colour.hue());
}

bool isTheSameColorAs(const Colour& colour, const Colour& other) {
    return colour.hue() == other.hue() && colour.saturation() == other.saturation() &&
           colour.brightness() == other.brightness() && colour.alpha() == other.alpha();
}

std::string altDescription(const Colour& colour) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "<UIColor: Frequency: %f\tHue: %f\tSaturation: %f\tBrightness: %f\tAlpha: %f>",
                  frequency(colour), colour.hue(), colour.saturation(), colour.brightness(), colour.alpha());
    return buf;
}

} // namespace frame::UIColorProperties
