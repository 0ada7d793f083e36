#include "settings/SettingsKeyboardOrder.h"

#include <algorithm>
#include <numeric>

namespace settings {

std::vector<std::size_t> SettingsKeyboardOrder::readingOrder(const std::vector<Box>& boxes) {
    std::vector<std::size_t> remaining(boxes.size());
    std::iota(remaining.begin(), remaining.end(), std::size_t{0});
    std::stable_sort(remaining.begin(), remaining.end(),
                     [&](std::size_t a, std::size_t b) { return boxes[a].y < boxes[b].y; });

    std::vector<std::size_t> order;
    order.reserve(boxes.size());
    while (!remaining.empty()) {
        // The line is the extent of the topmost control left; every control whose middle lies
        // within it stands on it. What is left keeps its order from the top.
        const Box& first = boxes[remaining.front()];
        const double top = first.y, bottom = first.y + first.height;
        std::vector<std::size_t> line{remaining.front()};
        std::vector<std::size_t> rest;
        for (std::size_t i = 1; i < remaining.size(); ++i) {
            const Box& b = boxes[remaining[i]];
            const double middle = b.y + b.height / 2.0;
            (middle >= top && middle <= bottom ? line : rest).push_back(remaining[i]);
        }
        std::stable_sort(line.begin(), line.end(), [&](std::size_t a, std::size_t b) { return boxes[a].x < boxes[b].x; });
        order.insert(order.end(), line.begin(), line.end());
        remaining = std::move(rest);
    }
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !boxes[i].afterTheRest; });
    return order;
}

} // namespace settings
