#include "platform/dsp/Biquad.h"

namespace platform::dsp {

void biquadFilter(float* data, std::size_t n, std::size_t stride, const BiquadCoefficients& c, float inputKeep[2],
                  float outputKeep[2]) {
    if (n == 0)
        return;
    // The recursion runs in double: a low corner at a high rate puts the poles close to the
    // unit circle, where float state would drift.
    double x2 = inputKeep[0], x1 = inputKeep[1];
    double y2 = outputKeep[0], y1 = outputKeep[1];
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    for (std::size_t i = 0; i < n; ++i) {
        float& s = data[i * stride];
        const double x0 = s;
        const double y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = static_cast<float>(y0); // the kept outputs are the floats actually written
        s = static_cast<float>(y0);
    }
    inputKeep[0] = static_cast<float>(x2);
    inputKeep[1] = static_cast<float>(x1);
    outputKeep[0] = static_cast<float>(y2);
    outputKeep[1] = static_cast<float>(y1);
}

} // namespace platform::dsp
