// Port numbering, reference translation and error results of libclser_kv.so against fake
// grabber libraries placed beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "forwarding_fixture.h"

namespace {

using clsertest::ClApi;
using clsertest::Fake;
using clsertest::FakeApi;
using clsertest::ForwardingDir;
using clsertest::k616;
using clsertest::k716;

// Turns a plain number into a reference, so a test can address a port it never opened or one that
// does not exist. Nothing here dereferences it.
hSerRef Ref(uintptr_t value) { return reinterpret_cast<hSerRef>(value); }
uintptr_t Value(hSerRef ref) { return reinterpret_cast<uintptr_t>(ref); }

// Returns whatever text the call left behind and hands the status back separately, so callers that
// care about success must look at both. The buffer starts zeroed, which makes a call that writes
// nothing yield an empty string instead of stray bytes.
std::string Identifier(const ClApi& cl, uint32_t index, int32_t* status) {
    char text[64] = {};
    uint32_t size = sizeof text;
    *status = cl.getSerialPortIdentifier(index, text, &size);
    return text;
}

// Builds the string from the returned size instead of stopping at a NUL, so the comparison also
// proves that size counts just the bytes read. The timeout is fixed at 10, the value a test finds
// in the call log afterwards. A failed read is reported with EXPECT because ASSERT cannot be used
// in a function that returns a value.
std::string ReadText(const ClApi& cl, hSerRef ref) {
    char text[64] = {};
    uint32_t size = sizeof text;
    EXPECT_EQ(cl.serialRead(ref, text, &size, 10), CL_ERR_NO_ERR);
    return std::string(text, size);
}

// Requires the whole log to be a single record, so the test has to call clearCalls right before
// the step it checks. The target is the library's own numbering: a port index counted from 0 for
// clSerialInit, the library's reference for the functions that take one.
void ExpectOneCall(const FakeApi& fake, const char* function, uint64_t target, uint32_t value = 0) {
    const auto calls = fake.Calls();
    // Leaves this helper when the log is empty, before calls[0] would read past the end. The
    // calling test still goes on.
    ASSERT_EQ(calls.size(), 1u) << function;
    EXPECT_STREQ(calls[0].function, function);
    EXPECT_EQ(calls[0].target, target) << function;
    EXPECT_EQ(calls[0].value, value) << function;
}

// The simplest translation: with no library in front, a reference seen by the caller is the
// library's own reference plus 1.
TEST(ClserForwarding, OneLibraryWithTwoPorts) {
    ForwardingDir dir(Fake::kFull, Fake::kNone);
    FakeApi alpha = dir.Grabber(k716);
    // Has to come before LoadForwarder, since ports are numbered by the counts read while loading.
    alpha.configure(2, "Alpha");
    const ClApi cl = dir.LoadForwarder();

    uint32_t count = 0;
    EXPECT_EQ(cl.getNumSerialPorts(&count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 2u);

    // Drops whatever loading and counting have left in the log, so that the next check sees
    // serialInit alone.
    alpha.clearCalls();
    hSerRef ref = nullptr;
    ASSERT_EQ(cl.serialInit(1, &ref), CL_ERR_NO_ERR);
    EXPECT_EQ(Value(ref), 3u);  // own reference 2, no earlier ports, plus 1
    ExpectOneCall(alpha, "clSerialInit", 1);

    alpha.clearCalls();
    EXPECT_EQ(ReadText(cl, ref), "Alpha port 1");
    // The same port is target 1 when opened and target 2 when read, because the library's
    // reference for port 1 is 2. On the way in, the caller's 3 becomes 3 - 0 earlier ports - 1 =
    // 2.
    ExpectOneCall(alpha, "clSerialRead", 2, 10);
}

// Ports of the k716 library come first and those of k616 follow. With 1 and 2 ports, global index
// 0 is Alpha's and indexes 1 and 2 are Beta's ports 0 and 1.
TEST(ClserForwarding, SecondLibraryContinuesTheNumbering) {
    ForwardingDir dir(Fake::kFull, Fake::kFull);
    FakeApi alpha = dir.Grabber(k716);
    FakeApi beta = dir.Grabber(k616);
    alpha.configure(1, "Alpha");
    beta.configure(2, "Beta");
    const ClApi cl = dir.LoadForwarder();

    uint32_t count = 0;
    EXPECT_EQ(cl.getNumSerialPorts(&count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 3u);
    // Reset so that the 3 left by the first call cannot satisfy the check of the second.
    count = 0;
    EXPECT_EQ(cl.getNumPorts(&count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 3u);

    const char* expected[] = {"Alpha port 0", "Beta port 0", "Beta port 1"};
    for (uint32_t index = 0; index < 3; ++index) {
        int32_t status = 0;
        EXPECT_EQ(Identifier(cl, index, &status), expected[index]);
        EXPECT_EQ(status, CL_ERR_NO_ERR);
    }

    alpha.clearCalls();
    beta.clearCalls();
    hSerRef ref = nullptr;
    // Global index 2 less Alpha's one port gives Beta's port 1, the target expected in its log.
    ASSERT_EQ(cl.serialInit(2, &ref), CL_ERR_NO_ERR);
    EXPECT_EQ(Value(ref), 4u);  // Beta's reference 2 + 1 port of Alpha + 1
    ExpectOneCall(beta, "clSerialInit", 1);
    EXPECT_TRUE(alpha.Calls().empty());
    EXPECT_EQ(ReadText(cl, ref), "Beta port 1");

    // Opened after Beta's port to show that a reference depends on the port and not on the order
    // of opening: own reference 1 + 0 earlier ports + 1 = 2.
    hSerRef first = nullptr;
    ASSERT_EQ(cl.serialInit(0, &first), CL_ERR_NO_ERR);
    EXPECT_EQ(Value(first), 2u);
    EXPECT_EQ(ReadText(cl, first), "Alpha port 0");
}

// Runs each reference function through the same three steps: a port of the second library, a port
// of the first, and references outside the range. A function added to the forwarder needs just one
// more row here.
TEST(ClserForwarding, ReferenceFunctionsReachTheOwningPortWithTheirArguments) {
    struct Case {
        const char* function;
        std::function<int32_t(const ClApi&, hSerRef)> call;
        uint32_t value;  // what the grabber library must receive besides the reference
    };
    // The values differ where a function takes an argument, so a mixed-up parameter shows: 77 and
    // 88 are the read and write timeouts, and CL_BAUDRATE_115200 arrives as 16.
    const std::vector<Case> cases = {
        {"clSerialRead",
         [](const ClApi& cl, hSerRef r) {
             char b[8];
             uint32_t n = sizeof b;
             return cl.serialRead(r, b, &n, 77);
         },
         77},
        {"clSerialWrite",
         [](const ClApi& cl, hSerRef r) {
             char b[] = "abc";
             // Three characters without the terminating NUL. The log is expected to hold the
             // timeout, not this length.
             uint32_t n = 3;
             return cl.serialWrite(r, b, &n, 88);
         },
         88},
        {"clSetBaudRate",
         [](const ClApi& cl, hSerRef r) { return cl.setBaudRate(r, CL_BAUDRATE_115200); }, 16},
        {"clGetNumBytesAvail",
         [](const ClApi& cl, hSerRef r) {
             uint32_t n = 0;
             const int32_t status = cl.getNumBytesAvail(r, &n);
             // The same lambda also runs with references that name no port, where n is not filled
             // in; the fake's answer of 5 is therefore checked on success alone.
             if (status == CL_ERR_NO_ERR) {
                 EXPECT_EQ(n, 5u);
             }
             return status;
         },
         0},
        {"clGetSupportedBaudRates",
         [](const ClApi& cl, hSerRef r) {
             uint32_t rates = 0;
             const int32_t status = cl.getSupportedBaudRates(r, &rates);
             // Checked on success alone, as above. 63 is a mask with the six lowest bits set, not
             // a single rate.
             if (status == CL_ERR_NO_ERR) {
                 EXPECT_EQ(rates, 63u);
             }
             return status;
         },
         0},
        {"clFlushPort", [](const ClApi& cl, hSerRef r) { return cl.flushPort(r); }, 0},
        {"clSerialClose",
         [](const ClApi& cl, hSerRef r) {
             // The close call gives no status to test, so the lambda reports success itself to fit
             // the table. The call logs are what proves the behaviour of this row.
             cl.serialClose(r);
             return CL_ERR_NO_ERR;
         },
         0},
    };

    // One loaded forwarder serves all rows, so the logs are cleared before each step. Alpha has
    // reference 2, Beta has 3 and 4.
    ForwardingDir dir(Fake::kFull, Fake::kFull);
    FakeApi alpha = dir.Grabber(k716);
    FakeApi beta = dir.Grabber(k616);
    alpha.configure(1, "Alpha");
    beta.configure(2, "Beta");
    const ClApi cl = dir.LoadForwarder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        alpha.clearCalls();
        beta.clearCalls();
        // Reference 4 is global port 2, Beta's second port: Beta's own reference 2.
        EXPECT_EQ(c.call(cl, Ref(4)), CL_ERR_NO_ERR);
        // 4 - 1 port of Alpha - 1 = 2.
        ExpectOneCall(beta, c.function, 2, c.value);
        EXPECT_TRUE(alpha.Calls().empty());

        // Reference 2 is Alpha's only port.
        alpha.clearCalls();
        beta.clearCalls();
        EXPECT_EQ(c.call(cl, Ref(2)), CL_ERR_NO_ERR);
        // 2 - 0 earlier ports - 1 = 1.
        ExpectOneCall(alpha, c.function, 1, c.value);
        EXPECT_TRUE(beta.Calls().empty());

        // 0 and 1 never name a port; 5 lies beyond the three ports.
        alpha.clearCalls();
        beta.clearCalls();
        // UINTPTR_MAX catches a translation that wraps around or compares as signed, where the
        // value would be -1 and pass an upper limit.
        for (uintptr_t outside : {uintptr_t{0}, uintptr_t{1}, uintptr_t{5}, UINTPTR_MAX}) {
            const int32_t status = c.call(cl, Ref(outside));
            // Closing has no way to report a bad reference; for that row the empty logs below are
            // the whole check.
            if (std::string(c.function) != "clSerialClose") {
                EXPECT_EQ(status, CL_ERR_INVALID_INDEX) << outside;
            }
        }
        EXPECT_TRUE(alpha.Calls().empty());
        EXPECT_TRUE(beta.Calls().empty());
    }
}

// Three ports make 2 the last valid index, so 3 is the first one refused. UINT32_MAX would expose
// a range check that adds to the index and overflows.
TEST(ClserForwarding, IndexBeyondAllPortsIsInvalid) {
    ForwardingDir dir(Fake::kFull, Fake::kFull);
    FakeApi alpha = dir.Grabber(k716);
    FakeApi beta = dir.Grabber(k616);
    alpha.configure(1, "Alpha");
    beta.configure(2, "Beta");
    const ClApi cl = dir.LoadForwarder();
    alpha.clearCalls();
    beta.clearCalls();

    int32_t status = 0;
    Identifier(cl, 3, &status);
    EXPECT_EQ(status, CL_ERR_INVALID_INDEX);
    // A marker that matches no reference of this test. If it survives both failing calls,
    // serialInit wrote nothing through the pointer.
    hSerRef ref = Ref(0x5A5A);
    EXPECT_EQ(cl.serialInit(3, &ref), CL_ERR_INVALID_INDEX);
    EXPECT_EQ(cl.serialInit(UINT32_MAX, &ref), CL_ERR_INVALID_INDEX);
    EXPECT_EQ(Value(ref), 0x5A5Au);
    // The refusal comes from the forwarder itself, without asking either library.
    EXPECT_TRUE(alpha.Calls().empty());
    EXPECT_TRUE(beta.Calls().empty());
}

// The kPartial library can open a port but lacks clSerialRead and clSerialClose. Such a port still
// takes part in the numbering: Beta's own reference 1 + 1 port of Alpha + 1 = 3.
TEST(ClserForwarding, MissingFunctionOfTheOwningLibrary) {
    ForwardingDir dir(Fake::kFull, Fake::kPartial);
    FakeApi alpha = dir.Grabber(k716);
    FakeApi beta = dir.Grabber(k616);
    alpha.configure(1, "Alpha");
    beta.configure(2, "Beta");
    const ClApi cl = dir.LoadForwarder();

    hSerRef ref = nullptr;
    ASSERT_EQ(cl.serialInit(1, &ref), CL_ERR_NO_ERR);
    EXPECT_EQ(Value(ref), 3u);
    alpha.clearCalls();
    beta.clearCalls();
    char text[16];
    uint32_t size = sizeof text;
    // The reference names a real port, so the answer is the missing function and not
    // CL_ERR_INVALID_INDEX.
    EXPECT_EQ(cl.serialRead(ref, text, &size, 10), CL_ERR_FUNCTION_NOT_FOUND);
    cl.serialClose(ref);  // Beta has no clSerialClose: nothing happens
    EXPECT_TRUE(beta.Calls().empty());
    // Alpha does have both functions, but a call must not fall back to a library that does not own
    // the port.
    EXPECT_TRUE(alpha.Calls().empty());

    // The same functions of the other library still work.
    EXPECT_EQ(ReadText(cl, Ref(2)), "Alpha port 0");
}

// These two functions take no port, so the forwarder has to pick a library. The pair kPartial and
// kFull giving "Beta" shows that the choice goes by the exported functions, not by which library
// is present first.
TEST(ClserForwarding, ManufacturerAndErrorTextComeFromTheFirstLibraryThatHasThem) {
    struct Case {
        Fake lib716, lib616;
        const char* manufacturer;  // nullptr: no library has the functions
    };
    const Case cases[] = {
        {Fake::kFull, Fake::kFull, "Alpha"},    {Fake::kFull, Fake::kNone, "Alpha"},
        {Fake::kNone, Fake::kFull, "Beta"},     {Fake::kPartial, Fake::kFull, "Beta"},
        {Fake::kNone, Fake::kPartial, nullptr}, {Fake::kNone, Fake::kNone, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.lib716) << "/" << static_cast<int>(c.lib616));
        ForwardingDir dir(c.lib716, c.lib616);
        // With kNone there is no library in the directory, hence nothing to configure.
        if (c.lib716 != Fake::kNone) dir.Grabber(k716).configure(1, "Alpha");
        if (c.lib616 != Fake::kNone) dir.Grabber(k616).configure(1, "Beta");
        const ClApi cl = dir.LoadForwarder();

        char name[32] = {};
        uint32_t size = sizeof name;
        uint32_t version = 0;
        char text[64] = {};
        uint32_t textSize = sizeof text;
        if (!c.manufacturer) {
            // Both give a bare -1 here, unlike a reference function, which answers
            // CL_ERR_FUNCTION_NOT_FOUND when its library lacks it.
            EXPECT_EQ(cl.getManufacturerInfo(name, &size, &version), -1);
            EXPECT_EQ(cl.getErrorText(CL_ERR_TIMEOUT, text, &textSize), -1);
            continue;
        }
        EXPECT_EQ(cl.getManufacturerInfo(name, &size, &version), CL_ERR_NO_ERR);
        EXPECT_STREQ(name, c.manufacturer);
        EXPECT_EQ(version, CL_DLL_VERSION_1_1);
        EXPECT_EQ(cl.getErrorText(CL_ERR_TIMEOUT, text, &textSize), CL_ERR_NO_ERR);
        // The number in the text is the value of CL_ERR_TIMEOUT, which shows that the code reached
        // the library unaltered.
        EXPECT_EQ(std::string(text), std::string(c.manufacturer) + " error -10004");
    }
}

// The results are injected after loading, when the ports are already numbered. Ref(2) is Alpha's
// port 0 and is used without a serialInit before it, since these calls are forwarded by the number
// alone.
TEST(ClserForwarding, GrabberLibraryErrorsComeBackUnchanged) {
    ForwardingDir dir(Fake::kFull, Fake::kNone);
    FakeApi alpha = dir.Grabber(k716);
    alpha.configure(1, "Alpha");
    const ClApi cl = dir.LoadForwarder();
    alpha.setResult("clSerialRead", CL_ERR_TIMEOUT);
    alpha.setResult("clSetBaudRate", CL_ERR_BAUD_RATE_NOT_SUPPORTED);
    alpha.setResult("clGetSerialPortIdentifier", CL_ERR_PORT_IN_USE);

    char text[8];
    uint32_t size = sizeof text;
    EXPECT_EQ(cl.serialRead(Ref(2), text, &size, 10), CL_ERR_TIMEOUT);
    EXPECT_EQ(cl.setBaudRate(Ref(2), 3), CL_ERR_BAUD_RATE_NOT_SUPPORTED);
    int32_t status = 0;
    Identifier(cl, 0, &status);
    EXPECT_EQ(status, CL_ERR_PORT_IN_USE);
}

TEST(ClserForwarding, SerialInitStoresAReferenceOnlyOnSuccess) {
    ForwardingDir dir(Fake::kFull, Fake::kNone);
    FakeApi alpha = dir.Grabber(k716);
    alpha.configure(2, "Alpha");
    const ClApi cl = dir.LoadForwarder();
    alpha.clearCalls();

    // The pointer has to be checked before the library is called. Otherwise the port would be
    // opened with no reference to close it by.
    EXPECT_EQ(cl.serialInit(0, nullptr), CL_ERR_INVALID_PTR);
    EXPECT_TRUE(alpha.Calls().empty());

    // The fake leaves a reference behind on failure; it must not reach the caller.
    alpha.setResult("clSerialInit", CL_ERR_PORT_IN_USE);
    hSerRef ref = Ref(0x5A5A);
    EXPECT_EQ(cl.serialInit(1, &ref), CL_ERR_PORT_IN_USE);
    EXPECT_EQ(Value(ref), 0x5A5Au);
    // One record means the failed call was made once and not repeated.
    ExpectOneCall(alpha, "clSerialInit", 1);
}

// No library has clGetManufacturerInfo (-1 from that call): the port's identifier still
// comes back, with 0.
TEST(ClserForwarding, PortInfoWithoutAnyManufacturerInfo) {
    ForwardingDir dir(Fake::kPartial, Fake::kPartial);
    dir.Grabber(k716).configure(1, "Alpha");
    const ClApi cl = dir.LoadForwarder();
    char name[64] = "untouched";
    char id[64] = {};
    uint32_t nameSize = sizeof name, idSize = sizeof id, version = 0;
    // Confirms the premise before getPortInfo is tried: no library can name a manufacturer.
    EXPECT_EQ(cl.getManufacturerInfo(name, &nameSize, &version), -1);
    EXPECT_EQ(cl.getPortInfo(0, name, &nameSize, id, &idSize, &version), CL_ERR_NO_ERR);
    EXPECT_STREQ(id, "Alpha port 0");
    // The starting text survives both calls, so a missing manufacturer leaves the caller's name
    // buffer alone.
    EXPECT_STREQ(name, "untouched");
}

// getPortInfo joins two answers, the manufacturer and the port's identifier, into one status. An
// invalid index wins over everything, then a buffer too small for either text; other failures of
// the two calls end as CL_ERR_NO_ERR.
TEST(ClserForwarding, PortInfoResults) {
    struct Case {
        const char* what;
        uint32_t index;
        uint32_t nameSize;
        uint32_t idSize;
        // Has to be the constant k716 or k616 itself, because the loop compares the pointer and
        // not the characters.
        const char* injectLibrary;  // nullptr: no injected result
        const char* injectFunction;
        int32_t injectStatus;
        int32_t expected;
    };
    // Index 2 is Beta's port 1, while the manufacturer comes from Alpha, so most rows involve both
    // libraries. A size of 1 has room for the terminating NUL alone.
    const Case cases[] = {
        {"beyond all ports, small name buffer", 3, 1, 64, nullptr, nullptr, 0,
         CL_ERR_INVALID_INDEX},
        {"beyond all ports, manufacturer failing", 3, 64, 64, k716, "clGetManufacturerInfo", -1,
         CL_ERR_INVALID_INDEX},
        {"small name buffer", 2, 1, 64, nullptr, nullptr, 0, CL_ERR_BUFFER_TOO_SMALL},
        {"small identifier buffer", 2, 64, 1, nullptr, nullptr, 0, CL_ERR_BUFFER_TOO_SMALL},
        {"both fit", 2, 64, 64, nullptr, nullptr, 0, CL_ERR_NO_ERR},
        // Any other result of either call is not passed on.
        {"identifier failing", 2, 64, 64, k616, "clGetSerialPortIdentifier", -1, CL_ERR_NO_ERR},
        {"manufacturer failing", 0, 64, 64, k716, "clGetManufacturerInfo", CL_ERR_PORT_IN_USE,
         CL_ERR_NO_ERR},
        {"identifier not exported", 2, 64, 64, k616, "clGetSerialPortIdentifier",
         CL_ERR_FUNCTION_NOT_FOUND, CL_ERR_NO_ERR},
        {"small name buffer beats a failing identifier", 2, 1, 64, k616,
         "clGetSerialPortIdentifier", -1, CL_ERR_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForwardingDir dir(Fake::kFull, Fake::kFull);
        FakeApi alpha = dir.Grabber(k716);
        FakeApi beta = dir.Grabber(k616);
        alpha.configure(1, "Alpha");
        beta.configure(2, "Beta");
        if (c.injectLibrary) {
            (c.injectLibrary == k716 ? alpha : beta).setResult(c.injectFunction, c.injectStatus);
        }
        const ClApi cl = dir.LoadForwarder();

        char name[64] = {};
        char id[64] = {};
        uint32_t nameSize = c.nameSize;
        uint32_t idSize = c.idSize;
        uint32_t version = 0;
        EXPECT_EQ(cl.getPortInfo(c.index, name, &nameSize, id, &idSize, &version), c.expected);
        // Texts and sizes are checked just for the row where both calls succeed; after an injected
        // failure the output is left open here.
        if (c.expected == CL_ERR_NO_ERR && !c.injectLibrary) {
            EXPECT_STREQ(name, "Alpha");
            EXPECT_STREQ(id, "Beta port 1");
            // Both sizes count the terminating NUL: "Alpha" is 5 + 1 and "Beta port 1" is 11 + 1.
            EXPECT_EQ(nameSize, 6u);
            EXPECT_EQ(idSize, 12u);
            EXPECT_EQ(version, CL_DLL_VERSION_1_1);
        }
    }
}

// The number of ports is asked anew on each call, but the numbering stays as it was at load. If it
// moved, reference 3 would change from Beta's port 0 to Alpha's port 1 in the hands of a caller
// that already holds it.
TEST(ClserForwarding, PortsAreNumberedByTheCountsTakenAtLoad) {
    ForwardingDir dir(Fake::kFull, Fake::kFull);
    FakeApi alpha = dir.Grabber(k716);
    FakeApi beta = dir.Grabber(k616);
    alpha.configure(1, "Alpha");
    beta.configure(1, "Beta");
    const ClApi cl = dir.LoadForwarder();

    alpha.configure(2, "Alpha");  // a board added after loading
    uint32_t count = 0;
    EXPECT_EQ(cl.getNumSerialPorts(&count), CL_ERR_NO_ERR);
    // Alpha's new 2 + Beta's 1. The count may thus exceed the indexes that can be used.
    EXPECT_EQ(count, 3u);
    int32_t status = 0;
    EXPECT_EQ(Identifier(cl, 1, &status), "Beta port 0");
    // Index 2 is below the reported count of 3 and is still refused, because the load saw only 1 +
    // 1 ports.
    Identifier(cl, 2, &status);
    EXPECT_EQ(status, CL_ERR_INVALID_INDEX);
}

// A count that comes with an error, or that has its top bit set, is taken as 0. Beta then starts
// at index 0 as if Alpha were absent.
TEST(ClserForwarding, FailedPortCountsOfferNoPorts) {
    struct Case {
        const char* what;
        uint32_t alphaPorts;
        int32_t alphaStatus;
        int32_t expected;
    };
    const Case cases[] = {
        // A library whose discovery failed may store -1 as its count.
        {"count of -1", UINT32_MAX, CL_ERR_NO_ERR, CL_ERR_NO_ERR},
        {"count 2^31", 0x80000000u, CL_ERR_NO_ERR, CL_ERR_NO_ERR},
        {"failing call leaving a count", 3, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForwardingDir dir(Fake::kFull, Fake::kFull);
        FakeApi alpha = dir.Grabber(k716);
        FakeApi beta = dir.Grabber(k616);
        alpha.configure(c.alphaPorts, "Alpha");
        // Set before loading, so that both the numbering and the later query meet the bad answer.
        alpha.setResult("clGetNumSerialPorts", c.alphaStatus);
        beta.configure(2, "Beta");
        const ClApi cl = dir.LoadForwarder();

        uint32_t count = 0;
        EXPECT_EQ(cl.getNumSerialPorts(&count), c.expected);
        // Added up as it stands, UINT32_MAX + 2 would wrap to 1. In the last row the count is
        // still filled in although the status is -1.
        EXPECT_EQ(count, 2u);
        int32_t status = 0;
        EXPECT_EQ(Identifier(cl, 0, &status), "Beta port 0");
        EXPECT_EQ(status, CL_ERR_NO_ERR);
        hSerRef ref = nullptr;
        EXPECT_EQ(cl.serialInit(1, &ref), CL_ERR_NO_ERR);
        // Beta's own reference 2 + 0 ports of Alpha + 1.
        EXPECT_EQ(Value(ref), 3u);
    }
}

// The OR is zero only if both statuses are, so a failure of one library shows even when the other
// succeeds. The combined value need not be either library's code, so callers can rely on no more
// than zero or not zero.
TEST(ClserForwarding, CountResultIsTheOrOfTheLibraries) {
    ForwardingDir dir(Fake::kFull, Fake::kFull);
    FakeApi alpha = dir.Grabber(k716);
    FakeApi beta = dir.Grabber(k616);
    alpha.configure(1, "Alpha");
    beta.configure(2, "Beta");
    const ClApi cl = dir.LoadForwarder();

    alpha.setResult("clGetNumSerialPorts", CL_ERR_PORT_IN_USE);
    beta.setResult("clGetNumSerialPorts", CL_ERR_TIMEOUT);
    // The odd starting value shows that the count is written, as 0, even though both libraries
    // fail.
    uint32_t count = 99;
    EXPECT_EQ(cl.getNumPorts(&count), CL_ERR_PORT_IN_USE | CL_ERR_TIMEOUT);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(cl.getNumSerialPorts(nullptr), CL_ERR_INVALID_PTR);
    EXPECT_EQ(cl.getNumPorts(nullptr), CL_ERR_INVALID_PTR);
}

}  // namespace
