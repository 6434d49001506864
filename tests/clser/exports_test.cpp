// libclser_kv.so exports the Camera Link serial API and nothing else, and the public
// header carries the standard's numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

// C linkage keeps the name unmangled, so a C source can define it. The return value is taken as
// the number of entries stored.
extern "C" int clser_test_header_values(int64_t* values, int max);

namespace {

// Compares whole sets, so a missing function and an additional symbol both fail, whatever order nm
// prints.
TEST(ClserExports, ExactlyTheSerialApi) {
    std::set<std::string> exported;
    // -D reads the dynamic symbol table and --defined-only leaves out what the library imports.
    const std::string command = std::string("nm -D --defined-only ") + CLSER_LIBRARY_PATH;
    FILE* p = popen(command.c_str(), "r");
    // popen also succeeds when the shell cannot find nm; the set then stays empty and the
    // comparison fails.
    ASSERT_NE(p, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        // The widths in the scan are one below these sizes, leaving room for the terminator.
        char addr[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) exported.insert(name);
    }
    pclose(p);
    const std::set<std::string> expected = {"clFlushPort",
                                            "clGetErrorText",
                                            "clGetManufacturerInfo",
                                            "clGetNumBytesAvail",
                                            "clGetNumPorts",
                                            "clGetNumSerialPorts",
                                            "clGetPortInfo",
                                            "clGetSerialPortIdentifier",
                                            "clGetSupportedBaudRates",
                                            "clSerialClose",
                                            "clSerialInit",
                                            "clSerialRead",
                                            "clSerialWrite",
                                            "clSetBaudRate"};
    EXPECT_EQ(exported, expected);
}

TEST(ClserExports, HeaderNumbersSeenFromC) {
    // The order must match the helper's, since entries are compared by position.
    const int64_t expected[] = {
        0,      -10001, -10002, -10003,       -10004, -10005, -10006, -10007, -10008,
        -10009, -10011, -10098, -10099,       1,      2,      4,      8,      16,
        32,     64,     128,    sizeof(void*)};
    int64_t values[32] = {};
    const int n = clser_test_header_values(values, 32);
    // Must stop the test on a mismatch, because the loop indexes `expected` with n.
    ASSERT_EQ(n, static_cast<int>(std::size(expected)));
    for (int i = 0; i < n; ++i) EXPECT_EQ(values[i], expected[i]) << "entry " << i;
}

}  // namespace
