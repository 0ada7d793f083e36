/*
 * Builds a colour from one description and works out the other at once, so a finished object holds
 * both and reading it needs no arithmetic.
 */
#include "frame/Colour.h"

#include <algorithm>
#include <cmath>

namespace frame {
namespace {
double clamp01(double v) {
    // Comparisons with NaN are false, so the negated test catches it where v <= 0.0 would let it
    // through.
    if (!(v > 0.0))
        return 0.0; // also NaN
    return v > 1.0 ? 1.0 : v;
}
} // namespace

Colour Colour::fromRGBA(double red, double green, double blue, double alpha) {
    Colour c;
    c.r_ = clamp01(red);
    c.g_ = clamp01(green);
    c.b_ = clamp01(blue);
    c.a_ = clamp01(alpha);
    double mx = std::max({c.r_, c.g_, c.b_});
    double mn = std::min({c.r_, c.g_, c.b_});
    double delta = mx - mn;
    c.v_ = mx;
    c.s_ = mx > 0.0 ? delta / mx : 0.0;
    if (delta > 0.0) {
        double h;
        if (mx == c.r_)
            h = (c.g_ - c.b_) / delta;
        else if (mx == c.g_)
            h = 2.0 + (c.b_ - c.r_) / delta;
        else
            h = 4.0 + (c.r_ - c.g_) / delta;
        h /= 6.0;
        // Red largest with blue above green gives a negative hue: (1, 0, 0.5) gives -0.5 / 6,
        // about -0.083, which becomes 0.917.
        if (h < 0.0)
            h += 1.0;
        // Adding 1 to a tiny negative hue can round to exactly 1.
        if (h >= 1.0)
            h -= 1.0;
        c.h_ = h;
    }
    return c;
}

Colour Colour::fromHSBA(double hue, double saturation, double brightness, double alpha) {
    Colour c;
    c.h_ = std::isfinite(hue) ? hue : 0.0;
    c.s_ = clamp01(saturation);
    c.v_ = clamp01(brightness);
    c.a_ = clamp01(alpha);
    double h6 = (c.h_ - std::floor(c.h_)) * 6.0;
    // The wrapped fraction can likewise round up to 1, making h6 6; the limit keeps it in the last
    // sector.
    int sector = std::min(static_cast<int>(h6), 5);
    double f = h6 - sector;
    double v = c.v_, s = c.s_;
    double p = v * (1.0 - s);
    double q = v * (1.0 - s * f);
    double t = v * (1.0 - s * (1.0 - f));
    switch (sector) {
    case 0:
        c.r_ = v, c.g_ = t, c.b_ = p;
        break;
    case 1:
        c.r_ = q, c.g_ = v, c.b_ = p;
        break;
    case 2:
        c.r_ = p, c.g_ = v, c.b_ = t;
        break;
    case 3:
        c.r_ = p, c.g_ = q, c.b_ = v;
        break;
    case 4:
        c.r_ = t, c.g_ = p, c.b_ = v;
        break;
    default:
        c.r_ = v, c.g_ = p, c.b_ = q;
        break;
    }
    return c;
}

} // namespace frame
