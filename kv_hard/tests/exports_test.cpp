// The shared library exports exactly the kvH_* functions of the header, and the header
// compiles as C.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "test_support.h"

extern "C" int kvh_test_header_links(void);

namespace {

std::set<std::string> ExportedNames() {
    std::set<std::string> names;
    const std::string command = std::string("nm -D --defined-only ") + KVH_LIBRARY_PATH;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
    }
    pclose(p);
    return names;
}

std::set<std::string> HeaderNames() {
    const std::string header = kvhtest::ReadFile(KVH_HEADER_PATH);
    std::set<std::string> names;
    const std::regex declaration(R"(KVH_API [^(]*\b(kvH_\w+)\()");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(Exports, ExactlyTheHeadersFunctions) {
    const auto exported = ExportedNames();
    const auto declared = HeaderNames();
    ASSERT_EQ(declared.size(), 49u);
    EXPECT_EQ(exported, declared);
}

TEST(Exports, HeaderCompilesAsC) { EXPECT_EQ(kvh_test_header_links(), 1); }

}  // namespace
