// The lines of an ".arl" analysis-results segment.

#include "FuzzSupport.h"
#include "session/AdxAnalysisResultsObject.h"

// Parses each line and writes back and describes those that yield an object; the results are
// dropped, so only a crash shows a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::quiet();
    for (const auto& line : fuzzsupport::linesOf(data, size)) {
        if (auto r = session::AdxAnalysisResultsObject::deserialise(line)) {
            (void)r->serialise();
            (void)r->description();
        }
    }
    return 0;
}
