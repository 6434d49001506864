// Control functions of the fake grabber libraries, reached with dlsym by the tests.
#pragma once

#include <stdint.h>

// One call the forwarding library made into a fake.
struct FakeCall {
    char function[32];
    uint64_t target;  // port index, serial reference or error code the call was given
    uint32_t value;   // timeout, baud code or buffer size the call was given
};

extern "C" {
// Ports the fake reports (0xFFFFFFFF plays a library whose discovery failed) and the
// manufacturer name of its texts.
typedef void (*FakeConfigureFn)(uint32_t ports, const char* manufacturer);
// Every later call of `function` returns `status` (0 restores the normal behaviour).
typedef void (*FakeSetResultFn)(const char* function, int32_t status);
typedef int (*FakeCallCountFn)(void);
typedef FakeCall (*FakeGetCallFn)(int i);
typedef void (*FakeClearCallsFn)(void);
}
