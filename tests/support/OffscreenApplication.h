#pragma once
// The toolkit application of a widget test program: offscreen, made once (before the first test
// or at first need), and deleted after the last test, taking the toolkit's caches with it.
// Include it in exactly one source file of the program: it registers the test environment.

#include "platform/ui/Application.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace testsupport {

inline platform::ui::Application*& offscreenApplication() {
    static platform::ui::Application* application = nullptr;
    return application;
}

// `programName` must outlive the application (a string literal).
inline void ensureOffscreenApplication(const char* programName) {
    if (offscreenApplication())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    offscreenApplication() = new platform::ui::Application(argc, argv);
}

class OffscreenApplicationEnvironment : public ::testing::Environment {
public:
    explicit OffscreenApplicationEnvironment(const char* programName) : programName_(programName) {}
    void SetUp() override { ensureOffscreenApplication(programName_); }
    void TearDown() override {
        delete offscreenApplication();
        offscreenApplication() = nullptr;
    }

private:
    const char* programName_;
};

} // namespace testsupport
