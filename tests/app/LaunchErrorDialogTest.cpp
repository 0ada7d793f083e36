// The launch-error dialog's text as the desktop shows it: an option the person is told to type
// ("--data-dir") broke across two lines at its hyphens.
#include "app/LaunchErrorDialog.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string kept(const std::string& option) {
    return "<span style=\"white-space:nowrap\">" + option + "</span>";
}

} // namespace

TEST(LaunchErrorDialog, EveryOptionIsKeptWholeOnItsLine) {
    struct Case {
        std::string line;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"tessivon: /d/x in the data folder /d is a link (to /e); To keep the recordings on another disk, "
         "choose a data folder there with --data-dir; or put a plain folder in its place.",
         {"--data-dir"}},
        {"tessivon: --speed needs a recording as the input (--audio-input file:PATH)", {"--speed", "--audio-input"}},
        {"tessivon: the data folder /home/a-b--c is in use", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string html = app::LaunchErrorDialog::html(c.line);
        std::string rest = html;
        for (const std::string& option : c.options) {
            const auto at = rest.find(kept(option));
            ASSERT_NE(at, std::string::npos) << html;
            rest.erase(at, kept(option).size());
        }
        // What to do, with its own option kept whole as well.
        const auto help = rest.find("&quot;tessivon " + kept("--help") + "&quot;");
        ASSERT_NE(help, std::string::npos) << html;
        rest.erase(help, kept("--help").size());
        EXPECT_EQ(rest.find("nowrap"), std::string::npos) << "only options are kept whole: " << html;
        EXPECT_NE(html.find("<br><br>Tessivon cannot start."), std::string::npos) << html;
    }
}
