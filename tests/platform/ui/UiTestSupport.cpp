/*
 * Prepares the offscreen application for these tests, through a global test environment and on
 * request, under one program name.
 */
#include "UiTestSupport.h"

#include "support/OffscreenApplication.h"

namespace uitest {
namespace {

constexpr const char* kProgram = "test_platform_ui";
[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::OffscreenApplicationEnvironment(kProgram));

} // namespace

void ensureApplication() { testsupport::ensureOffscreenApplication(kProgram); }

} // namespace uitest
