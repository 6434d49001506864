// The benchmarks power the simulated boards up and stop their cameras' own frames; in the
// machine every other program shares, that would leave a camera that never sends a frame.
// So unless told otherwise they get a runtime directory of their own, gone at exit.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
struct PrivateRuntime {
    PrivateRuntime() {
        if (std::getenv("KVVIX716_RUNTIME_DIR")) return;
        std::string pattern = "/tmp/kv_bench.XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        dir = std::move(pattern);
        setenv("KVVIX716_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~PrivateRuntime() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};
const PrivateRuntime kPrivateRuntime;
}  // namespace
