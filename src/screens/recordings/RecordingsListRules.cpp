/*
 * Holds the decisions behind the recordings list: where a recording lies, how its row looks, which
 * actions it offers, and what a rename, deletion or export would involve. Much of it rests on two
 * facts, the suffix that marks a name as a copy and the folder that classifyLocation finds; the
 * row actions and the deletion plan are built from both. The results are plain values such as
 * plans, verdicts and texts, handed back for a caller to carry out. The rest prepares texts,
 * fingerprints the list of recordings and turns keys into list moves.
 */
#include "screens/recordings/RecordingsListRules.h"

#include "frame/NSStringNumber.h"
#include "platform/DataFolder.h"
#include "platform/Localization.h"
#include "session/AdxStatusObject.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace screens::recordings {

// The size test must come first: without it a text shorter than the suffix would make the unsigned
// subtraction wrap, and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool hasCopySuffix(const std::string& name) {
    return endsWith(name, kDocumentsCopySuffix) || endsWith(name, kICloudCopySuffix) ||
           endsWith(name, kProtectedCopySuffix);
}

// Takes off one suffix at most, and returns a name without one whole.
std::string originalName(const std::string& name) {
    // The three suffixes have the same length.
    return hasCopySuffix(name) ? name.substr(0, name.size() - kDocumentsCopySuffix.size()) : name;
}

// A folder that is not known contains nothing, so a missing cloud folder simply never matches.
bool isInFolder(const std::string& path, const std::optional<std::string>& folder) {
    return folder && platform::DataFolder::relativeName(*folder, path).has_value();
}

// The first folder that contains the path wins, so the order of the tests decides when one folder
// lies inside another. A recording without a path, or in none of these folders, is Other.
RecordingLocation classifyLocation(const std::optional<std::string>& recordingPath, const LocationFolders& folders) {
    if (!recordingPath)
        return RecordingLocation::Other;
    if (isInFolder(*recordingPath, folders.documents))
        return RecordingLocation::Documents;
    if (isInFolder(*recordingPath, folders.samples))
        return RecordingLocation::Samples;
    if (isInFolder(*recordingPath, folders.sessionRecordings))
        return RecordingLocation::SessionRecordings;
    if (isInFolder(*recordingPath, folders.iCloudDocuments))
        return RecordingLocation::ICloudDocuments;
    if (isInFolder(*recordingPath, folders.iCloudPrivate))
        return RecordingLocation::ICloudPrivate;
    if (isInFolder(*recordingPath, folders.recordedWhileAway))
        return RecordingLocation::RecordedWhileAway;
    return RecordingLocation::Other;
}

RowAppearance rowAppearance(RecordingLocation location) {
    switch (location) {
    case RecordingLocation::Documents:
        return {"💻", "✏️", 0.7, 0.0, 0.0};
    case RecordingLocation::Samples:
        return {"", "", 0.0, 0.0, 0.8};
    case RecordingLocation::SessionRecordings:
        return {"💻", "✅", 0.0, 0.0, 0.0};
    case RecordingLocation::ICloudDocuments:
        return {"☁️", "✏️", 0.4, 0.0, 0.2};
    case RecordingLocation::ICloudPrivate:
        return {"☁️", "✅", 0.0, 0.3, 0.3};
    case RecordingLocation::RecordedWhileAway:
        return {"💻", "⏳", 0.8, 0.4, 0.0}; // on this disk, waiting for the recordings folder
    case RecordingLocation::Other:
        // Leaves the switch so that Other, and a value outside the enumeration, share the return
        // below.
        break;
    }
    return {"", "", 0.5, 0.0, 0.5}; // the system purple
}

// Expects the name of an original: given a copy's name it would look for a doubled suffix and find
// nothing. The values are in the order Documents, iCloud, protected area.
CopiesPresent copiesOf(const std::string& name, const Inventory& inventory) {
    return {inventory.count(name + std::string(kDocumentsCopySuffix)) > 0,
            inventory.count(name + std::string(kICloudCopySuffix)) > 0,
            inventory.count(name + std::string(kProtectedCopySuffix)) > 0};
}

// The braces fill RowActions by position: play, rename, export, and last the action that needs
// both an uploaded copy and mail. Reordering the fields of that struct would silently change what
// each row offers.
RowActions actionsForRow(RecordingLocation location, const std::string& name, const CopiesPresent& copies,
                         bool uploaded, bool mailAvailable) {
    switch (location) {
    case RecordingLocation::Documents:
        if (endsWith(name, kDocumentsCopySuffix))
            return {};
        // For an original in Documents only the iCloud copy counts: once it exists, both rename
        // and export are withdrawn.
        return {true, !copies.iCloud, !copies.iCloud, false};
    case RecordingLocation::Samples:
        return {true, false, false, false};
    case RecordingLocation::SessionRecordings: {
        // One copy is enough to stop a rename, since the copy is tied to its original by name
        // alone, while export stays open until all three places are taken. With just an iCloud
        // copy, rename is off and export is on.
        const bool anyCopy = copies.documents || copies.iCloud || copies.protectedArea;
        const bool allCopies = copies.documents && copies.iCloud && copies.protectedArea;
        return {true, !anyCopy, !allCopies, false};
    }
    case RecordingLocation::ICloudDocuments:
    case RecordingLocation::ICloudPrivate:
        return {false, false, false, uploaded && mailAvailable};
    case RecordingLocation::RecordedWhileAway:
        // Played where it lies; renamed or exported once it is on the recordings folder.
        return {true, false, false, false};
    case RecordingLocation::Other:
        break;
    }
    return {true, false, false, false};
}

// Only takes actions away, so it can be applied to whatever actionsForRow returned; an action
// already off stays off.
RowActions limitedForOldLayout(RowActions actions, const session::AdxSessionRecordingFileInfo& info) {
    if (info.isOldLayout())
        actions.rename = actions.exportAction = false;
    return actions;
}

std::string filterTypedText(const std::string& replacement) {
    std::string out;
    out.reserve(replacement.size());
    for (char c : replacement) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass for control characters. The cast keeps them at 0x80 or above, so accented letters
        // survive.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;
        if (kForbiddenNameCharacters.find(c) != std::string_view::npos)
            continue;
        out.push_back(c);
    }
    return out;
}

// Applies the same tests as filterTypedText, but collects what that one drops. Each forbidden
// character is quoted once, in the order of its first appearance; control characters are covered
// together by one phrase at the end. The result is empty when nothing was left out.
std::string leftOutCharactersNotice(const std::string& typed) {
    std::string shown;
    std::string seen;
    bool control = false;
    for (char c : typed) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            control = true;
            continue;
        }
        if (kForbiddenNameCharacters.find(c) == std::string_view::npos || seen.find(c) != std::string::npos)
            continue;
        seen.push_back(c);
        shown += (shown.empty() ? "" : " ") + std::string("\u201C") + c + "\u201D";
    }
    if (control)
        shown += (shown.empty() ? "" : " ") + platform::localizedString("RENAME_LINE_BREAKS_LEFT_OUT");
    if (shown.empty())
        return {};
    std::string notice = platform::localizedString("RENAME_CHARACTERS_LEFT_OUT");
    // A translation without the placeholder is shown as it is, without the list of characters.
    if (const auto at = notice.find("%@"); at != std::string::npos)
        notice.replace(at, 2, shown);
    return notice;
}

std::string trimWhiteSpace(const std::string& text) {
    // White space as the toolkit knows it (also the no-break space and other Unicode spaces).
    return QString::fromStdString(text).trimmed().toStdString();
}

// Judges the trimmed name and hands that back, so "  Night " typed for "Night" is Unchanged. The
// comparison with the old name comes before the rules, so leaving a name alone is accepted even if
// it would be refused as a new one.
RenameDecision decideRename(const std::string& oldName, const std::string& typed, const Inventory& inventory) {
    const std::string name = trimWhiteSpace(typed);
    const auto refuse = [](std::string why) { return RenameDecision{RenameVerdict::Refused, {}, std::move(why)}; };
    if (name == oldName)
        return {RenameVerdict::Unchanged, name, {}};
    // Must stay ahead of the test of the first character below, since front() on an empty string
    // is undefined.
    if (name.empty())
        return refuse("The name is empty.");
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || kForbiddenNameCharacters.find(c) != std::string_view::npos)
            return refuse("The name holds a character that a file name may not hold.");
    }
    if (name == "." || name == "..")
        return refuse("The name may not be \".\" or \"..\".");
    if (name.front() == '-')
        return refuse("The name may not begin with \"-\".");
    // Such a name would make an original pass for a copy: deletionPlan would then leave out its
    // companions, and originalName would cut it short.
    if (hasCopySuffix(name))
        return refuse("The name may not end like the name of a copy.");
    // The limit is in bytes, not characters: an "é" takes two in UTF-8.
    if (name.size() > kMaxBaseNameBytes)
        return refuse("The name is too long.");
    if (inventory.count(name))
        return refuse("Another recording has this name.");
    return {RenameVerdict::Rename, name, {}};
}

// Keeps everything from the last "[" on, or from the last "." when there is no bracket, and puts
// the new name before it. With the new name "Dawn", "Night[2].x" becomes "Dawn[2].x" and "Night.x"
// becomes "Dawn.x"; a segment with neither mark becomes just "Dawn".
std::string renamedSegment(const std::string& segment, const std::string& newName) {
    std::size_t cut = segment.rfind('[');
    if (cut == std::string::npos)
        cut = segment.rfind('.');
    return newName + (cut == std::string::npos ? std::string() : segment.substr(cut));
}

std::string unseenCompanionRefusal(const std::string& folder, const std::string& why) {
    return "The folder \"" + folder + "\" could not be looked at" + (why.empty() ? std::string() : " (" + why + ")") +
           ", so not every file of this session could be found. Nothing was renamed: a file left under the old "
           "name would be parted from its session. Try again once the folder can be opened.";
}

namespace {

// Keeps the names in the order they were added and without duplicates. The name asked for is added
// first, and deletionQuestion relies on that.
void recordName(DeletionPlan& plan, const std::string& name) {
    if (std::find(plan.names.begin(), plan.names.end(), name) == plan.names.end())
        plan.names.push_back(name);
}

// Cloud files are listed by plain name plus a flag for the area, not by path. A track is listed
// only for the private area, matching exportPlan, which makes a ".gpx" only for the protected
// place.
void addCloudFiles(DeletionPlan& plan, const std::string& name, const session::AdxSessionRecordingFileInfo& info,
                   bool privateArea) {
    plan.cloudFiles.push_back({name + ".m4a", privateArea});
    if (info.hasSnapshot)
        plan.cloudFiles.push_back({name + ".jpg", privateArea});
    if (privateArea && info.hasGpxTrack)
        plan.cloudFiles.push_back({name + ".gpx", privateArea});
}

// The path test matters for copies reached through their original: deletionPlan has checked the
// path of the name it was given, not those of its copies.
void addLocalCopy(DeletionPlan& plan, const std::string& name, const session::AdxSessionRecordingFileInfo& info) {
    if (!info.recordingPath)
        return;
    plan.localFiles.push_back(*info.recordingPath + "/" + name + ".m4a");
    if (info.hasSnapshot)
        plan.localFiles.push_back(*info.recordingPath + "/" + name + ".jpg");
}

} // namespace

// Deleting a copy takes that copy alone; deleting an original takes its companions and every copy
// found in the inventory. An unknown name, one not marked deletable or one without a recording
// path gives an empty plan, for which deletionQuestion returns no text.
DeletionPlan deletionPlan(const std::string& name, const Inventory& inventory, const LocationFolders& folders) {
    DeletionPlan plan;
    const auto it = inventory.find(name);
    if (it == inventory.end() || !it->second.bDeleteable || !it->second.recordingPath)
        return plan;
    const session::AdxSessionRecordingFileInfo& info = it->second;
    const RecordingLocation where = classifyLocation(info.recordingPath, folders);

    if (endsWith(name, kDocumentsCopySuffix)) {
        addLocalCopy(plan, name, info);
        recordName(plan, name);
        return plan;
    }
    if (endsWith(name, kICloudCopySuffix) || endsWith(name, kProtectedCopySuffix)) {
        const bool privateArea = endsWith(name, kProtectedCopySuffix);
        if (where == RecordingLocation::ICloudDocuments || where == RecordingLocation::ICloudPrivate)
            addCloudFiles(plan, name, info, privateArea);
        else
            addLocalCopy(plan, name, info); // a copy that is not in the cloud is a local file
        recordName(plan, name);
        return plan;
    }

    // An original: its recording and every companion, then its copies.
    const std::string rec = *info.recordingPath + "/";
    // An original keeps the extension noted in its info, whereas copies are taken to be ".m4a".
    plan.localFiles.push_back(rec + name + info.recordingExtension);
    recordName(plan, name);
    if (info.summaryPath) {
        const std::string sum = *info.summaryPath + "/";
        // A session that is not finalised is planned without a history file.
        if (!info.isUnfinalised)
            plan.localFiles.push_back(sum + name + ".his");
        if (info.hasStatusObjectArray)
            plan.localFiles.push_back(sum + name + ".sob");
        // The segments are complete file names, extension included, so only the folder is put
        // before them.
        if (info.analysisResultsFileSet)
            for (const std::string& segment : *info.analysisResultsFileSet)
                plan.localFiles.push_back(sum + segment);
    }
    if (info.hasSnapshot)
        plan.localFiles.push_back(rec + name + ".jpg");
    if (info.hasGpxTrack)
        plan.localFiles.push_back(rec + name + ".gpx");

    // Where each copy actually lies decides between the cloud list and the local list, so one
    // original can fill both.
    for (std::string_view suffix : {kDocumentsCopySuffix, kICloudCopySuffix, kProtectedCopySuffix}) {
        const std::string copy = name + std::string(suffix);
        const auto c = inventory.find(copy);
        if (c == inventory.end())
            continue;
        const RecordingLocation copyWhere = classifyLocation(c->second.recordingPath, folders);
        if (copyWhere == RecordingLocation::ICloudDocuments || copyWhere == RecordingLocation::ICloudPrivate)
            addCloudFiles(plan, copy, c->second, copyWhere == RecordingLocation::ICloudPrivate);
        else
            addLocalCopy(plan, copy, c->second);
        recordName(plan, copy);
    }
    return plan;
}

// True when copies can be given as the reason that rename is off: the row is an original in one of
// the two local folders and at least one copy exists.
bool renameBlockedByCopies(RecordingLocation location, const std::string& name, const CopiesPresent& copies,
                           bool renameable) {
    const bool own = location == RecordingLocation::Documents || location == RecordingLocation::SessionRecordings;
    return !renameable && own && !hasCopySuffix(name) && (copies.documents || copies.iCloud || copies.protectedArea);
}

std::string deletionQuestion(const DeletionPlan& plan) {
    if (plan.names.empty())
        return {};
    // Both lists count: three local files and two in the cloud are announced as 5. The number is
    // passed as text, which formatText inserts unchanged even for a %d.
    const std::size_t files = plan.localFiles.size() + plan.cloudFiles.size();
    std::string text = formatText(platform::localizedString("DELETE_RECORDING_CONFIRM_MESSAGE"),
                                  {plan.names.front(), std::to_string(files)});
    if (plan.names.size() > 1) {
        text += "\n" + platform::localizedString("DELETE_RECORDING_CONFIRM_COPIES");
        // Starts at 1 because the first name already stands in the message.
        for (std::size_t i = 1; i < plan.names.size(); ++i)
            text += "\n    " + plan.names[i];
    }
    if (!plan.cloudFiles.empty())
        text += "\n" + platform::localizedString("DELETE_RECORDING_CONFIRM_CLOUD");
    return text;
}

// Keeps deleted names out of the list for as long as a scan still reports them, in either
// container. Once neither does, the name is forgotten, so a later recording with the same name is
// shown again.
void hideDeletedNames(std::vector<std::string>& available, Inventory& inventory, std::set<std::string>& hidden) {
    for (auto it = hidden.begin(); it != hidden.end();) {
        const auto at = std::find(available.begin(), available.end(), *it);
        const bool stillReported = at != available.end() || inventory.count(*it);
        if (!stillReported) {
            // erase returns the next element, which is why the loop header does not advance the
            // iterator itself.
            it = hidden.erase(it);
            continue;
        }
        if (at != available.end())
            available.erase(at);
        inventory.erase(*it);
        ++it;
    }
}

// Help is not a place for copies and gives an empty suffix, which exportPlan takes as nothing to
// copy.
std::string_view suffixFor(ExportPlace place) {
    switch (place) {
    case ExportPlace::Documents:
        return kDocumentsCopySuffix;
    case ExportPlace::ICloudDrive:
        return kICloudCopySuffix;
    case ExportPlace::ProtectedArea:
        return kProtectedCopySuffix;
    case ExportPlace::Help:
        break;
    }
    return {};
}

// Offers a place only if it holds no copy yet and, for the two cloud places, only if its folder is
// known. The protected area also requires that the recording lies in the hidden recordings folder.
ExportOffers exportOffers(const session::AdxSessionRecordingFileInfo& info, const CopiesPresent& copies,
                          const LocationFolders& folders) {
    ExportOffers offers;
    if (!info.recordingPath || info.isOldLayout())
        return offers;
    // Compares the folder itself, in normal form on both sides; a recording in a subfolder of
    // Documents does not count as being there.
    const bool inDocuments =
        platform::DataFolder::normalPath(*info.recordingPath) == platform::DataFolder::normalPath(folders.documents);
    offers.documents = !inDocuments && !copies.documents;
    offers.iCloudDrive = folders.iCloudDocuments.has_value() && !copies.iCloud;
    offers.protectedArea = folders.iCloudPrivate.has_value() && !copies.protectedArea &&
                           isInFolder(*info.recordingPath, folders.hiddenSessionRecordings);
    return offers;
}

// Pairs an extension with the full name of the copy, which is the base name, then the suffix, then
// that extension. The track depends on the caller's hasLocationFixes, not on whether the info
// already reports a track file.
std::vector<ExportFile> exportPlan(const session::AdxSessionRecordingFileInfo& info, ExportPlace place,
                                   bool hasLocationFixes) {
    std::vector<ExportFile> files;
    const std::string_view suffix = suffixFor(place);
    if (suffix.empty() || !info.baseFilenameSansExt)
        return files;
    const std::string base = *info.baseFilenameSansExt + std::string(suffix);
    if (place == ExportPlace::ProtectedArea && hasLocationFixes)
        files.push_back({".gpx", base + ".gpx"});
    files.push_back({".m4a", base + ".m4a"});
    if (info.hasSnapshot)
        files.push_back({".jpg", base + ".jpg"});
    return files;
}

// Suffix and folder must agree: a name with the iCloud suffix that lies in a local folder is
// Neither.
CopyKind copyKind(const std::string& name, RecordingLocation location) {
    if (endsWith(name, kICloudCopySuffix) && location == RecordingLocation::ICloudDocuments)
        return CopyKind::ICloudDrive;
    if (endsWith(name, kProtectedCopySuffix) && location == RecordingLocation::ICloudPrivate)
        return CopyKind::Protected;
    return CopyKind::Neither;
}

std::string durationText(double seconds) {
    // NaN, infinite and negative values become 0 first, because casting NaN or infinity to an
    // integer is undefined. 3725.9 then gives 01:02:05, and from 100 hours on the first field
    // simply grows wider.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const long long whole = static_cast<long long>(std::floor(seconds));
    const long long h = whole / 3600, m = (whole - 3600 * h) / 60, s = whole - 3600 * h - 60 * m;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", h, m, s);
    return text;
}

// A small printf that also knows %@ and numbered positions and takes its arguments as text or
// double. "%2$@ of %1$d" with 3 and "a" gives "a of 3". A missing argument prints as empty text or
// as 0 instead of reading past the list.
std::string formatText(const std::string& format, const std::vector<FormatArgument>& arguments) {
    std::string out;
    std::size_t next = 0;
    const auto argumentAt = [&](std::size_t index) -> const FormatArgument* {
        return index < arguments.size() ? &arguments[index] : nullptr;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out.push_back(format[i]);
            continue;
        }
        std::size_t j = i + 1;
        if (format[j] == '%') {
            out.push_back('%');
            i = j;
            continue;
        }
        // An explicit position: %N$...
        std::optional<std::size_t> position;
        // Digits are a position only if a "$" follows. In "%05d" none does, so j stays put and the
        // digits are read again below as flag and width.
        std::size_t k = j;
        while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])))
            ++k;
        if (k > j && k < format.size() && format[k] == '$') {
            // Positions count from 1, the vector from 0.
            position = std::stoul(format.substr(j, k - j)) - 1;
            j = k + 1;
        }
        std::string spec = "%";
        while (j < format.size() && std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos)
            spec.push_back(format[j++]);
        // Length modifiers are dropped because integers are always printed as long long, with
        // "lld" added below.
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'q'))
            ++j;
        // The format ends inside a specification, so the unfinished piece is copied as it stands.
        if (j >= format.size()) {
            out += format.substr(i);
            break;
        }
        const char conversion = format[j];
        const FormatArgument* arg = argumentAt(position ? *position : next);
        // A numbered argument does not advance the counter for the unnumbered ones.
        if (!position)
            ++next;
        const auto asText = [&]() -> std::string {
            if (!arg)
                return {};
            if (const auto* s = std::get_if<std::string>(arg))
                return *s;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", std::get<double>(*arg));
            return buf;
        };
        const auto asDouble = [&]() -> double {
            if (!arg)
                return 0.0;
            if (const auto* d = std::get_if<double>(arg))
                return *d;
            try {
                // stod throws on text that is not a number; the catch turns that into 0.
                return std::stod(std::get<std::string>(*arg));
            } catch (...) {
                return 0.0;
            }
        };
        switch (conversion) {
        case '@':
        case 's':
            out += asText();
            break;
        case 'd':
        case 'i':
        case 'u': {
            // Text given for an integer conversion is inserted as it is, without width or padding.
            if (arg && std::holds_alternative<std::string>(*arg)) {
                out += std::get<std::string>(*arg);
            } else {
                char buf[64];
                // The cast drops the fraction, and the flags gathered in spec still apply: "%05d"
                // with 7.9 prints 00007.
                std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), static_cast<long long>(asDouble()));
                out += buf;
            }
            break;
        }
        case 'f':
        case 'g':
        case 'e': {
            char buf[128];
            std::snprintf(buf, sizeof buf, (spec + conversion).c_str(), asDouble());
            out += buf;
            break;
        }
        default:
            // An unknown conversion is copied literally, though it has used up its argument if it
            // had no position.
            out += format.substr(i, j - i + 1);
            break;
        }
        // Stops on the conversion character; the loop's own increment then steps past it.
        i = j;
    }
    return out;
}

namespace {

// Works byte by byte and so keeps the length, which lets insertLocationAddendum use positions
// found in the lowered text on the original.
std::string lowered(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

// Puts the addendum after the paragraph that holds the first "valid until", in any letter case, or
// at the very end if that phrase or a closing tag after it is not found. "<p>Valid until
// 5</p><p>x</p>" gets it between the two paragraphs.
std::string insertLocationAddendum(const std::string& body, const std::string& addendum) {
    const std::string lower = lowered(body);
    const std::size_t valid = lower.find("valid until");
    if (valid != std::string::npos) {
        const std::size_t close = lower.find("</p>", valid);
        if (close != std::string::npos) {
            // 4 is the length of "</p>".
            const std::size_t at = close + 4;
            return body.substr(0, at) + addendum + body.substr(at);
        }
    }
    return body + addendum;
}

// Sorting first makes the digest independent of the order in which differing paths arrive: "b.m4a"
// and "A.m4a" are hashed as "A.m4a;b.m4a" either way. Changing the filter, the order or the
// separator changes the digest of an unchanged list.
std::string recordingListDigest(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const std::string& p : paths) {
        if (p.find("/MonitorTrace/") != std::string::npos)
            continue;
        // The extension is compared exactly, so ".M4A" is not counted.
        if (fs::path(p).extension() == ".m4a")
            kept.push_back(p);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i)
        joined += (i ? ";" : "") + kept[i];
    return frame::NSStringNumber::md5(joined);
}

// ---- Walking the list by keyboard ------------------------------------------------------------------

ListKeyAction actionForListKey(ListKey key, std::optional<int> current, bool currentChosen, int rowCount,
                               int pageRows, bool playable, bool deletable) {
    using Kind = ListKeyAction::Kind;
    // With no rows there is nothing to act on, and the clamp below needs a last row of at least 0.
    if (rowCount <= 0)
        return {};
    if (current && (*current < 0 || *current >= rowCount))
        current.reset(); // the list was rebuilt shorter: as if no row had been stood on
    const int last = rowCount - 1;
    const int page = std::max(1, pageRows);
    // Clamps the target to the list and does nothing when that is the current row and it is
    // already chosen: Down on row 4 of 5 aims at 5, lands on 4 and is ignored. A current row that
    // is not chosen still yields a move, so that it becomes chosen.
    const auto moveTo = [&](int row) -> ListKeyAction {
        row = std::clamp(row, 0, last);
        if (current && *current == row && currentChosen)
            return {};
        return {Kind::MoveTo, row};
    };
    switch (key) {
    case ListKey::Up:
        return moveTo(current ? *current - 1 : 0);
    case ListKey::Down:
        return moveTo(current ? *current + 1 : 0);
    case ListKey::PageUp:
        return moveTo(current ? *current - page : 0);
    case ListKey::PageDown:
        return moveTo(current ? *current + page : 0);
    case ListKey::Home:
        return moveTo(0);
    case ListKey::End:
        return moveTo(last);
    case ListKey::Open:
        // Opening plays only a row that is already chosen; otherwise the first press just moves to
        // the row, or to row 0 when there is none.
        if (current && currentChosen)
            return playable ? ListKeyAction{Kind::Play, *current} : ListKeyAction{};
        return moveTo(current.value_or(0));
    case ListKey::Delete:
        // Works on the current row even when it is not chosen, and only asks; nothing is deleted
        // here.
        if (current && deletable)
            return {Kind::AskToDelete, *current};
        return {};
    }
    return {};
}

// Counts how many rows to move so that the starting row and the target fit in the view together.
// With rows of 40 and a view of 120, it adds up 40, 80, 120 and gives 2; a view of 100 gives 1.
int rowsAPageAway(const std::vector<int>& rowHeights, int from, int viewHeight, bool down) {
    const int n = static_cast<int>(rowHeights.size());
    if (n == 0)
        return 1;
    from = std::clamp(from, 0, n - 1);
    const int step = down ? 1 : -1;
    // The starting row's own height is included, and the sum is a long long so that many tall rows
    // cannot overflow it. Negative heights count as 0.
    long long spanned = std::max(0, rowHeights[static_cast<std::size_t>(from)]);
    int rows = 0;
    for (int r = from + step; r >= 0 && r < n; r += step) {
        spanned += std::max(0, rowHeights[static_cast<std::size_t>(r)]);
        if (spanned > viewHeight)
            break;
        ++rows;
    }
    // At least 1, so that a row taller than the view, or one at the end of the list, does not give
    // a page of zero; actionForListKey clamps a move past the end.
    return std::max(1, rows);
}

} // namespace screens::recordings
