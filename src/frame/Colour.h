#pragma once
// A colour as red, green, blue and alpha in 0...1 together with its hue-saturation-brightness
// view, which the frequency-to-colour mapping works in. A colour made from hue, saturation and
// brightness keeps them as given, so its hue still names its frequency when the brightness is
// 0; one made from red, green and blue takes the usual decomposition (hue 0 for greys). No
// toolkit type: the frame and the session model colour without a display; the screens turn it
// into their own colour at the edge.

namespace frame {

class Colour {
public:
    // Clear: (0, 0, 0, 0).
    Colour() = default;
    // Components clamped to 0...1.
    static Colour fromRGBA(double red, double green, double blue, double alpha);
    // Hue in turns (1.0 is a full circle; the red-green-blue values of a hue outside 0...1
    // wrap round), saturation, brightness and alpha clamped to 0...1.
    static Colour fromHSBA(double hue, double saturation, double brightness, double alpha);

    double red() const { return r_; }
    double green() const { return g_; }
    double blue() const { return b_; }
    double alpha() const { return a_; }
    double hue() const { return h_; }
    double saturation() const { return s_; }
    double brightness() const { return v_; }

    bool operator==(const Colour&) const = default;

private:
    double r_ = 0.0, g_ = 0.0, b_ = 0.0, a_ = 0.0;
    double h_ = 0.0, s_ = 0.0, v_ = 0.0;
};

} // namespace frame
