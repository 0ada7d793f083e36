#pragma once
// Weak references to plain objects, as delegates are held: an object that can be referred to
// weakly derives (virtually) from WeakTarget; a WeakRef to it reads nullptr once the object is
// gone, so a delegate that goes away while its alert or pop-up is shown is simply not called.
// Main thread, like the objects that hold delegates.

#include <memory>

namespace platform::ui {

class WeakTarget {
public:
    WeakTarget() : anchor_(std::make_shared<char>(0)) {}
    // A copy is another object with a lifetime of its own.
    WeakTarget(const WeakTarget&) : anchor_(std::make_shared<char>(0)) {}
    WeakTarget& operator=(const WeakTarget&) { return *this; }
    virtual ~WeakTarget() = default;

    std::weak_ptr<void> lifetime() const { return anchor_; }

private:
    std::shared_ptr<char> anchor_;
};

template <class T> class WeakRef {
public:
    WeakRef() = default;
    WeakRef(T* target) : target_(target) {
        if (target)
            lifetime_ = static_cast<const WeakTarget*>(target)->lifetime();
    }
    T* get() const { return lifetime_.expired() ? nullptr : target_; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    T* target_ = nullptr;
    std::weak_ptr<void> lifetime_;
};

} // namespace platform::ui
