// Simulated machines for the discovery tests: a description written to a temporary file,
// chosen through KVVIX716_SIM, with the driver reopened on it and its boards freshly
// powered up.
#pragma once

#include <functional>
#include <string>

#include "kvvix716.h"
#include "raised_code.h"
#include "sim_scope.h"
#include "test_util.h"

class SimBoard;

using kvtest::ScopedMachine;

// A board section of a machine description; `extra` adds keys.
std::string BoardSection(int index, const std::string& extra);

using kvtest::RaisedCode;
