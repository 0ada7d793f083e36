#pragma once
// Shared by the fuzz targets: the lines of an input, read as a session file would be (a
// property list holding an array of texts) or, when it is not one, as plain lines, so the
// line parsers see both what a damaged file and what any text can hand them.

#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport {

inline void quiet() {
    static const bool once = [] {
        platform::Log::setQuiet(true);
        return true;
    }();
    (void)once;
}

inline std::vector<std::string> linesOf(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    if (auto value = platform::propertyListFromBytes(bytes); value && value->asArray()) {
        for (const auto& e : *value->asArray())
            if (e.asString())
                lines.push_back(*e.asString());
        return lines;
    }
    std::string_view rest(bytes);
    for (;;) {
        const auto at = rest.find('\n');
        lines.emplace_back(rest.substr(0, at));
        if (at == std::string_view::npos)
            return lines;
        rest.remove_prefix(at + 1);
    }
}

} // namespace fuzzsupport
