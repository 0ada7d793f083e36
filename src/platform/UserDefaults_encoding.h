#pragma once
// How the settings store keeps an array or a dictionary: one blob (see UserDefaults_encoding.cpp).

#include "platform/Value.h"

#include <cstddef>
#include <string>

namespace platform::user_defaults_encoding {

// Appends the encoding of `value` to `out`; false for a value nested too deep.
bool encode(const Value& value, std::string& out);
// The value `bytes` encode, all of them; false for a damaged or hostile blob.
bool decode(const unsigned char* bytes, std::size_t size, Value& out);

} // namespace platform::user_defaults_encoding
