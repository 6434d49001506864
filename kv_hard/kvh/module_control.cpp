/*
 * Loads and unloads kernel modules by direct system calls, and keeps the ModuleControl in use in
 * an atomic pointer that starts at the system one.
 */
#include "kvh/module_control.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kvh {
namespace {

class SystemModuleControl final : public ModuleControl {
public:
    int Load(const std::string& imagePath) override {
        const int fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        const long r = syscall(SYS_finit_module, fd, "", 0);
        // Saved first because close may overwrite errno.
        const int e = errno;
        close(fd);
        return r == 0 ? 0 : e;
    }

    int Unload(const std::string& module) override {
        // With O_NONBLOCK the kernel refuses a module that is in use at once instead of waiting.
        return syscall(SYS_delete_module, module.c_str(), O_NONBLOCK) == 0 ? 0 : errno;
    }
};

SystemModuleControl& System() {
    static SystemModuleControl control;
    return control;
}

std::atomic<ModuleControl*>& Current() {
    static std::atomic<ModuleControl*> current{&System()};
    return current;
}

}  // namespace

ModuleControl& CurrentModuleControl() { return *Current().load(); }

ModuleControl* SetModuleControl(ModuleControl* control) {
    return Current().exchange(control ? control : &System());
}

}  // namespace kvh
