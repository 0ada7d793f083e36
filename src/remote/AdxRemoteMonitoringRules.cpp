/*
 * Turns session ids, snapshot paths and screen sizes into what the viewer shows. An id from
 * chooseSession fits snapshotsOfSession, which filters paths by that id and sorts them with
 * naturalLess, so list positions mean age and swipeTarget can step through them. The functions
 * share no state and can be called in any order; "nothing found" comes back as nullopt or an empty
 * list.
 */
#include "remote/AdxRemoteMonitoringRules.h"

#include <algorithm>
#include <cctype>

std::optional<std::string> AdxRemoteMonitoringRules::chooseSession(const std::vector<std::string>& ids,
                                                                   const std::string& ownName) {
    if (ownName.empty())
        return std::nullopt;
    // The bracket ends the name, so own name "Mac" does not also rule out "Mac2[1]".
    const std::string own = ownName + "[";
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (!it->empty() && it->rfind(own, 0) != 0)
            return *it;
    return std::nullopt;
}

std::string AdxRemoteMonitoringRules::deviceNameOf(const std::string& sessionId) {
    // An id without "[" comes back whole, since substr takes npos as "to the end".
    return sessionId.substr(0, sessionId.find('['));
}

std::string AdxRemoteMonitoringRules::fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AdxRemoteMonitoringRules::naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Compare the values without converting: strip leading zeros, then length, then digits.
            std::size_t si = i, sj = j;
            // Stops before the last digit, so "0000" still compares as "0" rather than as an empty
            // run.
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            // Without leading zeros the longer run is the larger number: (9999) sorts before
            // (10000), and no run is too long to compare.
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const char ca = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
        const char cb = static_cast<char>(std::tolower(static_cast<unsigned char>(b[j])));
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Reached when the names differ at most in case or leading zeros; the plain comparison still
    // gives them a fixed order, "a01" before "a1".
    return a < b;
}

std::vector<std::string> AdxRemoteMonitoringRules::snapshotsOfSession(const std::vector<std::string>& paths,
                                                                      const std::optional<std::string>& sessionId) {
    std::vector<std::string> out;
    if (!sessionId || sessionId->empty())
        return out;
    // The id's closing "]" keeps "Mac[1]" from also taking the files of "Mac[12]".
    for (const auto& p : paths)
        if (fileNameOf(p).rfind(*sessionId, 0) == 0)
            out.push_back(p);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return naturalLess(fileNameOf(a), fileNameOf(b)); });
    return out;
}

std::optional<char> AdxRemoteMonitoringRules::kindCode(const std::string& fileName) {
    // The order of this list decides, not the position in the name: with both ")P" and ")T"
    // present the result is P.
    for (char code : {'I', 'P', 'T', 'E', 'F'})
        if (fileName.find(std::string(")") + code) != std::string::npos)
            return code;
    return std::nullopt;
}

bool AdxRemoteMonitoringRules::isBarkingSnapshot(const std::string& fileName) {
    return fileName.find(")T") != std::string::npos;
}

std::optional<int> AdxRemoteMonitoringRules::swipeTarget(int index, int count, bool newer) {
    // A shown file that has left the list leads to the most recent one, whichever way the swipe
    // went.
    if (index < 0)
        return -1;
    if (newer)
        return index >= count - 1 ? std::nullopt : std::optional<int>(index + 1);
    return index <= 0 ? std::nullopt : std::optional<int>(index - 1);
}

std::string AdxRemoteMonitoringRules::title(const std::string& deviceName, const std::string& startText,
                                            const std::optional<std::string>& endText,
                                            const std::string& ongoingText) {
    return deviceName + ": " + startText + " - " + endText.value_or(ongoingText);
}

AdxRemoteMonitoringRules::FirstPicture AdxRemoteMonitoringRules::firstPictureLayout(double W, double H, double N,
                                                                                    double w, double h,
                                                                                    double buttonWidth,
                                                                                    double buttonHeight) {
    FirstPicture f;
    // Written as a negated test so that NaN sizes are caught along with zero and negative ones,
    // before the divisions below. The picture then fills the viewer and the other fields keep
    // their defaults.
    if (!(w > 0 && h > 0 && W > 0 && H > 0)) {
        f.picture = {0, 0, W, H};
        return f;
    }
    const double r = h / w;
    const double R = H / W;
    // A band around 3:4 (0.75), as the ratio of pixel sizes may not be exact.
    f.tablet = r >= 0.74 && r <= 0.76;
    if (f.tablet) {
        f.scale = h <= 768 ? 1 : h <= 1536 ? 2 : 3;
        f.capturedBar = 44.0 * f.scale;
    } else {
        // A height of 750 gives scale 2, hence a captured bar of 64 pixels.
        f.scale = h <= 414 ? 1 : h <= 750 ? 2 : 3;
        f.capturedBar = 32.0 * f.scale;
    }
    const double b = f.capturedBar;
    if (R > r) {
        // The picture keeps its proportions at full width; s is the captured bar's height at that
        // size. Starting at N - s puts the bar's lower edge exactly at N, under the viewer's own
        // bar.
        const double s = r * W * b / h;
        f.picture = {0, N - s, W, r * W};
        f.iconX = 0.7 * W;
        f.iconY = N + 2;
        f.buttonsY = r * W - (N - s) - 5 * buttonHeight;
        f.leftButtonX = 2;
        f.rightButtonX = W - buttonWidth - 2;
    } else {
        const double A = H - N;
        const double s = A * b / (h / f.scale);
        // Top N - s plus height A + s is H, so the picture always ends at the viewer's bottom
        // edge; its proportions may change.
        f.picture = {0, N - s, W, A + s};
        if (f.tablet && R >= 0.56 && R <= 0.57) {
            f.iconX = 0.8 * W;
            f.iconY = 1.5 * N;
        } else {
            f.iconX = 0.75 * W;
            f.iconY = 2.2 * N;
        }
        f.buttonsY = H - (N - s) - 4 * buttonHeight;
        f.leftButtonX = 1;
        f.rightButtonX = W - buttonWidth - 1;
    }
    return f;
}
