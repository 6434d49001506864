// The driver store: copies named oem<N>.inf, identical copies reused, made whole or not at
// all; and the copy operation of the back end around it.
#include "driver_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "kvinst_fixture.h"
#include "setup_backend.h"

// With C linkage the linker does not compare parameter types, so this list must be kept equal to
// the back end's definition by hand.
extern "C" int SetupCopyOEMInfA(const char*, const char*, unsigned, unsigned, char*, unsigned,
                                unsigned*, char**);

namespace {

namespace fs = std::filesystem;
using kvinsttest::ReadFile;
using kvinsttest::WriteFile;

TEST(DriverStore, NumbersCopiesAndReusesIdenticalOnes) {
    kvinsttest::ScratchDir dir;
    const std::string store = dir.File("var/store");  // made with its parents
    WriteFile(dir.File("a.inf"), "[A]\n");
    WriteFile(dir.File("b.inf"), "[B]\n");
    WriteFile(dir.File("a2.inf"), "[A]\n");
    // The steps build on each other in one store: the first creates oem0.inf, the next two must
    // find it again, and the last needs a new number because its bytes differ.
    const struct {
        const char* source;
        const char* copy;
    } steps[] = {
        {"a.inf", "oem0.inf"},
        {"a.inf", "oem0.inf"},
        {"a2.inf", "oem0.inf"},  // same bytes, other name
        {"b.inf", "oem1.inf"},
    };
    for (const auto& step : steps) {
        std::string copy;
        ASSERT_EQ(CopyIntoStore(store, dir.File(step.source), SIZE_MAX, &copy), 0) << step.source;
        EXPECT_EQ(copy, store + "/" + step.copy) << step.source;
        EXPECT_EQ(ReadFile(copy), ReadFile(dir.File(step.source)));
    }
    // The mode must be 0644. Masking with perms::all leaves out the set-id and sticky bits.
    EXPECT_EQ(fs::status(store + "/oem1.inf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    // A free number below the used ones is taken; names that only look alike are not
    // counted, and nothing but the copies is left behind.
    fs::remove(store + "/oem0.inf");
    // This file and the next hold the same bytes as c.inf. If either counted as a copy in the
    // store, it would be reused and no new file made.
    WriteFile(store + "/oem01.inf", "[C]\n");
    WriteFile(store + "/oem2.inf.bak", "[C]\n");
    WriteFile(dir.File("c.inf"), "[C]\n");
    std::string copy;
    ASSERT_EQ(CopyIntoStore(store, dir.File("c.inf"), SIZE_MAX, &copy), 0);
    // With oem0.inf removed and oem1.inf still there, the lowest free number is 0, not 2.
    EXPECT_EQ(copy, store + "/oem0.inf");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(store)) {
        (void)entry;
        ++files;
    }
    // The four are oem0.inf, oem1.inf and the two look-alikes. A temporary file left by the
    // copying would make five.
    EXPECT_EQ(files, 4u);
}

TEST(DriverStore, Failures) {
    kvinsttest::ScratchDir dir;
    WriteFile(dir.File("a.inf"), "[A]\n");
    WriteFile(dir.File("file"), "x");
    fs::create_directories(dir.File("sub"));
    // The error comes back as the return value, in errno numbers, with 0 for success.
    const struct {
        const char* what;
        std::string store;
        std::string source;
        int error;
    } rows[] = {
        {"missing source", dir.File("s1"), dir.File("none.inf"), ENOENT},
        {"source is a directory", dir.File("s2"), dir.File("sub"), EISDIR},
        {"store is a file", dir.File("file"), dir.File("a.inf"), ENOTDIR},
        {"store below a file", dir.File("file/store"), dir.File("a.inf"), ENOTDIR},
    };
    for (const auto& row : rows) {
        // A preset text shows that a failed copy does not write to the output string.
        std::string copy = "unchanged";
        EXPECT_EQ(CopyIntoStore(row.store, row.source, SIZE_MAX, &copy), row.error) << row.what;
        EXPECT_EQ(copy, "unchanged") << row.what;
    }
    // A missing source must be noticed before the store directory is created, so a failed call
    // leaves no empty store.
    EXPECT_FALSE(fs::exists(dir.File("s1")));
}

// The function returns 1 for success and 0 for failure, with the reason in errno, unlike
// CopyIntoStore, which returns the error itself.
TEST(SetupCopyOEMInf, FillsTheCallersBufferOrRefusesASmallOne) {
    kvinsttest::ScratchDir dir;
    kvinsttest::ScopedEnv store("KVINST_STORE", dir.File("store"));
    WriteFile(dir.File("a.inf"), "[A]\n");
    const std::string expected = dir.File("store/oem0.inf");

    char name[kMaxPath] = {};
    // Holds the buffer size on entry and is overwritten with the length of the copy's path.
    unsigned required = kMaxPath;
    char* component = nullptr;
    ASSERT_EQ(SetupCopyOEMInfA(dir.File("a.inf").c_str(), nullptr, kSpostPath, 0, name, sizeof name,
                               &required, &component),
              1);
    EXPECT_EQ(std::string(name), expected);
    // The required size counts the terminating null, hence the 1 added to the length.
    EXPECT_EQ(required, expected.size() + 1);
    EXPECT_STREQ(component, "oem0.inf");

    // Eight bytes can never be enough: "store/oem0.inf" alone has 14 characters. The text in it
    // shows whether a refused call writes a part of the path.
    char small[8] = "keep";
    // Cleared first, so that the ERANGE below can only come from this call.
    errno = 0;
    EXPECT_EQ(SetupCopyOEMInfA(dir.File("a.inf").c_str(), nullptr, kSpostPath, 0, small,
                               sizeof small, &required, nullptr),
              0);
    EXPECT_EQ(errno, ERANGE);
    // The size is reported on refusal too, so a caller can retry with a larger buffer. It is the
    // same as before because the identical source maps to oem0.inf again.
    EXPECT_EQ(required, expected.size() + 1);
    EXPECT_STREQ(small, "keep");
}

TEST(SetupCopyOEMInf, StoreMustBeAnAbsolutePath) {
    kvinsttest::ScratchDir dir;
    kvinsttest::ScopedEnv store("KVINST_STORE", "relative/store");
    WriteFile(dir.File("a.inf"), "[A]\n");
    char name[kMaxPath] = {};
    errno = 0;
    EXPECT_EQ(SetupCopyOEMInfA(dir.File("a.inf").c_str(), nullptr, kSpostPath, 0, name, sizeof name,
                               nullptr, nullptr),
              0);
    EXPECT_EQ(errno, EINVAL);
    // A relative store would be made under the current directory, so the refusal has to come
    // before any directory is created.
    EXPECT_FALSE(fs::exists("relative"));
}

}  // namespace
