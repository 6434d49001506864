#include "platform/power_scheme.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "platform/settings.h"
#include "util/input_file.h"

namespace {
constexpr uint32_t kPowerSelector = 5171;
std::mutex g_lock;
int g_fd = -1;

// A child made by fork() holds no board: the request it inherited is the parent's and
// must not outlive the parent's (the kernel keeps it while any copy is open).
void DropInheritedRequest() {
    new (&g_lock) std::mutex();
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
}
[[maybe_unused]] const int g_forkHandler = pthread_atfork(nullptr, nullptr, DropInheritedRequest);
}  // namespace

void SetPowerScheme(bool running) {
    const int32_t idle = ReadSetting(kPowerSelector, "PowerCfg",
                                     running ? "PROCESSOR_IDLE_DISABLE_RUNNING"
                                             : "PROCESSOR_IDLE_DISABLE_STOPPED", -1);
    // Read for completeness; link power management has no Linux counterpart here.
    (void)ReadSetting(kPowerSelector, "PowerCfg",
                      running ? "PROCESSOR_PCIEXPRESS_ASPM_POLICY_RUNNING"
                              : "PROCESSOR_PCIEXPRESS_ASPM_POLICY_STOPPED", -1);
    if (idle < 0) return;  // not configured: leave the machine alone

    std::lock_guard<std::mutex> guard(g_lock);
    if (idle != 0) {
        if (g_fd >= 0) return;
        const std::string path =
            ReadSettingText(kPowerSelector, "PowerCfg", "LatencyDevice", "/dev/cpu_dma_latency");
        const int fd = OpenDeviceForWriting(path.c_str());
        if (fd < 0) return;
        const int32_t zero = 0;
        if (write(fd, &zero, sizeof zero) != static_cast<ssize_t>(sizeof zero)) {
            close(fd);
            return;
        }
        g_fd = fd;
    } else if (g_fd >= 0) {
        close(g_fd);
        g_fd = -1;
    }
}

bool PowerSchemeHeld() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_fd >= 0;
}
