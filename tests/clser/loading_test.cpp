// Where libclser_kv.so finds the grabber libraries, and that it lets them go again.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "forwarding_fixture.h"

namespace {

using clsertest::ClApi;
using clsertest::Fake;
using clsertest::ForwardingDir;
using clsertest::IsLoaded;
using clsertest::k616;
using clsertest::k716;

// Restores the working directory when the test ends, whatever happens.
class WorkingDirectory {
public:
    // Remembers the current directory before leaving it. If it cannot be read, saved_ becomes
    // empty, which tells the destructor that there is nothing to go back to.
    explicit WorkingDirectory(const std::string& dir) {
        if (!getcwd(saved_, sizeof saved_)) saved_[0] = '\0';
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~WorkingDirectory() {
        if (saved_[0]) {
            EXPECT_EQ(chdir(saved_), 0);
        }
    }

private:
    char saved_[PATH_MAX];
};

// The forwarder must load and answer even when it finds nothing to forward to: zero ports is a
// success, and port calls fail by their index.
TEST(ClserLoading, NoGrabberLibraryMeansNoPorts) {
    ForwardingDir dir(Fake::kNone, Fake::kNone);
    const ClApi cl = dir.LoadForwarder();
    uint32_t count = 99;
    EXPECT_EQ(cl.getNumSerialPorts(&count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 0u);
    hSerRef ref = nullptr;
    EXPECT_EQ(cl.serialInit(0, &ref), CL_ERR_INVALID_INDEX);
    // Reference 2 would be the very first port.
    EXPECT_EQ(cl.flushPort(reinterpret_cast<hSerRef>(2)), CL_ERR_INVALID_INDEX);
    char name[16];
    uint32_t size = sizeof name, version = 0, idSize = sizeof name;
    EXPECT_EQ(cl.getManufacturerInfo(name, &size, &version), -1);
    // The -1 of the missing manufacturer functions is not passed on; the invalid index decides.
    EXPECT_EQ(cl.getPortInfo(0, name, &size, name, &idSize, &version), CL_ERR_INVALID_INDEX);
}

// The working directory holds both libraries, while the forwarder's own directory holds none. A
// search that relied on the loader's default handling or on relative paths could pick them up.
TEST(ClserLoading, LibrariesInTheCurrentDirectoryAreNeverLoaded) {
    ForwardingDir bait(Fake::kFull, Fake::kFull);
    ForwardingDir dir(Fake::kNone, Fake::kNone);
    // Declared last and so destroyed first: the process leaves the bait directory before that
    // object goes away.
    WorkingDirectory cwd(bait.Path());

    const ClApi cl = dir.LoadForwarder();
    uint32_t count = 99;
    EXPECT_EQ(cl.getNumSerialPorts(&count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 0u);
    // A count of 0 alone would not rule out a library that was loaded and then ignored.
    EXPECT_FALSE(IsLoaded(bait.File(k716)));
    EXPECT_FALSE(IsLoaded(bait.File(k616)));
}

TEST(ClserLoading, OnlyTheFirstGrabberLibraryPresent) {
    ForwardingDir dir(Fake::kFull, Fake::kNone);
    const ClApi cl = dir.LoadForwarder();
    uint32_t count = 0;
    EXPECT_EQ(cl.getNumSerialPorts(&count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 1u);  // the fake's default
    EXPECT_TRUE(IsLoaded(dir.File(k716)));
    hSerRef ref = nullptr;
    EXPECT_EQ(cl.serialInit(0, &ref), CL_ERR_NO_ERR);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ref), 2u);
}

// An installation without the development files has the grabber library only under its
// soname; where both names exist, the soname's file is the one used.
TEST(ClserLoading, TheGrabberLibrarysSonameComesFirst) {
    // Ties the name built into the tests to k716, so that a change of one without the other fails
    // here and not as a puzzling count below.
    ASSERT_STREQ(CLSER_GRABBER_SONAME, (std::string(k716) + ".2").c_str());
    struct Row {
        const char* what;
        bool soname, development;
        // Tells the two copies apart: 2 ports means the soname's file and 3 the development name.
        // With both present the answer must be 2 and not 5, since only one of them may be used.
        uint32_t ports;
    };
    const Row rows[] = {
        {"runtime only", true, false, 2},
        {"both", true, true, 2},
        {"development only", false, true, 3},
    };
    for (const Row& row : rows) {
        // Starts empty because each row copies in its own files.
        ForwardingDir dir(Fake::kNone, Fake::kNone);
        if (row.soname) {
            std::filesystem::copy_file(CLSER_FAKE_FULL_PATH, dir.File(CLSER_GRABBER_SONAME));
            dir.Grabber(CLSER_GRABBER_SONAME).configure(2, "Runtime");
        }
        if (row.development) {
            std::filesystem::copy_file(CLSER_FAKE_FULL_PATH, dir.File(k716));
            dir.Grabber(k716).configure(3, "Development");
        }
        const ClApi cl = dir.LoadForwarder();
        uint32_t count = 0;
        EXPECT_EQ(cl.getNumSerialPorts(&count), CL_ERR_NO_ERR) << row.what;
        EXPECT_EQ(count, row.ports) << row.what;
        char name[32] = {};
        uint32_t size = sizeof name, version = 0;
        EXPECT_EQ(cl.getManufacturerInfo(name, &size, &version), CL_ERR_NO_ERR) << row.what;
        EXPECT_STREQ(name, row.soname ? "Runtime" : "Development") << row.what;
        // Lets the next row load everything afresh from its own directory.
        dir.UnloadForwarder();
    }
}

// The grabber library lies beside the real file, two levels above the link. Finding its two ports
// requires the forwarder to resolve the link instead of searching the directory it was opened
// through.
TEST(ClserLoading, ThroughTheCameraLinkSerialLink) {
    ForwardingDir dir(Fake::kNone, Fake::kFull);
    dir.Grabber(k616).configure(2, "Beta");
    const std::string linkDir = dir.File("CameraLink/serial");
    std::filesystem::create_directories(linkDir);
    std::filesystem::create_symlink("../../libclser_kv.so", linkDir + "/clser_kv.so");

    const ClApi cl = dir.LoadForwarder(linkDir + "/clser_kv.so");
    uint32_t count = 0;
    EXPECT_EQ(cl.getNumSerialPorts(&count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 2u);
}

TEST(ClserLoading, UnloadingReleasesTheGrabberLibraries) {
    ForwardingDir dir(Fake::kFull, Fake::kFull);
    // Without this, a copy left loaded earlier would make the checks after the load meaningless.
    ASSERT_FALSE(IsLoaded(dir.File(k716)));
    dir.LoadForwarder();
    EXPECT_TRUE(IsLoaded(dir.File(k716)));
    EXPECT_TRUE(IsLoaded(dir.File(k616)));
    dir.UnloadForwarder();
    EXPECT_FALSE(IsLoaded(dir.File(k716)));
    EXPECT_FALSE(IsLoaded(dir.File(k616)));
}

}  // namespace
