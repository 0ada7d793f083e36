// What one date text or one set of calendar components costs, as the monitoring screen asks for
// them each second: the time of day's hour, minute and second on the host's zone, a time text
// in a pattern and in the locale's style, and a file name's stamp read back.
// Goal: a small fraction of what a formatter or calendar built for each call cost (the host's
// zone detected each time, the locale's week data loaded each time).

#include "platform/DateFormatter.h"

#include <benchmark/benchmark.h>

namespace {

const platform::Date kMoment{1700000000.123};

void BM_ComponentsOnTheHostsZone(benchmark::State& state) {
    using namespace platform::CalendarUnit;
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::dateComponents(Hour | Minute | Second, kMoment));
}
BENCHMARK(BM_ComponentsOnTheHostsZone);

void BM_PatternOnTheHostsZone(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::formatDate(kMoment, "HH:mm:ss "));
}
BENCHMARK(BM_PatternOnTheHostsZone);

void BM_StyleOnTheHostsZone(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::formatDate(kMoment, platform::DateStyle::Short, platform::DateStyle::Short));
}
BENCHMARK(BM_StyleOnTheHostsZone);

void BM_StampReadBack(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            platform::parseDate("20231114-221320.123", "yyyyMMdd'-'HHmmss.SSS", platform::kPosixLocale));
}
BENCHMARK(BM_StampReadBack);

} // namespace

BENCHMARK_MAIN();
