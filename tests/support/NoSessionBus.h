#pragma once
// For the tests that open a window on a private X server.

namespace testsupport {

// A session bus address that leads nowhere, for a window on a private X server. Given no
// address, the bus library launches a bus for the display, forking from the toolkit's bus
// thread while other threads run; under the address sanitizer that child can spin for ever on
// a lock another thread held at the fork, and outlive the test. With this address every
// connection fails at once (the program then goes on without the bus).
inline constexpr const char* kNoSessionBus = "unix:path=/nonexistent/tessivon-test-session-bus";

} // namespace testsupport
