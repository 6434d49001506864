// The library's own file and directory, found through dladdr.
#pragma once

#include <string>

// Full path of the module (shared library or program) that holds this code.
std::string ModuleFileName();
// ModuleFileName() cut after its last '/', the '/' kept; "" when unknown.
std::string ModuleDirectory();

// The directory of the library file with its trailing '/': ModuleDirectory() as found on
// first use (the library's load step), unless a test has named another.
const std::string& LibraryDirectory();
// Tests only: makes LibraryDirectory() answer `directory` (a trailing '/' is added).
void SetLibraryDirectoryForTest(const std::string& directory);
