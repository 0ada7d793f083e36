// The toolkit application of the remote test program (offscreen), for the viewer's and the
// composer's widgets.
#include "support/OffscreenApplication.h"

namespace {
const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new testsupport::OffscreenApplicationEnvironment("test_remote"));
    return true;
}();
} // namespace
