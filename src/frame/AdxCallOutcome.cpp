/*
 * Turns an outcome into readable text, trying the payload against a few known types in turn and
 * falling back to its type name.
 */
#include "frame/AdxCallOutcome.h"

namespace frame {
namespace {

// Text for the object slot: the common payloads as their value, anything else by its type.
std::string describeObject(const std::any& object) {
    if (!object.has_value())
        return "(null)";
    // The pointer form of any_cast gives nullptr on a mismatch instead of throwing, and it matches
    // the exact type only: an unsigned or float payload falls through to the type name at the end.
    if (auto* s = std::any_cast<std::string>(&object))
        return *s;
    if (auto* s = std::any_cast<const char*>(&object))
        return *s ? *s : "(null)";
    if (auto* i = std::any_cast<int>(&object))
        return std::to_string(*i);
    if (auto* i = std::any_cast<long>(&object))
        return std::to_string(*i);
    if (auto* i = std::any_cast<long long>(&object))
        return std::to_string(*i);
    if (auto* d = std::any_cast<double>(&object))
        return std::to_string(*d);
    if (auto* b = std::any_cast<bool>(&object))
        return *b ? "1" : "0";
    return std::string("<") + object.type().name() + ">";
}

} // namespace

std::string AdxCallOutcome::description() const {
    return "<AdxCallOutcome code:" + std::to_string(code) + " object:" + describeObject(object) +
           " status:" + (isOK ? "True" : "False") + " message:" + (message ? *message : "(null)");
}

} // namespace frame
