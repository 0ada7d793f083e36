/*
 * Turns the design's font names into toolkit fonts and, before the toolkit starts, steers
 * fontconfig so that their families resolve to packaged ones. A name is looked up in one fixed
 * table, the face found goes through make(), and the result is compared with what the machine
 * really shows. A name outside the table becomes the system font. installAliasTable() works apart
 * from this: it writes a small configuration file and points the process environment at it, which
 * helps only while fontconfig has not yet read its configuration.
 */
#include "platform/ui/Fonts.h"

#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/XmlText.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

namespace platform::ui {
namespace {

// System fonts are made from this name directly and do not pass through checkResolved(), so
// whatever family the machine shows for it is accepted without a log line.
constexpr const char* kSystemFamily = "system-ui";

struct Face {
    const char* family;
    QFont::Weight weight;
    bool italic;
    bool condensed;
};

// The design's PostScript names and the faces they stand for.
const std::map<std::string, Face>& faces() {
    // Built at the first call and not changed after, so iterators and references into it stay
    // valid.
    static const std::map<std::string, Face> table{
        {"Helvetica", {"Helvetica", QFont::Normal, false, false}},
        {"Helvetica-Bold", {"Helvetica", QFont::Bold, false, false}},
        {"Helvetica-Oblique", {"Helvetica", QFont::Normal, true, false}},
        {"HelveticaNeue", {"Helvetica Neue", QFont::Normal, false, false}},
        {"HelveticaNeue-Bold", {"Helvetica Neue", QFont::Bold, false, false}},
        {"HelveticaNeue-Italic", {"Helvetica Neue", QFont::Normal, true, false}},
        {"HelveticaNeue-Medium", {"Helvetica Neue", QFont::Medium, false, false}},
        {"Chalkduster", {"Chalkduster", QFont::Normal, false, false}},
        {"ChalkboardSE-Bold", {"Chalkboard SE", QFont::Bold, false, false}},
        {"AvenirNextCondensed-Regular", {"Avenir Next Condensed", QFont::Normal, false, true}},
        {"AvenirNextCondensed-Bold", {"Avenir Next Condensed", QFont::Bold, false, true}},
        {"AppleColorEmoji", {"Color Emoji", QFont::Normal, false, false}},
    };
    return table;
}

// The fonts the alias table maps onto; a font resolved to anything else means the packages
// are missing from this machine.
bool isPackagedFamily(const QString& family) {
    // Compared exactly with the name QFontInfo reports. A family that the alias table starts to
    // map onto must be added here too, or its fonts are logged as missing.
    static const std::set<QString> packaged{"Noto Sans",         "Noto Serif Display", "Noto Serif",
                                            "Noto Sans Display", "Noto Color Emoji",   "DejaVu Sans",
                                            "DejaVu Serif"};
    return packaged.count(family) > 0;
}

// Guards gReported, whose keys carry a prefix ("missing:" or "unknown:") so that one font name can
// be reported once for each kind.
std::mutex gLogMutex;
std::set<std::string> gReported;

// One line per name and kind of trouble, not one per widget.
bool firstReport(const std::string& key) {
    std::lock_guard lock(gLogMutex);
    return gReported.insert(key).second;
}

QFont make(const char* family, QFont::Weight weight, bool italic, bool condensed, double pointSize) {
    QFont f{QString::fromUtf8(family)};
    f.setWeight(weight);
    f.setItalic(italic);
    if (condensed)
        f.setStretch(QFont::Condensed);
    // Set in pixels so that the screen's DPI plays no part. The size is rounded to a whole number
    // (17.5 becomes 18) and held at 1 or more, because Qt refuses a pixel size of zero or less.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pointSize))));
    return f;
}

void checkResolved(const std::string& name, const QFont& font) {
    // QFontInfo needs the application object. Without one the name is not marked as reported, so a
    // later call can still log it.
    if (!QGuiApplication::instance())
        return;
    QString family = QFontInfo(font).family();
    if (!isPackagedFamily(family) && firstReport("missing:" + name)) {
        ADX_LOG("Font %s: its packaged font is not installed; shown in %s", name.c_str(), family.toUtf8().constData());
    }
}

} // namespace

// A null Font has an empty name, which the table does not hold, so it comes back as the system
// font and is logged as unknown.
QFont Fonts::font(const Font& font) {
    return Fonts::font(font.name, font.pointSize);
}

QFont Fonts::font(const std::string& postScriptName, double pointSize) {
    auto it = faces().find(postScriptName);
    if (it == faces().end()) {
        if (firstReport("unknown:" + postScriptName))
            ADX_LOG("Font \"%s\" is unknown; the system font stands in", postScriptName.c_str());
        return systemFont(pointSize);
    }
    const Face& face = it->second;
    QFont f = make(face.family, face.weight, face.italic, face.condensed, pointSize);
    checkResolved(postScriptName, f);
    return f;
}

QFont Fonts::systemFont(double pointSize) {
    return make(kSystemFamily, QFont::Normal, false, false, pointSize);
}

QFont Fonts::boldSystemFont(double pointSize) {
    return make(kSystemFamily, QFont::Bold, false, false, pointSize);
}

QFont Fonts::preferredHeadlineFont() {
    return make(kSystemFamily, QFont::DemiBold, false, false, kHeadlinePointSize);
}

QFont Fonts::glyphFont(double glyphSize) {
    // For example, glyphSize 24 gives 17 x 24 x 0.0625 = 25.5, raised to 26 pixels; glyphSize 16
    // gives the headline size itself.
    return withPointSize(preferredHeadlineFont(), std::ceil(kHeadlinePointSize * glyphSize * 0.0625));
}

QFont Fonts::withPointSize(const QFont& font, double pointSize) {
    QFont f = font;
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pointSize))));
    return f;
}

double Fonts::pointSize(const QFont& font) {
    // Fonts made here carry a pixel size, which is the design size after rounding. Qt reports -1
    // for a font whose size was set in points, and that one is converted below.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    double dpi = 96.0;
    if (auto* app = qobject_cast<QGuiApplication*>(QGuiApplication::instance()); app && app->primaryScreen())
        dpi = app->primaryScreen()->logicalDotsPerInchY();
    // A typographic point is 1/72 inch: 12 points at 96 DPI are 12 x 96 / 72 = 16 pixels.
    return font.pointSizeF() * dpi / 72.0;
}

bool Fonts::isKnownName(const std::string& postScriptName) {
    return faces().count(postScriptName) > 0;
}

std::string Fonts::designFamily(const std::string& postScriptName) {
    auto it = faces().find(postScriptName);
    return it == faces().end() ? std::string() : std::string(it->second.family);
}

std::string Fonts::resolvedFamily(const QFont& font) {
    return QFontInfo(font).family().toStdString();
}

std::string Fonts::aliasTablePath() {
    return Resources::path("fonts/aliases.conf");
}

// Each failure returns before setenv(), so the environment then stays as it was and fontconfig
// reads the machine's configuration alone.
bool Fonts::installAliasTable() {
    namespace fs = std::filesystem;
    std::string table = aliasTablePath();
    std::error_code ec;
    if (table.empty() || !fs::exists(table, ec)) {
        ADX_LOG("Font alias table %s is missing; the machine's own fonts stand in for the design's",
                table.empty() ? "(no resources folder)" : table.c_str());
        return false;
    }
    // The machine's configuration stays in force: ours is read first and then includes it.
    const char* own = std::getenv("FONTCONFIG_FILE");
    // An empty FONTCONFIG_FILE counts as unset.
    std::string machine = own && *own ? own : "/etc/fonts/fonts.conf";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path dir = runtime && *runtime ? fs::path(runtime) : fs::temp_directory_path(ec);
    // The user's id keeps users who share a temporary folder from claiming the same file name.
    const std::string name = "tessivon-fonts-" + std::to_string(getuid()) + ".conf";
    fs::path conf = dir / name;
    // Going on here would write a file that includes itself and no longer names the machine's
    // configuration.
    if (machine == conf.string())
        return true; // already ours (a second application object)
    std::string text =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    // The order matters: our table is read before the machine's rules. The paths are escaped
    // because a character such as & in a folder name would break the XML.
    for (const std::string& file : {table, machine})
        text += "  <include ignore_missing=\"yes\">" + platform::escapeXmlText(file) + "</include>\n";
    text += "</fontconfig>\n";
    // The folder may be shared (a temporary folder, when the session has no runtime folder of
    // its own): the file is made new, never over one that was there nor through a link, and
    // replaces ours whole, through the one durable write.
    int code = 0;
    const auto folder = platform::FolderHandle::openFollowingLinks(dir.string(), &code);
    // Prepared before the test, because a folder that did not open skips writeWholeFile() and
    // nothing else would then supply the reason.
    std::string why = dir.string() + " cannot be opened: " + std::strerror(code);
    if (!folder || !platform::writeWholeFile(*folder, name, text, 0600, true, &why)) {
        ADX_LOG("Cannot place the font configuration %s (%s); the machine's own fonts stand in", conf.c_str(),
                why.c_str());
        return false;
    }
    // Done last, once the file is whole in its place. The final 1 replaces a value already set;
    // that earlier file is still read, through the second include.
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    return true;
}

} // namespace platform::ui
