#include "driver/vfio_share.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

#include "driver/vfio_device.h"
#include "platform/event_descriptor.h"
#include "platform/runtime_dir.h"

namespace {
constexpr size_t kMaxAddress = 64;
constexpr int kAnswerTimeout_ms = 1000;
// How long the holder waits for a client's question: the holder's own open and close wait
// for nothing, but a silent client keeps the others waiting this long.
constexpr int kQuestionTimeout_ms = 200;

bool SocketAddress(const std::string& path, sockaddr_un* a) {
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    if (path.size() >= sizeof a->sun_path) return false;
    std::memcpy(a->sun_path, path.c_str(), path.size());
    return true;
}

void SetTimeout(int fd, int ms) {
    timeval t{ms / 1000, (ms % 1000) * 1000};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

bool PeerCredentials(int s, ucred* c) {
    socklen_t length = sizeof *c;
    return getsockopt(s, SOL_SOCKET, SO_PEERCRED, c, &length) == 0 && length == sizeof *c;
}

// The groups of a process, primary and supplementary, as its status file names them.
std::vector<gid_t> ProcessGroups(pid_t pid) {
    std::vector<gid_t> groups;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        const bool gid = line.rfind("Gid:", 0) == 0, more = line.rfind("Groups:", 0) == 0;
        if (!gid && !more) continue;
        std::istringstream in(line.substr(line.find(':') + 1));
        unsigned long g;
        while (in >> g) groups.push_back(static_cast<gid_t>(g));
    }
    return groups;
}
}  // namespace

bool VfioMayBorrow(const ucred& peer, const std::string& node) {
    if (peer.uid == 0 || peer.uid == getuid()) return true;
    struct stat st {};
    if (node.empty() || stat(node.c_str(), &st) != 0) return false;
    if (peer.uid == st.st_uid && (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR))
        return true;
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return false;
    const std::vector<gid_t> groups = ProcessGroups(peer.pid);
    return std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
}

bool VfioMayLend(const ucred& lender, const std::string& node) {
    if (lender.uid == 0 || lender.uid == getuid()) return true;
    struct stat st {};
    return !node.empty() && stat(node.c_str(), &st) == 0 && lender.uid == st.st_uid;
}

bool IsVfioDeviceDescriptor(int fd) { return DescriptorLinkIs(fd, "anon_inode:[vfio-device]"); }

std::string VfioShareSocketPath(int group) {
    return RuntimeObjectPath(("KV_VFIO_GROUP_" + std::to_string(group)).c_str(), "sock");
}

VfioLender::~VfioLender() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        Wake();
        thread_.join();
    }
    for (auto& [address, fd] : devices_) close(fd);
    for (auto& [group, fd] : listeners_) close(fd);
    for (auto& [group, path] : paths_) unlink(path.c_str());
    if (wake_ >= 0) close(wake_);
}

void VfioLender::Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) (void)write(wake_, &one, sizeof one);
}

void VfioLender::Publish(int group, const std::string& address, int deviceFd,
                         const std::string& node) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (devices_.count(address) == 0) {
        const int copy = fcntl(deviceFd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return;
        devices_[address] = copy;
    }
    if (listeners_.count(group)) return;
    const std::string path = VfioShareSocketPath(group);
    sockaddr_un a;
    if (!SocketAddress(path, &a)) return;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return;
    // A socket left by a holder that died is ours to take: we hold the group now.
    (void)unlink(path.c_str());
    // The runtime directory keeps everyone but the boards' users out; the socket is open
    // to all of them, whatever the umask.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || chmod(path.c_str(), 0660) != 0 ||
        listen(s, 8) != 0) {
        close(s);
        return;
    }
    listeners_[group] = s;
    paths_[group] = path;
    nodes_[group] = node;
    if (wake_ < 0) wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!thread_.joinable() && wake_ >= 0) thread_ = std::thread([this] { Serve(); });
    Wake();
}

void VfioLender::Withdraw(const std::string& address) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = devices_.find(address);
    if (it == devices_.end()) return;
    close(it->second);
    devices_.erase(it);
}

void VfioLender::CloseGroup(int group) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = listeners_.find(group);
    if (it == listeners_.end()) return;
    // The serving thread drops the socket from its poll set on the wake; closing it under
    // the lock keeps it from being accepted on meanwhile.
    close(it->second);
    listeners_.erase(it);
    unlink(paths_[group].c_str());
    paths_.erase(group);
    nodes_.erase(group);
    Wake();
}

void VfioLender::Forget() {
    // The parent's serving thread may have held the lock at the fork: the child's copy of
    // it is made afresh, and the std::thread, which names the parent's thread, is
    // neither joined nor destroyed as joinable.
    new (&mutex_) std::mutex();
    new (&thread_) std::thread();
    for (auto& [address, fd] : devices_) close(fd);
    for (auto& [group, fd] : listeners_) close(fd);
    devices_.clear();
    listeners_.clear();
    paths_.clear();  // the parent's sockets: not ours to remove
    nodes_.clear();
    if (wake_ >= 0) close(wake_);
    wake_ = -1;
}

void VfioLender::Serve() {
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (stopping_) return;
            fds.push_back({wake_, POLLIN, 0});
            for (auto& [group, fd] : listeners_) fds.push_back({fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t v = 0;
            (void)read(fds[0].fd, &v, sizeof v);
            continue;  // the set of sockets changed: poll the new one
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int c = -1;
            std::string node;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                for (auto& [group, fd] : listeners_)
                    if (fd == fds[i].fd) {
                        c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                        node = nodes_[group];
                    }
            }
            if (c < 0) continue;
            Answer(c, node);
            close(c);
        }
    }
}

void VfioLender::Answer(int connection, const std::string& node) {
    // Without the lock, on a non-blocking socket: a client that does not ask in time gets
    // nothing, and keeps neither the holder's open and close nor other clients waiting long.
    ucred peer{};
    if (!PeerCredentials(connection, &peer)) return;
    pollfd p{connection, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, kQuestionTimeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return;
    char address[kMaxAddress + 1] = {};
    const ssize_t n = recv(connection, address, kMaxAddress, MSG_DONTWAIT);
    if (n <= 0) return;
    address[n] = '\0';
    // Lent only to a process that could open the group's node itself.
    int copy = -1;
    if (VfioMayBorrow(peer, node)) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = devices_.find(address);
        if (it != devices_.end()) copy = fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    }
    char reply = copy < 0 ? 'N' : 'Y';
    iovec io{&reply, 1};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (copy >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &copy, sizeof(int));
    }
    (void)sendmsg(connection, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (copy >= 0) close(copy);
}

int VfioBorrow(int group, const std::string& address, const std::string& node, int timeout_ms) {
    return VfioBorrowChecked(group, address, node, timeout_ms, IsVfioDeviceDescriptor);
}

int VfioBorrowChecked(int group, const std::string& address, const std::string& node,
                      int timeout_ms, bool (*isDevice)(int)) {
    sockaddr_un a;
    if (address.size() > kMaxAddress || !SocketAddress(VfioShareSocketPath(group), &a)) return -1;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    SetTimeout(s, std::clamp(timeout_ms, 1, kAnswerTimeout_ms));
    int fd = -1;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(s, address.c_str(), address.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(address.size())) {
        char reply = 0;
        iovec io{&reply, 1};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        if (recvmsg(s, &m, MSG_CMSG_CLOEXEC) == 1 && reply == 'Y') {
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                    c->cmsg_len == CMSG_LEN(sizeof(int)))
                    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
    }
    // Taken only from a process that may hold the group, and only a VFIO device: whoever
    // listens on the socket first could hand out anything.
    ucred lender{};
    if (fd >= 0 && !(PeerCredentials(s, &lender) && VfioMayLend(lender, node))) {
        VfioNote("group " + std::to_string(group) + ": the process lending " + address + " (uid " +
                 std::to_string(lender.uid) + ") may not hold it; refused");
        close(fd);
        fd = -1;
    }
    if (fd >= 0 && !isDevice(fd)) {
        VfioNote("group " + std::to_string(group) + ": what was lent for " + address +
                 " is no VFIO device; refused");
        close(fd);
        fd = -1;
    }
    close(s);
    return fd;
}
