// Small helpers shared by the test programs.
#pragma once

#include <chrono>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

// Waits until `done()` holds, at most `bound`; gives the last answer.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A fresh directory, removed by the destructor.
class TempDir {
public:
    // Under the runtime directory (or /tmp), or under `base` when one is given.
    explicit TempDir(const std::string& base = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);

// This test program's own path (/proc/self/exe); empty when it cannot be read.
std::string SelfPath();

// Runs this test program again as a child with `filter` as its gtest filter, the given
// extra environment ("NAME=value") and working directory; gives the exit status
// (-1 when it could not run or was killed).
int RunSelf(const std::string& filter, const std::vector<std::string>& env,
            const std::string& workDir = "");

// The names of the symbols a shared library defines for dynamic linking (`nm -D`); empty
// when nm could not run.
std::set<std::string> ExportedNames(const std::string& library);

// A scenario a child process runs by name.
struct ChildScenario {
    const char* name;
    void (*run)();
};

// When the environment variable `variable` is set, runs the scenario it names in this
// process and exits: 0 when `failures` stayed 0 after it, 1 when not, 2 for an unknown
// name. Otherwise gives 0. Called while the program's statics are made, so a child exits
// before any test runs.
int RunChildScenario(const char* variable, std::initializer_list<ChildScenario> scenarios,
                     const int& failures);

// The stored form of an archive text: size header, then the text.
std::string StoredArchive(const std::string& text);

}  // namespace kvtest
