// The one atomic replace-write of the package (util/replace_file.h), which archive saves,
// kvfw, kvgrab snap and mkbitstream write through.
#include "util/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using kvtest::FileExists;
using kvtest::ReadFile;
using kvtest::TempDir;
using kvtest::WriteFile;
using Links = ReplacementFile::Links;

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

int Replace(const std::string& path, const std::string& text, Links links = Links::Replace) {
    return ReplaceFileContents(path, text.data(), text.size(), links);
}

TEST(ReplaceFile, NewContentsKeepTheModeAndLeaveNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.File("f.txt");
    WriteFile(path, "old contents, longer than the new ones");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(Replace(path, "new"), 0);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Stat(path).st_mode & 07777, 0640u);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"f.txt"});
}

TEST(ReplaceFile, ANewFileGetsTheUsualModeUnderTheUmask) {
    TempDir dir;
    const mode_t old = umask(027);
    const int error = Replace(dir.File("n.txt"), "made");
    umask(old);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(ReadFile(dir.File("n.txt")), "made");
    EXPECT_EQ(Stat(dir.File("n.txt")).st_mode & 07777, 0640u);
}

// Root rewriting another user's file must not hand it to root.
TEST(ReplaceFile, OwnerGroupAndSetGroupBitStayWhenRootRewritesAnotherUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    TempDir dir;
    const std::string path = dir.File("theirs.cfg");
    WriteFile(path, "theirs");
    ASSERT_EQ(chown(path.c_str(), 4321, 5432), 0);
    ASSERT_EQ(chmod(path.c_str(), 02750), 0);
    ASSERT_EQ(Replace(path, "rewritten"), 0);
    const struct stat st = Stat(path);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 5432u);
    EXPECT_EQ(st.st_mode & 07777, 02750u);
    EXPECT_EQ(ReadFile(path), "rewritten");
}

TEST(ReplaceFile, ALinkIsReplacedOrFollowedAsAsked) {
    TempDir dir;
    const std::string target = dir.File("target");
    const std::string link = dir.File("link");
    WriteFile(target, "target");
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    ASSERT_EQ(symlink("target", link.c_str()), 0);

    ASSERT_EQ(Replace(link, "through the link", Links::Follow), 0);
    EXPECT_TRUE(S_ISLNK(Stat(link).st_mode));
    EXPECT_EQ(ReadFile(target), "through the link");
    EXPECT_EQ(Stat(target).st_mode & 07777, 0604u);

    ASSERT_EQ(Replace(link, "in place of the link"), 0);
    EXPECT_TRUE(S_ISREG(Stat(link).st_mode));
    EXPECT_EQ(ReadFile(link), "in place of the link");
    EXPECT_EQ(ReadFile(target), "through the link");
}

TEST(ReplaceFile, WhatIsNoWritableRegularFileIsRefusedAndStays) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
    struct Case {
        const char* name;
        Links links;
        int error;
    };
    const Case cases[] = {
        {"sub", Links::Replace, EISDIR},
        {"fifo", Links::Replace, EINVAL},  // never opened, so nothing waits for a reader
        {"loop", Links::Follow, ELOOP},
        {"missing/f", Links::Replace, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplacementFile out(dir.File(c.name), c.links);
        EXPECT_FALSE(out.Opened());
        EXPECT_EQ(out.Error(), c.error);
        EXPECT_FALSE(out.Commit());
    }
    EXPECT_TRUE(S_ISDIR(Stat(dir.File("sub")).st_mode));
    EXPECT_TRUE(S_ISFIFO(Stat(dir.File("fifo")).st_mode));
    EXPECT_EQ(Names(dir.Path()).size(), 3u);
}

TEST(ReplaceFile, AFailedOrAbandonedWriteLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("keep");
    WriteFile(path, "old");
    {
        ReplacementFile out(path);
        ASSERT_TRUE(out.Opened());
        EXPECT_TRUE(out.Write("new", 3));
        out.Fail(EIO);
        EXPECT_FALSE(out.Write("more", 4));
        EXPECT_FALSE(out.Commit());
        EXPECT_EQ(out.Error(), EIO);
    }
    {
        ReplacementFile out(path);
        ASSERT_TRUE(out.Opened());
        EXPECT_TRUE(out.Write("never committed", 15));
    }
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"keep"});
}

}  // namespace
