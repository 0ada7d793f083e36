// The lines of a ".sob" status-object file, and every reading of their values.

#include "FuzzSupport.h"
#include "session/AdxStatusObject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::quiet();
    for (const auto& line : fuzzsupport::linesOf(data, size)) {
        auto o = session::AdxStatusObject::createObjectFromString(line);
        if (!o)
            continue;
        (void)o->toString();
        (void)o->description();
        for (const auto& v : o->valueObjects) {
            (void)v.toInteger();
            (void)v.toDouble();
            (void)v.toString();
        }
    }
    return 0;
}
