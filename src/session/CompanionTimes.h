#pragma once
// The times a session's picture and track hold in themselves, so that a picture or track set
// aside goes back only to the session it was made in, whatever its name has become.
//
// The picture is the window's JPEG taken as the session ends: the moment it was taken is written
// in it as a comment ("taken YYYY-MM-DDTHH:MM:SS.mmmZ"), right after its first marker. The track
// is a GPX file whose points are timed ("<time>" of each "<trkpt>").
//
// Threads: any (pure functions of the bytes given).

#include <optional>
#include <string>

namespace session {

// `jpeg` with the moment `takenAt` (seconds since 1970) written in it; a picture that is no JPEG
// is given back as it is.
std::string pictureWithTime(const std::string& jpeg, double takenAt);
// The moment written in the picture by pictureWithTime; nullopt when it holds none.
std::optional<double> pictureTime(const std::string& jpeg);

// The first and last moments of a track's points; nullopt when it holds no timed point.
struct TrackTimes {
    double first = 0.0;
    double last = 0.0;
};
std::optional<TrackTimes> trackTimes(const std::string& gpx);

} // namespace session
