// The owner's problem report, asked for by the support screen and the monitoring screen.

#include "frame/AppDelegate.h"
#include "frame/ProblemReport.h"

namespace frame {

void AppDelegate::submitUserProblemReport(const std::optional<std::string>& about) {
    ProblemReport::submit(about);
}

} // namespace frame
