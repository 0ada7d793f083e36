// Rich text read as plain text (bulletins, help texts without a window).

#include "FuzzSupport.h"
#include "frame/RtfPlainText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::quiet();
    (void)frame::RtfPlainText::read(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
