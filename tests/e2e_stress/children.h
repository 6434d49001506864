// Child processes of the stress and concurrency tests: this program run again, doing one
// scenario (children.cpp) instead of the tests, watched by a deadline so that a hang fails
// the test instead of blocking it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace stresstest {

struct ChildOptions {
    std::vector<std::string> env;  // extra "NAME=value"
    // When set, the child runs as this user and group, with the given supplementary
    // groups and umask (the parent must be root).
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    mode_t umask = 022;

    static ChildOptions Env(std::vector<std::string> env) {
        ChildOptions o;
        o.env = std::move(env);
        return o;
    }
};

// Starts the scenario; gives the child's pid (-1 when it could not start).
pid_t StartScenario(const std::string& scenario, const ChildOptions& options = {});

// Waits for the child at most `bound`: its exit status, or -1 when it was killed or
// crashed, or -2 when the deadline passed (the child is then killed).
int WaitScenario(pid_t pid, std::chrono::milliseconds bound);

// Runs a scenario to its end within `bound`.
inline int RunScenario(const std::string& scenario, std::chrono::milliseconds bound,
                       const ChildOptions& options = {}) {
    return WaitScenario(StartScenario(scenario, options), bound);
}

}  // namespace stresstest
