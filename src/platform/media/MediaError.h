#pragma once
// Texts for the media layer's failures.

#include <string>

namespace platform::media {

// Container tag that carries the encoder's lead-in (frames) of our own recordings.
inline constexpr const char* kEncoderDelayTag = "encoder_delay";

// The library's description of an error code ("No space left on device", ...).
std::string errorText(int libraryError);
// Sends the media libraries' own messages (errors only) to our log instead of stderr.
// Idempotent; called before the first use of the libraries.
void routeLibraryLog();
// The last component of a path, as error texts name files.
std::string fileNameOf(const std::string& path);

} // namespace platform::media
