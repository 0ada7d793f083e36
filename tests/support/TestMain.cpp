#include "support/TestSupport.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

const std::string& tempRoot() {
    static const std::string root = [] {
        std::string tmpl = (fs::temp_directory_path() / "tessivon-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return root;
}

std::string makeTempDir(const std::string& name) {
    static std::atomic<int> n{0};
    fs::path p = fs::path(tempRoot()) / (name + "-" + std::to_string(n++));
    fs::create_directories(p);
    return p.string();
}

std::string soundPath(const std::string& fileName) { return std::string(TESSIVON_SOUNDS_DIR) + "/" + fileName; }

} // namespace testsupport

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    platform::dispatch::setMainThread();
    // Every program state the tests touch lives under the temporary root.
    setenv("TESSIVON_HOME", testsupport::tempRoot().c_str(), 1);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(testsupport::tempRoot(), ec);
    return rc;
}
