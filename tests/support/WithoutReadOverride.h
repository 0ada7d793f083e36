#pragma once
// A folder of mode 000 stops its owner, but not root: root reads and searches any folder through
// two capabilities (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH). While one of these lives, the calling
// thread runs without them, as the owner's own program would, so that a folder's mode counts;
// they come back when it goes. Capabilities belong to a thread, so only work done on this thread
// is held to the modes (for a child program, run it under setpriv instead). Run as another user,
// it changes nothing.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

class WithoutReadOverride {
public:
    WithoutReadOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }
    ~WithoutReadOverride() {
        if (active_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

} // namespace testsupport
