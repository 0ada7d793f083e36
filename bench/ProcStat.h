#pragma once
// CPU time of a process or a thread as the kernel counts it, read from a /proc stat file.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace benchsupport {

// Fields 14 and 15 (utime, stime) of a stat line, in clock ticks; nullopt once it is gone.
// The name in field 2 may hold spaces and parentheses, so fields are counted after its last ')'.
inline std::optional<std::pair<double, double>> userAndSystemTicks(const std::filesystem::path& stat) {
    std::ifstream in(stat);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            return std::make_pair(utime, std::stod(field));
    }
    return std::nullopt;
}

// The machine's load over the last minute (0 where it cannot be read): figures taken on a
// loaded machine are higher, and the benches print it beside them.
inline double loadAverage() {
    double load = 0.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0.0;
        std::fclose(f);
    }
    return load;
}

} // namespace benchsupport
