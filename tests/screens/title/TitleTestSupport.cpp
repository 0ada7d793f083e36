// The toolkit application of the screens' test program (offscreen). Registering it from more
// than one screens' folder is harmless: the second set-up finds it made.
#include "support/OffscreenApplication.h"

namespace {
const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new testsupport::OffscreenApplicationEnvironment("test_screens"));
    return true;
}();
} // namespace
