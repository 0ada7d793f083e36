#pragma once
// The program's data folder held for one test (as the start holds it), and forgotten after it.

#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace testsupport {

class SharedDataFolder {
public:
    explicit SharedDataFolder(const std::string& path) {
        auto opened = platform::DataFolder::open(path);
        EXPECT_TRUE(opened) << path;
        if (opened)
            platform::DataFolder::setShared(std::make_shared<const platform::DataFolder>(std::move(*opened)));
    }
    ~SharedDataFolder() { platform::DataFolder::setShared(nullptr); }
    SharedDataFolder(const SharedDataFolder&) = delete;
    SharedDataFolder& operator=(const SharedDataFolder&) = delete;
};

} // namespace testsupport
