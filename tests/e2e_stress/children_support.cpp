/*
 * Forks and execs the running binary with the scenario's name in KV_STRESS_CHILD, then polls the
 * pid until the child ends or its time runs out; setup failures in the child come back as exit
 * statuses 126 and 127.
 */
#include "children.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "test_util.h"

namespace stresstest {

pid_t StartScenario(const std::string& scenario, const ChildOptions& options) {
    std::string self = kvtest::SelfPath();
    if (self.empty()) return -1;
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // putenv keeps the pointer itself, so each string needs a lasting copy.
    for (const auto& e : options.env) putenv(strdup(e.c_str()));
    putenv(strdup(("KV_STRESS_CHILD=" + scenario).c_str()));
    if (options.switchUser) {
        // The uid changes last: once root is given up, the group calls would fail.
        if (setgroups(options.groups.size(), options.groups.data()) != 0 ||
            setgid(options.gid) != 0 || setuid(options.uid) != 0)
            _exit(126);
        umask(options.umask);
    }
    // The child does its scenario before any test; the filter keeps gtest quiet.
    execl(self.c_str(), self.c_str(), "--gtest_filter=NoTestAtAll", "--gtest_brief=1",
          static_cast<char*>(nullptr));
    _exit(127);
}

int WaitScenario(pid_t pid, std::chrono::milliseconds bound) {
    // A failed start arrives as -1, which waitpid would take as any child.
    if (pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie stays.
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace stresstest
