// libkvinst.so exports exactly the installation function and its back end exactly its two
// operations; the header agrees with the library when compiled as C.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "kvinst.h"

extern "C" decltype(&InstallWDMDriver) kvinst_test_install_from_c(void);

namespace {

std::set<std::string> Exports(const char* library) {
    std::set<std::string> exported;
    const std::string command = std::string("nm -D --defined-only ") + library;
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return exported;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) exported.insert(name);
    }
    EXPECT_EQ(pclose(p), 0);
    return exported;
}

TEST(KvinstExports, ExactlyTheInstallFunction) {
    EXPECT_EQ(Exports(KVINST_LIBRARY_PATH), std::set<std::string>{"InstallWDMDriver"});
    EXPECT_EQ(Exports(KVINST_BACKEND_PATH),
              (std::set<std::string>{"KvinstLastReport", "SetupCopyOEMInfA",
                                     "UpdateDriverForPlugAndPlayDevicesA"}));
}

TEST(KvinstExports, HeaderCompilesAsC) {
    EXPECT_EQ(kvinst_test_install_from_c(), &InstallWDMDriver);
}

}  // namespace
