#include "session/AdxLocationMonitoringManager.h"

#include "platform/DateFormatter.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/XmlText.h"
#include "session/SessionText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifndef TESSIVON_VERSION
#define TESSIVON_VERSION "0"
#endif

namespace session {

std::string AdxLocationMonitoringManager::gpxTrackText(const std::string& trackName,
                                                       const std::vector<LocationFix>& fixes) {
    // Written with ' for the attribute quotes, which become " at the end; a ^ (as in a track
    // name) then becomes an apostrophe.
    std::string gpx = "<gpx version='1.1'\n";
    gpx += "creator='Tessivon " + std::string(TESSIVON_VERSION) + " " + std::string(kProductWebPage) + "'\n";
    gpx += "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'\n";
    gpx += "xmlns='http://www.topografix.com/GPX/1/1'\n";
    gpx += "xsi:schemaLocation='http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd'>\n";
    gpx += "<trk>\n";
    // Quotes stay as they are in element text: the quote rewriting below relies on it.
    gpx += "<name>" + platform::escapeXmlText(trackName) + "</name>\n";
    gpx += "<extensions> <line xmlns='http://www.topografix.com/GPX/gpx_style/0/2'>\n";
    gpx += "<color>0000ff</color>\n";
    gpx += "<opacity>1.00</opacity>\n";
    gpx += "<width>2.00</width>\n";
    gpx += "<pattern>Solid</pattern>\n";
    gpx += "</line></extensions>\n";
    gpx += "<trkseg>\n";
    for (const LocationFix& fix : fixes) {
        // A point without a position cannot be drawn; an unknown height is written as 0.
        if (!std::isfinite(fix.latitude) || !std::isfinite(fix.longitude))
            continue;
        const double elevation = std::isfinite(fix.altitude) ? fix.altitude : 0.0;
        gpx += "<trkpt lat='" + text::fixed(fix.latitude, 10) + "' lon='" + text::fixed(fix.longitude, 10) + "'><ele>" +
               text::fixed(elevation, 2) + "</ele><time>" +
               platform::formatDate(fix.timestamp, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'Z'", platform::kPosixLocale, "UTC") +
               "</time></trkpt>\n";
    }
    gpx += "</trkseg>\n</trk>\n</gpx>\n";
    std::replace(gpx.begin(), gpx.end(), '\'', '"');
    std::replace(gpx.begin(), gpx.end(), '^', '\'');
    return gpx;
}

bool AdxLocationMonitoringManager::createGPXTrackFile(const std::string& trackName, const std::string& atPath,
                                                      const std::vector<LocationFix>& fixes) const {
    const std::string text = gpxTrackText(trackName, fixes);
    // Written beside the target, synced and renamed over it, and its folder synced: a failed
    // write or a power cut leaves no half track.
    std::string why;
    if (!platform::writeFileAtomically(atPath, text, &why)) {
        ADX_LOG("GPX track not written: %s", why.c_str());
        return false;
    }
    return true;
}

} // namespace session
