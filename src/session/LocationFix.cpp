/*
 * Computes great-circle distances on a sphere of the earth's mean radius with the haversine
 * formula, so the earth's flattening is ignored.
 */
#include "session/LocationFix.h"

#include <cmath>
#include <numbers>

namespace session {

namespace {
constexpr double kEarthRadius = 6371008.8; // mean radius, metres
}

double LocationFix::distanceBetween(double latitude1, double longitude1, double latitude2, double longitude2) {
    const double toRadians = std::numbers::pi / 180.0;
    const double phi1 = latitude1 * toRadians;
    const double phi2 = latitude2 * toRadians;
    const double dPhi = (latitude2 - latitude1) * toRadians;
    const double dLambda = (longitude2 - longitude1) * toRadians;
    const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                     std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    // Rounding can take `a` slightly above 1 for opposite points; the clamp keeps the root from
    // becoming NaN. One degree of latitude gives about 111,195 m.
    return 2.0 * kEarthRadius * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1.0 - a)));
}

double LocationFix::distanceFrom(const LocationFix& other) const {
    return distanceBetween(latitude, longitude, other.latitude, other.longitude);
}

} // namespace session
