#pragma once
// Small helpers the session model's source files share: a recording's names, and a call on the
// main queue that waits for it.

#include "platform/Dispatch.h"

#include <filesystem>
#include <functional>
#include <string>

namespace session::model_files {

inline std::string baseName(const std::string& path) { return std::filesystem::path(path).stem().string(); }

inline std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Runs `f` on the main queue and waits for it (never call from the main thread's own queue
// block without care: on the main thread it runs in place).
inline void onMainAndWait(const std::function<void()>& f) {
    if (platform::dispatch::isMainThread()) {
        f();
        return;
    }
    platform::dispatch::Queue::main()->sync(f);
}

} // namespace session::model_files
