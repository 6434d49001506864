// The shared library exports exactly the kvH_* functions of the header, and the header
// compiles as C.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "test_support.h"
#include "test_util.h"

extern "C" int kvh_test_header_links(void);

namespace {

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
    const auto exported = kvtest::ExportedNames(KVH_LIBRARY_PATH);
    const auto declared = HeaderNames();
    ASSERT_EQ(declared.size(), 49u);
    EXPECT_EQ(exported, declared);
}

TEST(Exports, HeaderCompilesAsC) { EXPECT_EQ(kvh_test_header_links(), 1); }

}  // namespace
