#pragma once
// A structural check of a binary property list before the property-list library parses it.
// The library asserts (and so aborts the process) on some damaged input it accepts, such as a
// dictionary key holding a NUL character; a file shared through the cloud folder or written by
// another machine must be refused as damaged instead. The check walks the trailer, the offset
// table and every object: each object lies inside the object area, every reference names an
// object, nesting stays within `maxDepth` without cycles, and every dictionary key is a text
// without a NUL character.
//
// Pure function; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether `bytes` starts as a binary property list does ("bplist").
bool looksLikeBinaryPropertyList(std::string_view bytes);
// nullopt when the binary property list is sound; else why it is refused.
std::optional<std::string> binaryPropertyListDamage(std::string_view bytes, int maxDepth);

} // namespace platform
