// Helpers of the driver tests: a simulated machine made from a description text for the
// length of a test, and raw access to the driver's lower object.
#pragma once

#include <string>

#include "sim_scope.h"
#include "test_util.h"

class CDriverInterfaceNT;

using kvtest::ReopenDriver;
using kvtest::ScopedMachine;

// The lower object of the open driver interface (null without one).
CDriverInterfaceNT* Lower();
