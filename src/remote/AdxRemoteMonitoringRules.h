#pragma once
// The viewer's rules, without widgets: which session of another machine to follow, which
// snapshot files are its own and in which order, the kind code of a snapshot, where the
// buttons lead, the title, and the frames of the first picture (a snapshot carries the
// monitoring machine's own navigation bar, which is slid under the viewer's bar).
//
// Feed format (written by AdxRemoteMonitoringManager): session ids "<name>[<n>]" in the
// key-value array "CURRENT_MONITORING_DEVICES" (newest last), "<id>_START" / "<id>_END" dates,
// snapshot files "<id>(<%04d>)<code>.jpg" in the private folder "MonitorTrace".
//
// Threads: any (plain values).

#include <optional>
#include <string>
#include <vector>

class AdxRemoteMonitoringRules {
public:
    // The newest id of another machine: walking from the last entry, the first that does not
    // begin with "<ownName>[". nullopt when every entry is this machine's (or none is there);
    // with an empty own name nothing is chosen.
    static std::optional<std::string> chooseSession(const std::vector<std::string>& ids, const std::string& ownName);
    // The machine's name: the id's text before its first "[".
    static std::string deviceNameOf(const std::string& sessionId);

    // The file name of a path.
    static std::string fileNameOf(const std::string& path);
    // The session's snapshot paths (those whose file name begins with the id), sorted by file
    // name in natural order (digits compared as numbers), newest last.
    static std::vector<std::string> snapshotsOfSession(const std::vector<std::string>& paths,
                                                       const std::optional<std::string>& sessionId);
    // Natural order of two names: runs of digits compare by value, the rest by character.
    static bool naturalLess(const std::string& a, const std::string& b);

    // The kind code after the ")" that closes the sequence number, tested I, P, T, E, F in
    // that order; nullopt when none is there.
    static std::optional<char> kindCode(const std::string& fileName);
    // A barking snapshot: the name holds ")T".
    static bool isBarkingSnapshot(const std::string& fileName);

    // Where a swipe leads from `index` (-1: the shown file is not in the list) among `count`
    // files. `newer`: a swipe to the left (the right button). Result: the index to show, -1
    // for the most recent, or nullopt for nothing to do.
    static std::optional<int> swipeTarget(int index, int count, bool newer);

    // The bar's title: "<device>: <start> - <end or ONGOING>" (one colon: it reads as a heading).
    static std::string title(const std::string& deviceName, const std::string& startText,
                             const std::optional<std::string>& endText, const std::string& ongoingText);

    // ---- The first picture ------------------------------------------------------------------
    struct Frame {
        double x = 0, y = 0, width = 0, height = 0;
    };
    struct FirstPicture {
        Frame picture;
        double iconX = 0, iconY = 0;
        double buttonsY = 0;
        double leftButtonX = 0, rightButtonX = 0; // rightButtonX for a button of `buttonWidth`
        bool tablet = false;
        int scale = 1;
        double capturedBar = 0;
    };
    // W x H the viewer's landscape size, N its bar's height; w x h the picture's pixels.
    static FirstPicture firstPictureLayout(double W, double H, double N, double w, double h, double buttonWidth,
                                           double buttonHeight);
};
