/*
 * Gives the test programs temporary directories, file and text helpers, and ways to run themselves
 * again as a child process. RunSelf starts the same executable with a filter and extra
 * environment, and RunChildScenario can pick up such a variable in the child and end it with a
 * status the parent reads. Failures are mostly reported through return values, not exceptions.
 */
#include "test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvtest {

TempDir::TempDir(const std::string& base) {
    const char* runtime = std::getenv("KVVIX716_RUNTIME_DIR");
    // An explicit base wins, then the runtime directory; a variable that is set but empty counts
    // as unset.
    const std::string parent = !base.empty() ? base : runtime && *runtime ? runtime : "/tmp";
    std::string templ = parent + "/kvtest.XXXXXX";
    std::filesystem::create_directories(std::filesystem::path(templ).parent_path());
    // mkdtemp writes the final name over the X characters, so it needs a writable, terminated
    // copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string SelfPath() {
    char self[4096];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, size_t(n)) : std::string();
}

int RunSelf(const std::string& filter, const std::vector<std::string>& env,
            const std::string& workDir) {
    std::string self = SelfPath();
    if (self.empty()) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // putenv keeps the pointer it is given, hence the copy, which lives until exec replaces
        // the process.
        for (const auto& e : env) putenv(strdup(e.c_str()));
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        const std::string arg = "--gtest_filter=" + filter;
        execl(self.c_str(), self.c_str(), arg.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stream buffers inherited from the parent.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> ExportedNames(const std::string& library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only " + library;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[400];
        // Lines without all three fields are skipped.
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
    }
    pclose(p);
    return names;
}

int RunChildScenario(const char* variable, std::initializer_list<ChildScenario> scenarios,
                     const int& failures) {
    const char* name = std::getenv(variable);
    if (!name) return 0;
    int status = 2;
    for (const ChildScenario& s : scenarios) {
        if (std::strcmp(name, s.name) == 0) {
            s.run();
            status = failures == 0 ? 0 : 1;
            break;
        }
    }
    if (status == 2) std::fprintf(stderr, "child: no scenario %s\n", name);
    // Needed because _exit does not flush streams.
    std::fflush(stderr);
    _exit(status);
}

std::string StoredArchive(const std::string& text) {
    std::string body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    char header[16];
    // The header holds the body size plus 100: "abc\n" is stored as 00000103, CR LF, then "abc".
    std::snprintf(header, sizeof header, "%08d\r\n", static_cast<int>(body.size()) + 100);
    return header + body;
}

}  // namespace kvtest
