#pragma once
// The type of the `delegate` of both GL graph views: the monitoring screen adopts it. It has
// no methods; the views hold it without owning it.

namespace screens {

class AdxEAGLDelegate {
public:
    virtual ~AdxEAGLDelegate() = default;
};

} // namespace screens
