#pragma once
// Fonts by the design's PostScript names ("HelveticaNeue-Bold", "Chalkduster" ...). Each name
// gives a family, weight, slant and width; the family is one the design uses, and a
// fontconfig alias table (resources/fonts/aliases.conf) maps it onto the packaged fonts
// (Noto, DejaVu, Noto Color Emoji for glyphs). One design point is one logical pixel, so a
// 17-point font is 17 pixels to the em whatever the monitor's DPI.
//
// installAliasTable() must run before the application object is made; everything else runs
// on the main thread once it exists. An unknown name or a missing packaged font falls back to
// the system font with one logged line per name.

#include "platform/ui/Font.h"

#include <QFont>
#include <string>

namespace platform::ui {

class Fonts {
public:
    // The point size of the platform's preferred headline text style.
    static constexpr double kHeadlinePointSize = 17.0;

    static QFont font(const Font& font);
    static QFont font(const std::string& postScriptName, double pointSize);
    static QFont systemFont(double pointSize);
    static QFont boldSystemFont(double pointSize);
    // The preferred font of the headline text style (semibold system, 17 points).
    static QFont preferredHeadlineFont();
    // The headline face at ceil(headline size x glyphSize x 0.0625): glyphSize sixteenths of
    // the headline size, how the kit sizes its emoji glyph buttons.
    static QFont glyphFont(double glyphSize);
    // A font of the same face at another size.
    static QFont withPointSize(const QFont& font, double pointSize);
    // Points of a toolkit font made here (or of any font, through the screen's DPI).
    static double pointSize(const QFont& font);

    // Whether the design's name is one this table knows.
    static bool isKnownName(const std::string& postScriptName);
    // The family the design's name stands for ("Helvetica Neue"), before aliasing; empty
    // for an unknown name.
    static std::string designFamily(const std::string& postScriptName);
    // The family that the machine really shows for a font (after aliasing and fallback).
    static std::string resolvedFamily(const QFont& font);

    // Points fontconfig at a configuration that reads our alias table first and then the
    // machine's own configuration. Returns false (logged) when the table is missing.
    static bool installAliasTable();
    static std::string aliasTablePath();
};

} // namespace platform::ui
