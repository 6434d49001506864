// The library's own file and directory, found through dladdr.
#pragma once

#include <string>

// Full path of the module (shared library or program) that holds this code.
std::string ModuleFileName();
// ModuleFileName() cut after its last '/', the '/' kept; "" when unknown.
std::string ModuleDirectory();
