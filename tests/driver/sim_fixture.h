// Helpers of the driver tests: a simulated machine made from a description text for the
// length of a test, and raw access to the driver's lower object.
#pragma once

#include <string>

#include "test_util.h"

class CDriverInterfaceNT;

// Makes the machine of `description` the process's machine and re-opens the driver on it;
// the destructor brings back the default machine.
class ScopedMachine {
public:
    explicit ScopedMachine(const std::string& description);
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

private:
    kvtest::TempDir dir_;
};

// Re-opens the driver on the machine the environment names now.
void ReopenDriver();

// The lower object of the open driver interface (null without one).
CDriverInterfaceNT* Lower();
