#pragma once
// The toolkit application (offscreen) for the platform layer's interface tests, made once
// before the first test.

namespace uitest {

void ensureApplication();

} // namespace uitest
