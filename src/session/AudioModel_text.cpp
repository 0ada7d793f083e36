// The texts the session model makes (AudioModel_text.h).

#include "session/AudioModel_text.h"

#include "platform/Localization.h"
#include "session/SessionSummaryReporter.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string_view>

namespace session::model_text {

std::string withStatusSummary(const std::string& head, const std::string& summary) {
    // A summary of nothing but blanks counts as empty too. With head "Saved." and summary " Emails
    // Sent: 3 Feed: 7 pictures sent" the result is "Saved. Emails Sent: 3, Feed: 7 pictures sent".
    const auto first = summary.find_first_not_of(' ');
    return first == std::string::npos ? head : head + " " + countsSetApart(summary.substr(first));
}

std::string countsSetApart(const std::string& text) {
    // A count ends in a digit; the next one begins with a capital and has its colon before the
    // next blank but one ("Emails Sent: 3", "Feed: 7 pictures sent").
    static const std::regex nextCount(R"((\d) (?=[A-Z][A-Za-z]*(?: [A-Z][a-z]*)?: \d))");
    // The look-ahead does not consume the next label, so its own count can be matched in turn;
    // "$1" puts back the digit that was consumed. A label of more than two words gets no comma
    // before it.
    return std::regex_replace(text, nextCount, "$1, ");
}

std::string recordingPathWithDuration(const std::string& path, double duration) {
    // Whole hours come off first and leftover seconds are dropped: 3725 s gives 1 hour, then 125 s
    // left gives 2 minutes, so " (1-02).".
    const long hours = static_cast<long>(std::floor(duration / 3600.0));
    const long minutes = static_cast<long>(std::floor((duration - static_cast<double>(hours) * 3600.0) / 60.0));
    char suffix[64];
    if (minutes < 10)
        std::snprintf(suffix, sizeof suffix, " (%ld-0%ld).", hours, minutes);
    else
        std::snprintf(suffix, sizeof suffix, " (%ld-%ld).", hours, minutes);
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder, not to an extension; the suffix then goes
    // at the end without its closing dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        std::string s(suffix);
        return path + s.substr(0, s.size() - 1);
    }
    // The suffix brings its own dot, so the old one is skipped: "a.m4a" becomes "a (1-02).m4a".
    return path.substr(0, dot) + suffix + path.substr(dot + 1);
}

std::string emailSummaryText(const SessionSummaryReporter& mail) {
    char text[160];
    std::snprintf(text, sizeof text, " Emails Sent: %ld", static_cast<long>(mail.numberOfReportsDuringSession()));
    std::string out = text;
    // A mail the server refused or never took is no mail sent: the owner is told.
    if (const auto failed = mail.numberOfFailedReportsDuringSession(); failed > 0) {
        std::snprintf(text, sizeof text, " Emails Failed: %ld", static_cast<long>(failed));
        out += text;
    }
    return out;
}

std::string feedSummaryText(std::int64_t sent, std::int64_t missed, const std::string& missedInBrief) {
    std::string out = " Feed: " + std::to_string(sent) + (sent == 1 ? " picture sent" : " pictures sent");
    // The brief words win over the number: `missed` is read only when they are empty.
    if (!missedInBrief.empty())
        out += ", " + missedInBrief;
    else if (missed > 0)
        out += ", " + std::to_string(missed) + " missed";
    return out;
}

std::string segmentFileName(const std::string& recordingPath, std::size_t index) {
    char number[16];
    std::snprintf(number, sizeof number, "[%03d].arl", static_cast<int>(index));
    // The stem drops folder and extension: "/r/a.m4a" with index 7 gives "a[007].arl". A recording
    // renamed with its duration therefore yields different segment names.
    return std::filesystem::path(recordingPath).stem().string() + number;
}

std::string recordedCommandName(const std::string& fileName) {
    if (fileName.rfind("Reprimand", 0) == 0)
        return "reprimand";
    if (fileName.rfind("Praise", 0) == 0)
        return "praise";
    return "recorded command";
}

std::string localisedMessage(const std::string& k, const std::string& fallback, const std::vector<double>& numbers) {
    std::string format = platform::localizedString(k);
    if (format.empty() || format == k) format = fallback;
    // Fill the conversions one by one; a text never reaches printf as a format.
    std::string out;
    std::size_t used = 0;
    std::size_t last = 0;
    for (std::size_t pos = format.find('%'); pos != std::string::npos; pos = format.find('%', pos)) {
        // An escaped percent takes no number and stays doubled until the last pass.
        if (pos + 1 < format.size() && format[pos + 1] == '%') {
            pos += 2;
            continue;
        }
        std::size_t end = pos + 1;
        while (end < format.size() && std::string_view("-+ #0123456789.l").find(format[end]) != std::string_view::npos)
            ++end;
        // What is not a known conversion stays in the text and uses up no number.
        if (end >= format.size() || std::string_view("@dDiufFeEgG").find(format[end]) == std::string_view::npos) {
            pos = end;
            continue;
        }
        out += format.substr(last, pos - last);
        last = end + 1;
        // Conversions beyond the numbers given are filled with 0.
        const double value = used < numbers.size() ? numbers[used] : 0.0;
        ++used;
        const char type = format[end];
        char buffer[64];
        if (type == 'd' || type == 'D' || type == 'i' || type == 'u') {
            // Flags and width are not applied here and the fraction is cut off: "%03d" with 7.9
            // gives "7".
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
        } else if (type == '@') {
            std::snprintf(buffer, sizeof buffer, "%.2f", value);
        } else {
            std::string spec;
            // The spec keeps only flags, width and precision, so it always takes exactly one
            // double: "%.1lf" with 0.5 gives "0.5".
            for (std::size_t i = pos; i < end; ++i)
                if (format[i] != 'l') spec += format[i];
            spec += type;
            std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
        }
        out += buffer;
        // The search resumes in `format` behind the conversion, so inserted text is never scanned
        // for conversions.
        pos = last;
    }
    out += format.substr(last);
    // "%%" reads as one "%".
    std::string result;
    for (std::size_t i = 0; i < out.size(); ++i) {
        result += out[i];
        if (out[i] == '%' && i + 1 < out.size() && out[i + 1] == '%') ++i;
    }
    return result;
}

} // namespace session::model_text
