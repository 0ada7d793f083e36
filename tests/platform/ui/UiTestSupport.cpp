#include "UiTestSupport.h"

#include "platform/ui/Application.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace uitest {
namespace {

platform::ui::Application* gApplication = nullptr;

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureApplication(); }
    // The application goes at the end, taking the toolkit's caches with it.
    void TearDown() override {
        delete gApplication;
        gApplication = nullptr;
    }
};

[[maybe_unused]] auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

} // namespace

void ensureApplication() {
    if (gApplication)
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "test_platform_ui";
    static char* argv[] = {name, nullptr};
    gApplication = new platform::ui::Application(argc, argv);
}

} // namespace uitest
