#include "sim/sim_trace.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "util/input_file.h"

namespace {
struct TraceConfig {
    std::string path;
    bool registers = false;
};

const TraceConfig& Config() {
    static const TraceConfig* config = [] {
        auto* c = new TraceConfig();
        if (const char* p = std::getenv("KVVIX716_SIM_TRACE")) c->path = p;
        const char* r = std::getenv("KVVIX716_SIM_TRACE_REGS");
        // Register tracing needs a trace file as well, and the exact value "1".
        c->registers = !c->path.empty() && r && std::strcmp(r, "1") == 0;
        return c;
    }();
    return *config;
}

// Keeps lines of this process's threads apart; other processes are not held back by it.
std::mutex& TraceMutex() {
    static auto* m = new std::mutex();
    return *m;
}
}  // namespace

void SimTraceAfterFork() { new (&TraceMutex()) std::mutex(); }

bool SimTraceOn() { return !Config().path.empty(); }
bool SimTraceRegistersOn() { return Config().registers; }

void SimTraceV(const char* format, va_list args) {
    if (!SimTraceOn()) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> guard(TraceMutex());
    // Opened per line, so a crash loses nothing and several processes may share the file.
    const int fd = OpenLogFile(Config().path.c_str(), false);
    if (fd < 0) return;
    const std::string text = std::string(line) + "\n";
    const ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

void SimTrace(const char* format, ...) {
    if (!SimTraceOn()) return;
    va_list args;
    va_start(args, format);
    SimTraceV(format, args);
    va_end(args);
}
