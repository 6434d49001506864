#include "kvh/module_control.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern char** environ;

namespace kvh {

int ModuleControl::Reindex(const std::string& base, const std::string& release) {
    const char* depmod = nullptr;
    for (const char* candidate : {"/usr/sbin/depmod", "/sbin/depmod"}) {
        if (access(candidate, X_OK) == 0) {
            depmod = candidate;
            break;
        }
    }
    if (!depmod) return ENOENT;
    const std::string root = base.empty() ? "/" : base;
    const char* argv[] = {"depmod", "-b", root.c_str(), release.c_str(), nullptr};
    // depmod's warnings about a tree without the kernel's own lists are not the caller's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, depmod, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return spawned;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : EIO;
}

namespace {

class SystemModuleControl final : public ModuleControl {
public:
    int Load(const std::string& imagePath) override {
        const int fd = open(imagePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        const long r = syscall(SYS_finit_module, fd, "", 0);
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
