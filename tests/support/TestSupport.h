#pragma once
// Shared by every test program: a temporary folder per test program, the fixture sounds.

#include <string>

namespace testsupport {

// A fresh folder under the program's temporary root (removed when the program ends).
std::string makeTempDir(const std::string& name = "t");
// The root of this program's temporary files.
const std::string& tempRoot();
// Path of a fixture recording under tests/fixtures/sounds.
std::string soundPath(const std::string& fileName);

} // namespace testsupport
