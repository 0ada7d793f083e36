#pragma once
// The owner's problem report: a text file in the data folder with the version, the time, what
// the report is about (the session under way, named by the screen that asks for the report), what
// this run has noted for crash recovery (the entries of the settings store that the next start
// reads) and the last lines the program logged, readable by the owner only. The program keeps the log's tail from its
// start (keepLogTail); the report never stops the program: a failure is returned as text.
// AppDelegate::submitUserProblemReport is the buttons' way in.
//
// Threads: keepLogTail on the main thread at start; the tail is filled from any thread that
// logs (under a lock); write on the main thread.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace frame {

class ProblemReport {
public:
    static constexpr std::size_t kTailLines = 400;

    // Starts keeping the last `lines` lines the program logs.
    static void keepLogTail(std::size_t lines = kTailLines);
    static std::vector<std::string> logTail();

    // The folder reports go to: "Problem Reports" in the data folder.
    static std::string folder();
    struct Written {
        std::string path;
    };
    struct Failed {
        std::string reason;
    };
    // Writes a report into `folder` (made when missing). `about`: what the report is about (the
    // session under way), none when no session was under way.
    static std::variant<Written, Failed> write(const std::string& folder,
                                               const std::optional<std::string>& about = std::nullopt);
    // The report's text.
    static std::string text(const std::optional<std::string>& about = std::nullopt);
    // Writes a report into folder() and tells the owner where it is, or why it could not be
    // written (an alert). Never stops the program.
    static void submit(const std::optional<std::string>& about = std::nullopt);
};

} // namespace frame
