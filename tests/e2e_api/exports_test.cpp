// The shared library exports exactly the catalogue: every name and second entry, and
// nothing else.
#include "test_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Compares the names the built library exports with the names listed in the catalogue file, in
// both directions, and then checks how the listed names pair up. CatalogueNames reads the file
// anew for each test, skipping empty lines and lines that start with '#'; being a set, its result
// counts a repeated name once.
std::set<std::string> CatalogueNames() {
    std::set<std::string> names;
    const std::string path = std::string(KV_TEST_SOURCE_DIR) + "/src/api/kvvix716.exports";
    for (const auto& l : kvtest::SplitLines(kvtest::ReadFile(path))) {
        if (!l.empty() && l[0] != '#') names.insert(l);
    }
    return names;
}

TEST(Exports, ExactlyTheCatalogue) {
    const auto exported = kvtest::ExportedNames(KV_LIBRARY_PATH);
    const auto catalogue = CatalogueNames();
    ASSERT_FALSE(exported.empty());
    for (const auto& n : catalogue) EXPECT_TRUE(exported.count(n)) << "missing export " << n;
    for (const auto& n : exported) {
        // This exemption works in one direction only: a catalogue name of this form would still
        // have to be exported to pass the loop above.
        if (n.rfind("cl", 0) == 0 || n == "SRead" || n == "SWrite") continue;  // serial API
        EXPECT_TRUE(catalogue.count(n)) << "unexpected export " << n;
    }
}

TEST(Exports, SecondEntriesPairWithFirstEntries) {
    const auto catalogue = CatalogueNames();
    int second = 0;
    for (const auto& n : catalogue) {
        if (n.rfind("kv__", 0) != 0) continue;
        ++second;
        EXPECT_TRUE(catalogue.count("kv_" + n.substr(4))) << n;
    }
    EXPECT_EQ(second, 74);
    for (const char* single : {"kv_DisableIRQ", "kv_EnableIRQ", "kv_EnableTestGen",
                               "kv_GetBoardIdentifiers", "kv_GetIRQEvent", "kv_NewMemBufferEx",
                               "kv_OpenHWEx", "kv_ResetIrqEvents", "kv_SetIrqEvents",
                               "kv_TestFrameCountEx"}) {
        EXPECT_TRUE(catalogue.count(single)) << single;
        EXPECT_FALSE(catalogue.count("kv__" + std::string(single).substr(3))) << single;
    }
    size_t grabberNames = 0;
    // Names with "kv__" also start with "kv_", so both kinds are counted: 74 second entries plus
    // 84 first entries, which are the 74 paired ones and the ten single ones above.
    for (const auto& n : catalogue) grabberNames += n.rfind("kv_", 0) == 0 ? 1 : 0;
    EXPECT_EQ(grabberNames, 74u + 84u);
}

}  // namespace
