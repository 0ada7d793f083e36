/*
 * Writes a moment into a JPEG as a comment segment, reads it back, and finds the earliest and
 * latest point times of a GPX track. utcText and utcMoment are the two directions of one text
 * form, and the picture's reader depends on the writer's prefix and layout. Input that does not
 * fit gives nullopt or, for the writer, the bytes unchanged.
 */
#include "session/CompanionTimes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace session {

namespace {

// Written by pictureWithTime and looked for by pictureTime, space included; with another prefix,
// pictures already stamped would no longer be recognised.
constexpr const char* kTaken = "taken ";

// "YYYY-MM-DDTHH:MM:SS", perhaps with a fraction, then "Z", at `text`; nullopt otherwise.
std::optional<double> utcMoment(const std::string& text) {
    std::tm t{};
    int consumed = 0;
    // %n stores how many characters were read but does not count as a field, so success is 6, and
    // `consumed` points just past the seconds.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &t.tm_sec, &consumed) != 6)
        return std::nullopt;
    double fraction = 0.0;
    std::size_t at = static_cast<std::size_t>(consumed);
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            fraction += (text[at] - '0') * scale;
    }
    if (at >= text.size() || text[at] != 'Z')
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm takes the fields as UTC, whatever the machine's time zone. Its error value is also
    // the last second of 1969, which is therefore refused too.
    const std::time_t whole = timegm(&t);
    return whole == std::time_t(-1) ? std::nullopt : std::optional<double>(double(whole) + fraction);
}

std::string utcText(double at) {
    // Rounding down keeps the remainder positive before 1970 as well: -0.25 becomes second -1 and
    // 750 ms.
    const std::time_t whole = std::time_t(std::floor(at));
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  std::min(999, int((at - double(whole)) * 1000.0)));
    return text;
}

bool isJpeg(const std::string& bytes) {
    return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

} // namespace

std::string pictureWithTime(const std::string& jpeg, double takenAt) {
    if (!isJpeg(jpeg))
        return jpeg;
    // A comment segment: its marker, its length (itself included), its text.
    const std::string text = kTaken + utcText(takenAt);
    // The length field counts its own two bytes. The text is 6 + 24 characters, so the length is
    // 32, written high byte first as 00 20.
    const std::size_t length = text.size() + 2;
    std::string segment = {char(0xFF), char(0xFE), char(length >> 8), char(length & 0xFF)};
    segment += text;
    // The segment goes straight after the two-byte start marker. A picture stamped twice holds
    // both, and pictureTime finds the newer one first.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::optional<double> pictureTime(const std::string& jpeg) {
    if (!isJpeg(jpeg))
        return std::nullopt;
    // The segments before the picture's data: a marker and a length each.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA || marker == 0xD9) // the data begins, or the picture ends
            break;
        const std::size_t length =
            (std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        // A length under 2 would make `length - 2` wrap round, and one past the end would read a
        // cut-off segment.
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        if (marker == 0xFE) {
            const std::string text = jpeg.substr(at + 4, length - 2);
            // Other comments are passed over, but the first with the prefix decides, even if its
            // time cannot be read.
            if (text.rfind(kTaken, 0) == 0)
                return utcMoment(text.substr(std::string(kTaken).size()));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<TrackTimes> trackTimes(const std::string& gpx) {
    std::optional<TrackTimes> times;
    for (std::size_t at = gpx.find("<trkpt"); at != std::string::npos; at = gpx.find("<trkpt", at + 1)) {
        const std::size_t end = gpx.find("</trkpt>", at);
        const std::size_t time = gpx.find("<time>", at);
        // A time found after the point's end belongs to a later point, so this one is untimed.
        if (time == std::string::npos || (end != std::string::npos && time > end))
            continue;
        // 6 skips "<time>"; 40 characters hold the whole form with up to 19 digits of fraction.
        const auto moment = utcMoment(gpx.substr(time + 6, 40));
        if (!moment)
            continue;
        if (!times)
            times = TrackTimes{*moment, *moment};
        // Points need not be in order of time, so both ends are compared for each.
        times->first = std::min(times->first, *moment);
        times->last = std::max(times->last, *moment);
    }
    return times;
}

} // namespace session
