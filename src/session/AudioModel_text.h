#pragma once
// The texts the session model makes (AudioModel's text helpers): the name a kept recording
// takes, the wording of a session's status summary, a segment's file name, what the owner
// calls a recorded command, and the localised messages. Pure functions of their arguments
// (the localised messages read the string table); any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace session {
class SessionSummaryReporter;
}

namespace session::model_text {

// `head` and the summary after it, one space between (the summary's own leading blank is
// not doubled), its counts set apart; `head` alone when the summary is empty.
std::string withStatusSummary(const std::string& head, const std::string& summary);
// `text` with a comma after each count that another count follows ("Reprimands: 1, Praise:
// 0"): the summary keeps its counts one blank apart, which reads as one run of words.
std::string countsSetApart(const std::string& text);
// The name the recording takes after its duration: the last "." becomes " (H-MM).".
std::string recordingPathWithDuration(const std::string& path, double durationSeconds);
// The e-mail part of a kept session's status summary: " Emails Sent: N", and
// " Emails Failed: M" when any alert could not be delivered.
std::string emailSummaryText(const SessionSummaryReporter& mail);
// The snapshot feed's part of it, in words: " Feed: N pictures sent", then what the feed
// missed in its own brief words (`missedInBrief`), or else ", M missed" when pictures did not
// reach the cloud folder (it was gone).
std::string feedSummaryText(std::int64_t sent, std::int64_t missed, const std::string& missedInBrief = {});
// The "%@[%03d].arl" name of segment `index` of a recording.
std::string segmentFileName(const std::string& recordingPath, std::size_t index);
// What the owner calls a recorded command ("ReprimandRecording.m4a", "PraiseRecording.m4a"):
// "reprimand", "praise".
std::string recordedCommandName(const std::string& fileName);
// The localised text of `key` (table "Localizable"), or `fallback` while the table lacks it,
// with its numeric conversions filled from `numbers` in order ("%@" takes a number too).
std::string localisedMessage(const std::string& key, const std::string& fallback,
                             const std::vector<double>& numbers = {});

} // namespace session::model_text
