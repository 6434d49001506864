// The error code a call of the library's internals raises, for tests that link them.
#pragma once

#include "base/grabber_err.h"

namespace kvtest {

// Code of the GrabberErr that `f` raises, or 1 when it raises none.
template <typename F>
int RaisedCode(F&& f) {
    try {
        f();
    } catch (const GrabberErr& e) {
        return e.code;
    }
    return 1;
}

}  // namespace kvtest
