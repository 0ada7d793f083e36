// A settings store holding a million rows the program never reads (47 MB on the disk), opened
// as a start opens it: the store is loaded, a setting and an unknown row are read, and the
// store is listed in the log as the start lists it. Reports the resident memory the opening
// adds and the peak, and how long the opening and the listing took.
// Goal: the opening adds a few megabytes at most, not the whole store (it once added 355 MB).

#include "BenchSessionSupport.h"
#include "frame/AppDelegate.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int kUnknownRows = 1000000;

std::string makeStore() {
    const std::string root = (std::filesystem::temp_directory_path() / "tessivon-settings-bench").string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const std::string path = root + "/settings.sqlite";
    {
        platform::UserDefaults d(path);
        d.setInteger("WhistleFrequency", 2500);
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO settings (key, type, value) VALUES (?1, 4, ?2)", -1, &st, nullptr);
    for (int i = 0; i < kUnknownRows; ++i) {
        const std::string key = "com.example.unknown.setting." + std::to_string(i);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, "a value nobody reads", -1, SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

void SwollenSettingsStore(benchmark::State& state) {
    const std::string path = makeStore();
    platform::Log::setQuiet(true);
    for (auto _ : state) {
        const double before = benchsupport::statusMb("VmRSS:");
        const auto t0 = std::chrono::steady_clock::now();
        platform::UserDefaults store(path);
        benchmark::DoNotOptimize(store.integerForKey("WhistleFrequency"));
        benchmark::DoNotOptimize(store.stringForKey("com.example.unknown.setting.999999"));
        const auto t1 = std::chrono::steady_clock::now();
        frame::AppDelegate::adjustPreferredLanguages(store, {"en"});
        const auto t2 = std::chrono::steady_clock::now();
        state.counters["rss_added_mb"] = benchsupport::statusMb("VmRSS:") - before;
        state.counters["peak_rss_mb"] = benchsupport::statusMb("VmHWM:");
        state.counters["open_s"] = std::chrono::duration<double>(t1 - t0).count();
        state.counters["log_listing_s"] = std::chrono::duration<double>(t2 - t1).count();
        state.counters["store_mb"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    }
    platform::Log::setQuiet(false);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

} // namespace

BENCHMARK(SwollenSettingsStore)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
