#pragma once
// Text placed between XML (or HTML) tags: the characters markup reserves there are escaped.
// Quotes need no escape in element text and are left as they are.

#include <string>

namespace platform {

std::string escapeXmlText(const std::string& text);

} // namespace platform
