// VFIO gives an IOMMU group to one process at a time, but the boards are shared: another
// program lists them, checks whether a board is held, and the Camera Link serial library
// talks to the camera of a board that a grabbing program holds. The process that holds a
// group therefore lends the device descriptors of its boards, over a socket in the
// runtime directory (open to the boards' users only), to processes that ask; a borrowed
// descriptor reaches the board's registers and configuration space. DMA memory and
// interrupt events stay with the holder, whose container and vectors they are.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>

class VfioLender {
public:
    VfioLender() = default;
    ~VfioLender();
    VfioLender(const VfioLender&) = delete;
    VfioLender& operator=(const VfioLender&) = delete;

    // Lends `deviceFd` (a copy of it) to whoever asks for `address` in `group`.
    void Publish(int group, const std::string& address, int deviceFd);
    void Withdraw(const std::string& address);
    // The group is let go: its socket goes.
    void CloseGroup(int group);
    // After a fork: the serving thread is the parent's; the child forgets every descriptor
    // without touching the parent's sockets.
    void Forget();

private:
    void Serve();
    void Answer(int connection);
    void Wake();

    std::mutex mutex_;
    std::map<std::string, int> devices_;  // address -> lent descriptor
    std::map<int, int> listeners_;        // group -> listening socket
    std::map<int, std::string> paths_;    // group -> socket path
    int wake_ = -1;
    bool stopping_ = false;
    std::thread thread_;
};

// A descriptor of the device at `address` from the process that holds `group`; -1 when
// no process lends it.
int VfioBorrow(int group, const std::string& address);

// Path of the socket of a group in the runtime directory.
std::string VfioShareSocketPath(int group);
