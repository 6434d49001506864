// VFIO gives an IOMMU group to one process at a time, but the boards are shared: another
// program lists them, checks whether a board is held, and the Camera Link serial library
// talks to the camera of a board that a grabbing program holds. The process that holds a
// group therefore lends the device descriptors of its boards, over a socket in the
// runtime directory (open to the boards' users only), to processes that ask; a borrowed
// descriptor reaches the board's registers and configuration space. DMA memory and
// interrupt events stay with the holder, whose container and vectors they are.
#pragma once

#include <sys/socket.h>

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

    // Lends `deviceFd` (a copy of it) to a process that asks for `address` in `group` and
    // could open the group's `node` itself.
    void Publish(int group, const std::string& address, int deviceFd, const std::string& node = "");
    void Withdraw(const std::string& address);
    // The group is let go: its socket goes.
    void CloseGroup(int group);
    // After a fork: the serving thread is the parent's; the child forgets every descriptor
    // without touching the parent's sockets.
    void Forget();

private:
    void Serve();
    void Answer(int connection, const std::string& node);
    void Wake();

    std::mutex mutex_;
    std::map<std::string, int> devices_;  // address -> lent descriptor
    std::map<int, int> listeners_;        // group -> listening socket
    std::map<int, std::string> paths_;    // group -> socket path
    std::map<int, std::string> nodes_;    // group -> its VFIO group node
    int wake_ = -1;
    bool stopping_ = false;
    std::thread thread_;
};

// A descriptor of the device at `address` from the process that holds `group`; -1 when
// no process lends it, or when the lender (by its credentials: root, our user or the owner
// of the group's `node`) or what it lends (no VFIO device) is not to be trusted. Waits at
// most `timeout_ms` (up to 1 s) for the answer.
int VfioBorrow(int group, const std::string& address, const std::string& node,
               int timeout_ms = 1000);
// The same with the test of the descriptor given.
int VfioBorrowChecked(int group, const std::string& address, const std::string& node,
                      int timeout_ms, bool (*isDevice)(int));

// Whether a peer may borrow a device of a group whose node is `node`: it could open the
// node itself (root, our user, the node's owner, or a member of the node's group with read
// and write for the group).
bool VfioMayBorrow(const ucred& peer, const std::string& node);
// Whether a lender may be believed to hold a group whose node is `node`.
bool VfioMayLend(const ucred& lender, const std::string& node);
// Whether `fd` is a VFIO device descriptor.
bool IsVfioDeviceDescriptor(int fd);

// Path of the socket of a group in the runtime directory.
std::string VfioShareSocketPath(int group);
