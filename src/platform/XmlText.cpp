/*
 * Escapes text in one pass, byte by byte, so the bytes of multi-byte UTF-8 characters pass through
 * unchanged.
 */
#include "platform/XmlText.h"

namespace platform {

std::string escapeXmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        // Text already escaped is escaped again: "&lt;" becomes "&amp;lt;".
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace platform
