// The one way the package's programs and libraries rewrite a file: the new contents go
// to a temporary file beside the target, made with O_EXCL under an unpredictable name,
// are synced and then renamed over the target, so a reader sees either the old file or
// the whole new one and a failure leaves the old one as it was. The new file keeps the
// permission bits, owner and group of the file it replaces (the owner and group as far as
// the caller may give them: root always can).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class ReplacementFile {
public:
    // What happens to a symbolic link at `path`: Replace puts the new file in place of
    // the link; Follow writes the file the link names (a link to a file not there yet
    // makes that file).
    enum class Links { Replace, Follow };

    // Refuses (Opened() false, Error() says why) a target that is not a regular file, one
    // the caller may not write, a loop of links and a directory it cannot create in.
    explicit ReplacementFile(const std::string& path, Links links = Links::Replace);
    // `name` (no '/') in the directory `dirFd`, which stays the caller's: for trees a
    // caller opened beneath a root, so that nothing on the way is looked up again. A link
    // at `name` is replaced; the new file gets exactly `mode`, whatever the umask.
    ReplacementFile(int dirFd, const std::string& name, mode_t mode);
    // Without a successful Commit the temporary file goes and the target stays.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool Opened() const { return fd_ >= 0; }
    // The temporary file's descriptor, for writers of their own (dup it to hand it on).
    int Fd() const { return fd_; }
    // The file the commit replaces, links followed as asked.
    const std::string& Target() const { return target_; }
    // errno of the first failure; 0 while there is none.
    int Error() const { return error_; }
    // Marks the contents as bad, so that Commit refuses them.
    void Fail(int error);

    // All of `length` bytes, or false (and Commit refuses).
    bool Write(const void* data, size_t length);
    // Syncs, closes and renames over the target; false and the target untouched after any
    // failure on the way.
    bool Commit();

private:
    bool Note(int error);
    // Makes the temporary file beside `name_` in `dirFd_`.
    bool MakeTemporary();

    std::string target_;
    int dirFd_ = -1;
    bool ownsDir_ = false;
    std::string name_;
    std::string temporary_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
};

// `size` bytes of `data` as the whole new contents of `path`: 0, or the errno of the
// failure (the file then stays as it was).
int ReplaceFileContents(const std::string& path, const void* data, size_t size,
                        ReplacementFile::Links links = ReplacementFile::Links::Replace);
