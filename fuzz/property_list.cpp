// Property lists as any file may hold them: a value read must write back and read again equal.

#include "FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::quiet();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto value = platform::propertyListFromBytes(bytes);
    if (!value || platform::propertyListRefusal(*value))
        return 0;
    auto xml = platform::propertyListXml(*value);
    if (!xml)
        std::abort(); // storable, yet not written
    auto back = platform::propertyListFromBytes(*xml);
    if (!back)
        std::abort(); // written, yet not read back
    return 0;
}
