#pragma once
// Property-list files in their XML form: the arrays of text lines of the session files
// (".his", ".sob", ".arl") and, generally, any Value. Writes go to a temporary file in the
// same folder that is then renamed over the target, so a crash never leaves half a file.
// Reading accepts the binary form too. Dates are kept to the whole second, as the XML form
// writes them. Failures return false / nullopt with the reason in
// *error (when given) and a log line; nothing throws. Safe from any thread.

#include "platform/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Writes `bytes` as `path` through the one durable write (DurableFile.h): a reader, a crash or a
// power cut sees the old file or the new one, never half of one; false when any step failed,
// the folder's sync after the rename included.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* error = nullptr);
bool writeStringArray(const std::string& path, const std::vector<std::string>& lines, std::string* error = nullptr);
// nullopt when the file is missing, corrupt, or not an array of strings.
std::optional<std::vector<std::string>> readStringArray(const std::string& path, std::string* error = nullptr);

// Any value but None (a None inside an array or dictionary is an error too).
bool writePropertyList(const std::string& path, const Value& value, std::string* error = nullptr);
std::optional<Value> readPropertyList(const std::string& path, std::string* error = nullptr);

// Why `value` cannot be written as a property list (a text holding a control character, a
// None, a date out of range), or nullopt when it can.
std::optional<std::string> propertyListRefusal(const Value& value);

// The XML text of a value and back, for callers that keep it elsewhere than in a file.
std::optional<std::string> propertyListXml(const Value& value, std::string* error = nullptr);
std::optional<Value> propertyListFromBytes(const std::string& bytes, std::string* error = nullptr);

} // namespace platform
