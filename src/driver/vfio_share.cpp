#include "driver/vfio_share.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/runtime_dir.h"

namespace {
constexpr size_t kMaxAddress = 64;
constexpr int kAnswerTimeout_ms = 1000;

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
}  // namespace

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

void VfioLender::Publish(int group, const std::string& address, int deviceFd) {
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
            std::lock_guard<std::mutex> guard(mutex_);
            bool open = false;
            for (auto& [group, fd] : listeners_) open = open || fd == fds[i].fd;
            if (!open) continue;
            const int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Answer(c);
            close(c);
        }
    }
}

void VfioLender::Answer(int connection) {
    // Called with the lock held; a client that does not ask in time gets nothing.
    SetTimeout(connection, kAnswerTimeout_ms);
    char address[kMaxAddress + 1] = {};
    const ssize_t n = recv(connection, address, kMaxAddress, 0);
    if (n <= 0) return;
    address[n] = '\0';
    auto it = devices_.find(address);
    char reply = it == devices_.end() ? 'N' : 'Y';
    iovec io{&reply, 1};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (reply == 'Y') {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &it->second, sizeof(int));
    }
    (void)sendmsg(connection, &m, MSG_NOSIGNAL);
}

int VfioBorrow(int group, const std::string& address) {
    sockaddr_un a;
    if (address.size() > kMaxAddress || !SocketAddress(VfioShareSocketPath(group), &a)) return -1;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    SetTimeout(s, kAnswerTimeout_ms);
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
    close(s);
    return fd;
}
