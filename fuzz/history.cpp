// The lines of a ".his" history file.

#include "FuzzSupport.h"
#include "session/AdxHistoryObject.h"

// Parses each line with its position, then writes and describes what was accepted; refused lines
// advance the index too, so later positions stay true.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::quiet();
    std::int32_t index = 0;
    for (const auto& line : fuzzsupport::linesOf(data, size)) {
        if (auto h = session::AdxHistoryObject::deserialise(line, index++)) {
            (void)h->serialise();
            (void)h->description();
        }
    }
    return 0;
}
