// The benchmarks power the simulated boards up and stop their cameras' own frames; in the
// machine every other program shares, that would leave a camera that never sends a frame.
// So unless told otherwise they get a runtime directory of their own, gone at exit.
#include <cstdlib>
#include <memory>

#include "test_util.h"

namespace {
struct PrivateRuntime {
    PrivateRuntime() {
        if (std::getenv("KVVIX716_RUNTIME_DIR")) return;
        dir = std::make_unique<kvtest::TempDir>("/tmp");
        setenv("KVVIX716_RUNTIME_DIR", dir->Path().c_str(), 1);
    }
    std::unique_ptr<kvtest::TempDir> dir;
};
const PrivateRuntime kPrivateRuntime;
}  // namespace
