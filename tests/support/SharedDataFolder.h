#pragma once
// The program's data folder held for one test (as the start holds it), and the one held before it
// (if any) held again after it.

#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace testsupport {

class SharedDataFolder {
public:
    explicit SharedDataFolder(const std::string& path) : before_(platform::DataFolder::shared()) {
        auto opened = platform::DataFolder::open(path);
        EXPECT_TRUE(opened) << path;
        if (opened)
            platform::DataFolder::setShared(std::make_shared<const platform::DataFolder>(std::move(*opened)));
    }
    ~SharedDataFolder() { platform::DataFolder::setShared(before_); }
    SharedDataFolder(const SharedDataFolder&) = delete;
    SharedDataFolder& operator=(const SharedDataFolder&) = delete;

private:
    std::shared_ptr<const platform::DataFolder> before_;
};

// No data folder held for one test (as in a tool's run), and the one held before it held again
// after it.
class NoSharedDataFolder {
public:
    NoSharedDataFolder() : before_(platform::DataFolder::shared()) { platform::DataFolder::setShared(nullptr); }
    ~NoSharedDataFolder() { platform::DataFolder::setShared(before_); }
    NoSharedDataFolder(const NoSharedDataFolder&) = delete;
    NoSharedDataFolder& operator=(const NoSharedDataFolder&) = delete;

private:
    std::shared_ptr<const platform::DataFolder> before_;
};

} // namespace testsupport
