#pragma once
// The layout's single-precision rounding: floor or ceil after the value has been narrowed to a
// float, as the layout rules are written, so that a value just above a whole point in double
// precision still rounds as it does in single precision.

#include <cmath>

namespace interface {

inline double floorf1(double v) {
    return std::floor(static_cast<float>(v));
}
inline double ceilf1(double v) {
    return std::ceil(static_cast<float>(v));
}

} // namespace interface
