/*
 * Answers the driver contract's requests for boards bound to vfio-pci. Control hands a request to
 * its handler; Enum rebuilds boards_, and the other board requests look a board up there by BAR0
 * address, window or PCI location. Use opens a board through container, group and device, in that
 * order, and counts a user; Release takes the count back and closes what is idle. Register
 * mappings and DMA buffers are kept in maps until the matching request undoes them. While a
 * board's events are on, a service thread turns its interrupts into wakes of the application's
 * eventfd.
 */
#include "driver/vfio_device.h"

#include <fcntl.h>
#include <linux/vfio.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <thread>

#include "base/trace_log.h"
#include "driver/driver_contract.h"
#include "driver/vfio_share.h"
#include "platform/event_descriptor.h"

using DrvRecords::Give;
using DrvRecords::Take;

namespace {
// The PCI command register is 16 bits wide; its bus master bit lets the device start memory
// transfers of its own.
constexpr uint32_t kCommandRegister = 0x04;
constexpr uint16_t kBusMaster = 0x0004;
constexpr int kConfigRegion = VFIO_PCI_CONFIG_REGION_INDEX;

// Guards both the set of texts already reported and the last text.
std::mutex g_noteMutex;
std::set<std::string> g_noted;
std::string g_lastNote;

// A thread of the parent may have held the lock at the fork: the child's copy is made afresh.
void ResetNoteLockInChild() { new (&g_noteMutex) std::mutex(); }
// Initialising this constant registers the handler at library load; its value is not needed
// afterwards.
[[maybe_unused]] const int g_noteForkHandler =
    pthread_atfork(nullptr, nullptr, ResetNoteLockInChild);

// Records the text as the last note each time, but traces and prints it only on its first
// appearance. Board lists are read repeatedly, and the same problem would otherwise fill the log.
void Note(const std::string& text, bool toStderr) {
    std::lock_guard<std::mutex> guard(g_noteMutex);
    g_lastNote = text;
    if (!g_noted.insert(text).second) return;
    LibraryLog().TraceF(0, "vfio: %s", text.c_str());
    if (toStderr) std::fprintf(stderr, "kvvix716: vfio: %s\n", text.c_str());
}

// Repeats a call that a signal interrupted. Success is any result of zero or more, and errno is
// still that of the failed call when this gives false.
bool Ioctl(int fd, unsigned long request, void* arg) {
    int rc;
    do {
        rc = ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc >= 0;
}

// Opens a group's node. A group another process holds is borrowed from: `*borrowed`
// gets the device's descriptor from that process. A holder that lends nothing may be a
// listing, which holds the group only for a moment, so a busy group is tried for a while,
// 1.5 s in all (a holder that answers nobody costs no more).
// -1 with errno set when neither works.
int OpenGroupOrBorrow(const VfioBoard& b, const std::string& node, int* borrowed) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kBusyFor = std::chrono::milliseconds(1500);
    *borrowed = -1;
    const Clock::time_point until = Clock::now() + kBusyFor;
    for (;;) {
        const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 || errno != EBUSY) return fd;
        // The time left also caps the wait for a lender: with 1500 ms left the borrow gets 1000,
        // with 300 left it gets 300.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        *borrowed =
            VfioBorrow(b.group, b.address, node, static_cast<int>(std::min<long long>(left, 1000)));
        // A borrowed device also returns -1, so callers must look at `*borrowed` before they treat
        // the result as a failure.
        if (*borrowed >= 0) return -1;
        // Gives up at once when the 20 ms pause would reach the deadline, as no further try could
        // follow it.
        if (Clock::now() + std::chrono::milliseconds(20) >= until) break;
        usleep(20000);
    }
    // The borrow attempt and the sleep may have changed errno, and the callers build their message
    // from it.
    errno = EBUSY;
    return -1;
}

// Builds the variable-length vfio_irq_set, whose payload follows the fixed part. With the eventfd
// flag the payload is one 32-bit descriptor and argsz covers it; without it argsz is the bare
// structure and `eventFd` is ignored. A count of 0 with DATA_NONE and ACTION_TRIGGER switches the
// whole interrupt index off.
bool SetIrqs(int deviceFd, uint32_t index, uint32_t flags, uint32_t count, int eventFd) {
    alignas(vfio_irq_set) uint8_t buffer[sizeof(vfio_irq_set) + sizeof(int32_t)] = {};
    auto* set = reinterpret_cast<vfio_irq_set*>(buffer);
    set->argsz = sizeof buffer;
    set->flags = flags;
    set->index = index;
    set->start = 0;
    set->count = count;
    if (flags & VFIO_IRQ_SET_DATA_EVENTFD) {
        const int32_t fd = eventFd;
        std::memcpy(set->data, &fd, sizeof fd);
    } else {
        set->argsz = sizeof(vfio_irq_set);
    }
    return Ioctl(deviceFd, VFIO_DEVICE_SET_IRQS, set);
}
}  // namespace

void VfioNote(const std::string& text) { Note(text, true); }

// Gives a copy made under the lock, so a note from another thread cannot change the text while the
// caller reads it.
std::string VfioLastNote() {
    std::lock_guard<std::mutex> guard(g_noteMutex);
    return g_lastNote;
}

// ---- the open device -----------------------------------------------------------------

struct VfioChannel::Device {
    // Does not close `fd`; the channel does that. StopEvents still needs `fd` while an interrupt
    // is routed, so the channel calls it before closing, and the call here then finds nothing left
    // to stop.
    ~Device() {
        StopEvents();
        if (eventHandle >= 0) close(eventHandle);
    }

    // A copy, because Refresh rebuilds boards_ while this device may stay open.
    VfioBoard board;
    int fd = -1;
    bool borrowed = false;  // the descriptor is lent by the process that holds the group
    // One for each mapping, attachment, event registration or running configuration access. At 0
    // the device is idle and Release may close it.
    int users = 0;
    // Makes a repeated attach harmless: the attachment counts as one user however often it is
    // requested.
    bool attached = false;
    // Indexed by VFIO region number; a region the kernel does not describe has size 0, so accesses
    // checked against the size fail.
    vfio_region_info regions[VFIO_PCI_NUM_REGIONS] = {};

    // Interrupt events: the registration the board's interrupts signal, and the service
    // thread that does the interrupt handler's work.
    std::mutex irqMutex;
    // `mask` and `eventHandle` can be replaced by a request while the service thread reads them,
    // hence irqMutex. The other event fields are set before the thread starts and reset after it
    // has been joined.
    uint64_t mask = 0;
    int eventHandle = -1;  // our copy of the application's event descriptor
    bool events = false;
    // The VFIO index that was routed, MSI or INTx; -1 means there is no routing to undo.
    int irqIndex = -1;
    int irqFd = -1;
    int stopFd = -1;
    void* statusPage = nullptr;
    size_t statusPageLength = 0;
    volatile uint32_t* status = nullptr;
    volatile uint32_t* acknowledge = nullptr;
    std::thread service;

    // Configuration space is a region of the device descriptor, so an access is a pread at the
    // region's offset. A short transfer counts as a failure, as does an access past the region's
    // end.
    bool ReadConfig(uint32_t offset, void* value, uint32_t width) const {
        const vfio_region_info& r = regions[kConfigRegion];
        return offset + width <= r.size &&
               pread(fd, value, width, static_cast<off_t>(r.offset + offset)) ==
                   static_cast<ssize_t>(width);
    }
    bool WriteConfig(uint32_t offset, const void* value, uint32_t width) const {
        const vfio_region_info& r = regions[kConfigRegion];
        return offset + width <= r.size &&
               pwrite(fd, value, width, static_cast<off_t>(r.offset + offset)) ==
                   static_cast<ssize_t>(width);
    }
    // Reads the register first and changes one bit, so that the other command bits, such as memory
    // decoding, keep their values.
    bool SetBusMaster(bool on) const {
        uint16_t command = 0;
        if (!ReadConfig(kCommandRegister, &command, 2)) return false;
        command = on ? (command | kBusMaster) : (command & ~kBusMaster);
        return WriteConfig(kCommandRegister, &command, 2);
    }

    bool StartEvents();
    void StopEvents();
    void Serve();
};

// Maps the status register, routes one interrupt to irqFd and starts the service thread. Events
// must be off on entry. Once the mapping exists, each failure goes through StopEvents, which copes
// with a half-built state, so false leaves nothing behind.
bool VfioChannel::Device::StartEvents() {
    const vfio_region_info& bar0 = regions[VFIO_PCI_BAR0_REGION_INDEX];
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint32_t statusAt = board.identity.irqStatus;
    const int64_t ackAt = board.identity.irqAcknowledge;
    // The end of the higher of the two 32-bit registers; a negative acknowledge offset means the
    // board has none. Status at 0x1004 without acknowledge gives 0x1008.
    const uint64_t last = std::max<uint64_t>(statusAt, ackAt >= 0 ? ackAt : 0) + 4;
    if (!(bar0.flags & VFIO_REGION_INFO_FLAG_MMAP) || last > bar0.size) {
        VfioNote("board " + board.address +
                 ": its interrupt status register is not in a window "
                 "that can be mapped");
        return false;
    }
    // Rounded up to whole pages: with 4096-byte pages, an end at 0x1008 maps 0x2000 bytes. The
    // mapping starts at the window's beginning, so register offsets apply to it directly.
    statusPageLength = (last + page - 1) / page * page;
    void* m = mmap(nullptr, statusPageLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                   static_cast<off_t>(bar0.offset));
    if (m == MAP_FAILED) return false;
    statusPage = m;
    status = reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(m) + statusAt);
    acknowledge = ackAt >= 0
                      ? reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(m) + ackAt)
                      : nullptr;
    // irqFd is signalled by the kernel on an interrupt; stopFd is signalled by StopEvents to end
    // the thread's poll.
    irqFd = eventfd(0, EFD_CLOEXEC);
    stopFd = eventfd(0, EFD_CLOEXEC);
    if (irqFd < 0 || stopFd < 0) {
        StopEvents();
        return false;
    }
    // MSI when the board has it: an edge that needs no unmasking. INTx is level-triggered
    // and masked by the kernel on each interrupt until we unmask it.
    for (uint32_t index : {uint32_t{VFIO_PCI_MSI_IRQ_INDEX}, uint32_t{VFIO_PCI_INTX_IRQ_INDEX}}) {
        if (index == VFIO_PCI_MSI_IRQ_INDEX && !board.identity.msi) continue;
        vfio_irq_info info{};
        info.argsz = sizeof info;
        info.index = index;
        // A board without this interrupt kind reports a count of 0, and the loop goes on to the
        // next kind.
        if (!Ioctl(fd, VFIO_DEVICE_GET_IRQ_INFO, &info) || info.count == 0) continue;
        if (SetIrqs(fd, index, VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER, 1, irqFd)) {
            irqIndex = static_cast<int>(index);
            break;
        }
    }
    if (irqIndex < 0) {
        VfioNote("board " + board.address + ": neither MSI nor INTx can be routed to an event");
        StopEvents();
        return false;
    }
    // The thread starts last, because it reads irqIndex, both descriptors and the register
    // pointers without a lock.
    events = true;
    service = std::thread([this] { Serve(); });
    return true;
}

// May be called in any state, also twice or after a StartEvents that failed midway: each part is
// undone only if it exists, then marked as gone. The caller must not hold irqMutex, since the
// thread may need it before it can end. `mask` and `eventHandle` are left to the caller.
void VfioChannel::Device::StopEvents() {
    if (service.joinable()) {
        const uint64_t one = 1;
        (void)write(stopFd, &one, sizeof one);
        service.join();
    }
    // The thread has ended by now, so nothing polls these descriptors or reads the status page
    // while they are taken away. Routing goes first, so that the kernel drops irqFd before it is
    // closed.
    if (irqIndex >= 0)
        (void)SetIrqs(fd, static_cast<uint32_t>(irqIndex),
                      VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER, 0, -1);
    irqIndex = -1;
    if (irqFd >= 0) close(irqFd);
    if (stopFd >= 0) close(stopFd);
    irqFd = stopFd = -1;
    if (statusPage) munmap(statusPage, statusPageLength);
    statusPage = nullptr;
    status = acknowledge = nullptr;
    events = false;
}

// Body of the service thread. It sleeps until an interrupt or a stop, reads the status register,
// acknowledges what it can, wakes the application and, for INTx, unmasks the line once the board
// has let go of it. It returns only through stopFd, both here and in the wait for the line.
void VfioChannel::Device::Serve() {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {irqFd, POLLIN, 0}};
    const bool intx = irqIndex == VFIO_PCI_INTX_IRQ_INDEX;
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0) continue;
        // Stop is looked at before the interrupt, so a board that interrupts constantly cannot
        // delay the join in StopEvents.
        if (fds[0].revents & POLLIN) return;
        if (!(fds[1].revents & POLLIN)) continue;
        // Reading sets the eventfd's counter back to zero; otherwise the next poll would return at
        // once. Several interrupts may be taken together here.
        uint64_t count = 0;
        (void)read(irqFd, &count, sizeof count);
        const uint32_t bits = *status;
        // Writes back just the bits that were read, so an event that arrives in between is not
        // acknowledged unseen.
        if (bits != 0 && acknowledge) *acknowledge = bits;
        {
            // Held through the signal, so that Events cannot swap and close the handle in the
            // middle of it. With an acknowledge register, mask 0x5 matches bits 0x4 but not bits
            // 0x2.
            std::lock_guard<std::mutex> guard(irqMutex);
            // A board with an acknowledge register names its events by its status bits; the
            // family's boards name them in the channels, which the library's event thread
            // reads and acknowledges, so every registration of the board is woken.
            const bool match = acknowledge ? (mask & bits) != 0 : bits != 0;
            if (match && eventHandle >= 0 && !SignalEventDescriptor(eventHandle))
                LibraryLog().TraceF(0, "vfio: board %s: event handle %d could not be signalled",
                                    board.address.c_str(), eventHandle);
        }
        if (!intx) continue;
        // The line stays masked until the board lets go of it: at once where we acknowledged,
        // else when the library's event thread has taken the events. An event that comes
        // after the application took its wake but before the status read clear keeps the
        // line up: the application is woken again for it.
        if (!acknowledge) {
            // Counts waits of about 1 ms each. The first nine just look at the status again; from
            // the tenth on the application's descriptor is checked, which gives it time to handle
            // the wake it already has.
            int sinceWake = 0;
            while (*status != 0) {
                // The wait sleeps on stopFd, so a stop request ends it even if the board holds the
                // line for ever.
                pollfd stop = {stopFd, POLLIN, 0};
                if (poll(&stop, 1, 1) > 0) return;
                if (++sinceWake < 10) continue;
                std::lock_guard<std::mutex> guard(irqMutex);
                // A poll result of 0 means the descriptor is not readable: the application has
                // taken the last wake and needs another. While a wake is still untaken none is
                // added, and the check repeats after the next 1 ms wait.
                pollfd taken = {eventHandle, POLLIN, 0};
                if (eventHandle >= 0 && poll(&taken, 1, 0) == 0) {
                    (void)SignalEventDescriptor(eventHandle);
                    sinceWake = 0;
                }
            }
        }
        (void)SetIrqs(fd, VFIO_PCI_INTX_IRQ_INDEX,
                      VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_UNMASK, 1, -1);
    }
}

// ---- VfioChannel ---------------------------------------------------------------------

VfioChannel::VfioChannel()
    : owner_(getpid()), page_(static_cast<uint64_t>(sysconf(_SC_PAGESIZE))), iova_(page_) {}

// Undoes everything in order of dependence: DMA mappings while the container still has its IOMMU,
// devices before the groups they came from, and the container last. In a forked child
// ForgetInherited empties the maps first, so the loops below find nothing.
VfioChannel::~VfioChannel() {
    // A child made by fork() that unloads the library must leave the parent's board alone.
    if (getpid() != owner_) ForgetInherited();
    for (auto& [user, m] : barMaps_) munmap(m.base, m.length);
    barMaps_.clear();
    for (auto& [iova, m] : dma_) {
        vfio_iommu_type1_dma_unmap unmap{};
        unmap.argsz = sizeof unmap;
        unmap.iova = iova;
        unmap.size = m.size;
        if (container_ >= 0) (void)Ioctl(container_, VFIO_IOMMU_UNMAP_DMA, &unmap);
        // Contiguous buffers were mapped by MapDma and are freed here; locked memory belongs to
        // the application and only loses its IOMMU mapping.
        if (m.contiguous) munmap(reinterpret_cast<void*>(m.vaddr), m.size);
    }
    dma_.clear();
    for (auto& [address, d] : devices_) {
        d->StopEvents();
        // Stops the board's DMA before its descriptor goes, but not on a borrowed board, whose
        // holder may still be using it.
        if (d->attached && !d->borrowed) (void)d->SetBusMaster(false);
        close(d->fd);
    }
    devices_.clear();
    for (auto& [number, g] : groups_) {
        int c = container_;
        (void)Ioctl(g.fd, VFIO_GROUP_UNSET_CONTAINER, &c);
        close(g.fd);
    }
    if (container_ >= 0) close(container_);
}

bool VfioChannel::DriverVersion(int* major, int* minor, int* build) {
    // The kernel's vfio-pci is the driver: its version is the kernel's.
    *major = *minor = *build = 0;
    utsname u{};
    if (uname(&u) != 0) return false;
    int a = 0, b = 0, c = 0;
    // Two numbers are enough: "6.8.0-45-generic" gives 6, 8, 0, and "6.8-rc1" gives 6, 8 with
    // build 0.
    if (std::sscanf(u.release, "%d.%d.%d", &a, &b, &c) < 2) return false;
    *major = a;
    *minor = b;
    *build = c;
    return true;
}

// Gives the index into boards_, or -1. Address 0 matches no board, since it stands for a window
// without an address.
int VfioChannel::BoardByBar0(uint32_t bar0) const {
    for (size_t i = 0; i < boards_.size(); ++i)
        if (boards_[i].bars[0].address == bar0 && bar0 != 0) return static_cast<int>(i);
    return -1;
}

// Finds the memory window that contains the whole range and gives the board's index; `*bar` is set
// only on success.
int VfioChannel::BoardHolding(uint64_t physical, uint64_t length, int* bar) const {
    for (size_t i = 0; i < boards_.size(); ++i) {
        for (int b = 0; b < 6; ++b) {
            const VfioBar& w = boards_[i].bars[b];
            if (!w.memory || physical < w.address || physical - w.address >= w.length) continue;
            // Compares by subtraction, so a huge length cannot overflow the sum. In a window at
            // 0xF0000000 of 0x1000 bytes, a range from 0xF0000F00 may be 0x100 bytes long; 0x101
            // fails.
            if (length > w.length - (physical - w.address)) return -1;
            *bar = b;
            return static_cast<int>(i);
        }
    }
    return -1;
}

uint64_t VfioChannel::DmaLimit() const {
    // Any board may be given any buffer: the narrowest board sets the limit.
    uint32_t bits = 64;
    for (const VfioBoard& b : boards_) bits = std::min(bits, b.identity.dmaBits);
    // An open device may be absent from the latest list and must still count.
    for (const auto& [address, d] : devices_) bits = std::min(bits, d->board.identity.dmaBits);
    // The highest usable address: 32 bits give 0xFFFFFFFF. 64 bits are handled apart because a
    // shift by 64 is undefined.
    return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// Opens the container once and checks the API version and the IOMMU type before keeping the
// descriptor, so container_ >= 0 means both were accepted.
bool VfioChannel::OpenContainer() {
    if (container_ >= 0) return true;
    const std::string path = VfioDeviceDir() + "/vfio";
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        VfioNote(path + " does not open (" + std::strerror(errno) + "); load the vfio-pci module");
        return false;
    }
    if (ioctl(fd, VFIO_GET_API_VERSION) != VFIO_API_VERSION ||
        ioctl(fd, VFIO_CHECK_EXTENSION, VFIO_TYPE1v2_IOMMU) <= 0) {
        VfioNote(path + " offers no type1v2 IOMMU");
        close(fd);
        return false;
    }
    container_ = fd;
    return true;
}

void VfioChannel::ReadValidRanges() {
    // The ranges leave out what the platform reserves (the interrupt window, firmware's
    // own DMA regions); a mapping there would be refused.
    std::vector<uint64_t> buffer(512);
    // The kernel appends a chain of capabilities after the fixed structure, so the buffer is 4096
    // bytes. If the kernel needs more it raises argsz, and the test below then leaves the range
    // list empty.
    auto* info = reinterpret_cast<vfio_iommu_type1_info*>(buffer.data());
    info->argsz = static_cast<uint32_t>(buffer.size() * sizeof(uint64_t));
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (Ioctl(container_, VFIO_IOMMU_GET_INFO, info) && (info->flags & VFIO_IOMMU_INFO_CAPS) &&
        info->argsz <= buffer.size() * sizeof(uint64_t)) {
        const auto* base = reinterpret_cast<const uint8_t*>(buffer.data());
        const size_t total = info->argsz;
        // Offsets in the chain count from the start of the buffer, and 0 ends it. Each record is
        // checked against the total and copied out before use.
        for (uint32_t at = info->cap_offset;
             at != 0 && at + sizeof(vfio_info_cap_header) <= total;) {
            vfio_info_cap_header head;
            std::memcpy(&head, base + at, sizeof head);
            if (head.id == VFIO_IOMMU_TYPE1_INFO_CAP_IOVA_RANGE &&
                at + sizeof(vfio_iommu_type1_info_cap_iova_range) <= total) {
                vfio_iommu_type1_info_cap_iova_range cap;
                std::memcpy(&cap, base + at, sizeof cap);
                const size_t first = at + sizeof cap;
                // The array of ranges follows its capability header; the loop ends at the stated
                // count or at the last range that fits in the buffer.
                for (uint32_t i = 0;
                     i < cap.nr_iovas && first + (i + 1) * sizeof(vfio_iova_range) <= total; ++i) {
                    vfio_iova_range r;
                    std::memcpy(&r, base + first + i * sizeof r, sizeof r);
                    if (r.start <= r.end) ranges.emplace_back(r.start, r.end);
                }
            }
            // The next offset must grow, which guarantees that the walk ends.
            if (head.next <= at) break;
            at = head.next;
        }
    }
    std::sort(ranges.begin(), ranges.end());
    iova_.SetValidRanges(std::move(ranges));
}

// Gives the open device for an index into boards_, opening it if necessary, and counts the caller
// as a user. Each success must be matched by one Release. On failure it returns null, leaves no
// count behind and gives back a group that it opened for nothing.
VfioChannel::Device* VfioChannel::Use(int board) {
    if (board < 0 || board >= static_cast<int>(boards_.size())) return nullptr;
    const VfioBoard& b = boards_[static_cast<size_t>(board)];
    auto found = devices_.find(b.address);
    if (found != devices_.end()) {
        ++found->second->users;
        return found->second.get();
    }
    if (!OpenContainer()) return nullptr;
    auto g = groups_.find(b.group);
    const std::string node = VfioGroupNode(b.group);
    if (g == groups_.end()) {
        Group group;
        int borrowed = -1;
        group.fd = OpenGroupOrBorrow(b, node, &borrowed);
        // The device came from the holder's process, so no group or container is joined here.
        if (borrowed >= 0) return Borrowed(board, borrowed);
        if (group.fd < 0) {
            VfioNote(VfioGroupOpenProblem(b, node, errno));
            return nullptr;
        }
        vfio_group_status status{};
        status.argsz = sizeof status;
        if (!Ioctl(group.fd, VFIO_GROUP_GET_STATUS, &status)) {
            VfioNote("board " + b.address + ": " + node + " is no VFIO group");
            close(group.fd);
            return nullptr;
        }
        // The kernel calls a group viable when no device in it is left to an ordinary host driver;
        // otherwise it refuses the group's devices.
        if (!(status.flags & VFIO_GROUP_FLAGS_VIABLE)) {
            VfioNote("board " + b.address + ": IOMMU group " + std::to_string(b.group) +
                     " is not viable: every device of the group must be bound to vfio-pci");
            close(group.fd);
            return nullptr;
        }
        int c = container_;
        if (!Ioctl(group.fd, VFIO_GROUP_SET_CONTAINER, &c)) {
            VfioNote("board " + b.address + ": its group does not join the container (" +
                     std::strerror(errno) + ")");
            close(group.fd);
            return nullptr;
        }
        // The IOMMU type can be set only after a group has joined the container, and once for the
        // container; later groups share it and its mappings.
        if (!iommuSet_) {
            if (!Ioctl(container_, VFIO_SET_IOMMU, reinterpret_cast<void*>(VFIO_TYPE1v2_IOMMU))) {
                VfioNote(std::string("the type1v2 IOMMU cannot be set (") + std::strerror(errno) +
                         ")");
                (void)Ioctl(group.fd, VFIO_GROUP_UNSET_CONTAINER, &c);
                close(group.fd);
                return nullptr;
            }
            iommuSet_ = true;
        }
        g = groups_.emplace(b.group, group).first;
        // Read again for each group that joins, since a new group can bring reserved ranges of its
        // own.
        ReadValidRanges();
    }
    auto d = std::make_unique<Device>();
    d->board = b;
    d->fd = ioctl(g->second.fd, VFIO_GROUP_GET_DEVICE_FD, b.address.c_str());
    if (d->fd < 0) {
        VfioNote("board " + b.address + ": the device does not open (" + std::strerror(errno) +
                 ")");
        // With no user the group was opened just for this board; a group that another open board
        // uses stays.
        if (g->second.users == 0) DropGroup(g);
        return nullptr;
    }
    ReadRegions(d.get());
    // Group users are open devices, whereas device users are the requests that rely on the device.
    ++g->second.users;
    d->users = 1;
    lender_.Publish(b.group, b.address, d->fd, node);
    Device* raw = d.get();
    devices_[b.address] = std::move(d);
    return raw;
}

void VfioChannel::DropGroup(std::map<int, Group>::iterator g) {
    lender_.CloseGroup(g->first);  // nothing when nothing of it was lent out
    int c = container_;
    (void)Ioctl(g->second.fd, VFIO_GROUP_UNSET_CONTAINER, &c);
    close(g->second.fd);
    groups_.erase(g);
    // The container loses its IOMMU with its last group, so the next group to join must set it
    // again.
    if (groups_.empty()) iommuSet_ = false;
}

void VfioChannel::ReadRegions(Device* d) {
    for (uint32_t i = 0; i < VFIO_PCI_NUM_REGIONS; ++i) {
        d->regions[i].argsz = sizeof(vfio_region_info);
        d->regions[i].index = i;
        // Size 0 makes later bounds checks refuse the region, so one missing region does not stop
        // the board from opening.
        if (!Ioctl(d->fd, VFIO_DEVICE_GET_REGION_INFO, &d->regions[i])) d->regions[i].size = 0;
    }
}

// Wraps a descriptor lent by another process and takes ownership of it. No group entry is made, so
// Release and the destructor only close it and leave the group to its holder.
VfioChannel::Device* VfioChannel::Borrowed(int board, int fd) {
    auto d = std::make_unique<Device>();
    d->board = boards_[static_cast<size_t>(board)];
    d->fd = fd;
    d->borrowed = true;
    d->users = 1;
    ReadRegions(d.get());
    Device* raw = d.get();
    devices_[d->board.address] = std::move(d);
    return raw;
}

void VfioChannel::ForgetInherited() {
    // Everything here is the parent's: its device state, mappings and IOMMU must not be
    // touched, so nothing is undone, only let go of.
    for (auto& [user, m] : barMaps_) munmap(m.base, m.length);
    barMaps_.clear();
    for (auto& [address, d] : devices_) {
        // The object is given up without running its destructor: destroying a std::thread that is
        // still joinable ends the process, and the thread does not exist in the child. Closing and
        // unmapping affect only the child's copies.
        Device* inherited = d.release();  // its service thread is the parent's
        for (int fd : {inherited->fd, inherited->irqFd, inherited->stopFd, inherited->eventHandle})
            if (fd >= 0) close(fd);
        if (inherited->statusPage) munmap(inherited->statusPage, inherited->statusPageLength);
    }
    devices_.clear();
    for (auto& [number, g] : groups_) close(g.fd);
    groups_.clear();
    if (container_ >= 0) close(container_);
    // Reset so that the destructor, which runs on after this, does not close the number twice, and
    // so that Use opens a container of the child's own.
    container_ = -1;
    iommuSet_ = false;
    dma_.clear();
    iova_ = VfioIovaSpace(page_);
    lender_.Forget();
    owner_ = getpid();
}

// Takes back one use, then looks through all devices for idle ones. A null device changes no count
// and only runs that search; UnmapDma uses this to close a board that was kept open for its
// mappings.
void VfioChannel::Release(Device* device) {
    if (device && device->users > 0) --device->users;
    // Idle devices close, except the last group while memory is mapped for DMA: the
    // container's mappings live only as long as one group holds its IOMMU.
    for (auto it = devices_.begin(); it != devices_.end();) {
        Device& d = *it->second;
        auto g = groups_.find(d.board.group);
        // True when closing this device would drop the only group left. A borrowed device holds no
        // group, so DMA mappings do not keep it open.
        const bool lastGroup =
            !d.borrowed && groups_.size() == 1 && g != groups_.end() && g->second.users == 1;
        if (d.users > 0 || (lastGroup && !dma_.empty())) {
            ++it;
            continue;
        }
        d.StopEvents();
        if (!d.borrowed) lender_.Withdraw(d.board.address);
        close(d.fd);
        // Comes after the device is closed, because a group cannot leave the container while one
        // of its devices is open.
        if (!d.borrowed && g != groups_.end() && --g->second.users == 0) DropGroup(g);
        it = devices_.erase(it);
    }
}

// Takes no lock: the maps rely on the caller sending one request at a time, as the interface above
// does. Only the service threads run beside it. `*returned` stays 0 for a request that fails or
// has no output.
bool VfioChannel::Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                          uint32_t* returned) {
    *returned = 0;
    namespace R = DrvRequest;
    // A child made by fork() starts afresh, as another process does.
    if (getpid() != owner_) ForgetInherited();
    // A request before the first board list works on the boards as they are now.
    if (boards_.empty() && code != R::kEnumBoards && code != R::kDriverVersion) Refresh();
    switch (code) {
        case R::kEnumBoards:
            return Enum(in, inLen, out, outLen, returned);
        case R::kDriverVersion: {
            int major = 0, minor = 0, build = 0;
            if (!out || outLen < 4 || !DriverVersion(&major, &minor, &build)) return false;
            // Major in the upper half, minor in the lower: 6.8 becomes 0x00060008. The build
            // number has no place in this form.
            const uint32_t v = (static_cast<uint32_t>(major) << 16) | static_cast<uint32_t>(minor);
            std::memcpy(out, &v, 4);
            *returned = 4;
            return true;
        }
        case R::kAttachBoard:
        case R::kDetachBoard:
            return Attach(code, in, inLen);
        case R::kEnableIrqEvents:
        case R::kDisableIrqEvents:
            return Events(code, in, inLen, out, outLen, returned);
        case R::kMapPhysical:
            return MapBar(in, inLen, out, outLen, returned);
        case R::kUnmapPhysical:
            return UnmapBar(in, inLen);
        case R::kAllocContiguous:
        case R::kLockMemory:
            return MapDma(code, in, inLen, out, outLen, returned);
        case R::kFreeContiguous:
        case R::kUnlockMemory:
            return UnmapDma(code, in, inLen);
        case R::kPageList:
            return PageList(in, inLen, out, outLen, returned);
        case R::kConfigReadDwordByBase:
        case R::kConfigReadDword:
        case R::kConfigReadWord:
        case R::kConfigReadByte:
        case R::kConfigWriteDword:
        case R::kConfigWriteWord:
        case R::kConfigWriteByte:
            return Config(code, in, inLen, out, outLen, returned);
        default:
            return false;
    }
}

// Rebuilds boards_ from the system. Indexes into it, which are also the device numbers handed out
// by Enum, hold only until the next refresh; devices_ is keyed by PCI address and is not affected.
void VfioChannel::Refresh() {
    const VfioListing listing = ListVfioBoards(VfioIdentities());
    for (const std::string& problem : listing.problems) VfioNote(problem);
    boards_.clear();
    // BAR0 must end at or below 4 GiB: at 0xFFFF0000 a length of 0x10000 still fits and 0x10001
    // does not. The subtraction avoids an overflowing sum.
    for (const VfioBoard& b : listing.boards) {
        // The contract carries 32-bit window addresses and lengths.
        if (b.bars[0].address == 0 || !b.bars[0].memory || b.bars[0].address > 0xFFFFFFFFu ||
            b.bars[0].length > 0xFFFFFFFFu - b.bars[0].address + 1 ||
            b.bars[1].address > 0xFFFFFFFFu || b.bars[1].length > 0xFFFFFFFFu) {
            VfioNote("board " + b.address +
                     ": its register windows lie above 4 GiB, where the library cannot name them");
            continue;
        }
        // VFIO gives a group to one process at a time: a board another process holds is
        // reached through that process, and one that cannot be reached is left out so that
        // the other boards can be.
        if (groups_.find(b.group) == groups_.end() && devices_.find(b.address) == devices_.end()) {
            const std::string node = VfioGroupNode(b.group);
            int borrowed = -1;
            const int fd = OpenGroupOrBorrow(b, node, &borrowed);
            if (fd < 0 && borrowed < 0) {
                VfioNote(VfioGroupOpenProblem(b, node, errno));
                continue;
            }
            // The open was only a test of whether the board can be reached; Use opens it again
            // when a request needs it.
            close(fd >= 0 ? fd : borrowed);
        }
        boards_.push_back(b);
    }
    if (boards_.empty() && listing.problems.empty()) Note("no board is bound to vfio-pci", false);
}

// The input must already be the full buffer, header and entries, and the answer has the same size.
// For a capacity of 16 that is 29 * 16 + 37 = 501 bytes: 8 for the header and 17 entries of 29.
bool VfioChannel::Enum(const void* in, uint32_t inLen, void* out, uint32_t outLen,
                       uint32_t* returned) {
    DrvEnumHeader head;
    if (!Take(in, inLen, &head) || head.capacity > DrvRecords::kMaxEnumCapacity) return false;
    const uint64_t size = DrvEnumBufferSize(head.capacity);
    if (inLen < size || !out || outLen < size) return false;
    Refresh();
    std::vector<uint8_t> buffer(size, 0);
    // The count is the number of boards found, even if fewer fit: with capacity 1 and three
    // boards, count is 3 and one entry is filled.
    head.count = static_cast<uint32_t>(boards_.size());
    std::memcpy(buffer.data(), &head, sizeof head);
    const uint32_t n = std::min<uint32_t>(head.capacity, head.count);
    for (uint32_t i = 0; i < n; ++i) {
        const VfioBoard& b = boards_[i];
        DrvRawBoardEntry e{};
        // The index in boards_; Attach compares it with the low 16 bits of the identity it is
        // given.
        e.identity1 = i;
        e.identity2 = b.vendor;
        e.identity3 = b.device;
        e.identity4 = b.subVendor;
        e.identity5 = b.subsystem;
        e.bar0Address = static_cast<uint32_t>(b.bars[0].address);
        e.bar0Length = static_cast<uint32_t>(b.bars[0].length);
        if (b.bars[1].memory) {
            e.bar1Address = static_cast<uint32_t>(b.bars[1].address);
            e.bar1Length = static_cast<uint32_t>(b.bars[1].length);
        }
        std::memcpy(buffer.data() + sizeof head + i * sizeof e, &e, sizeof e);
    }
    std::memcpy(out, buffer.data(), size);
    *returned = static_cast<uint32_t>(size);
    return true;
}

// Maps part of a board's window for the application. The device stays in use until UnmapBar, so
// the descriptor behind the mapping is not closed as idle. The answer is the caller's descriptor
// with userAddress filled in.
bool VfioChannel::MapBar(const void* in, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned) {
    DrvDescriptor d;
    if (!Take(in, inLen, &d) || !out || outLen < sizeof d || d.length == 0) return false;
    int bar = -1;
    const int board = BoardHolding(d.physicalAddress, d.length, &bar);
    // Only the boards' own windows: this back end maps no other physical memory.
    if (board < 0) return false;
    Device* device = Use(board);
    if (!device) return false;
    const vfio_region_info& r = device->regions[bar];
    const uint64_t within =
        d.physicalAddress - boards_[static_cast<size_t>(board)].bars[bar].address;
    // mmap works in whole pages, so the start is rounded down and the end up. With 4096-byte
    // pages, offset 0x1010 and length 0x20 give first 0x1000 and length 0x1000; the user address
    // is then the base plus 0x10.
    const uint64_t first = within / page_ * page_;
    const uint64_t length = (within + d.length - first + page_ - 1) / page_ * page_;
    if (!(r.flags & VFIO_REGION_INFO_FLAG_MMAP) ||
        first + length > std::max<uint64_t>(r.size, page_)) {
        VfioNote("board " + device->board.address + ": window " + std::to_string(bar) +
                 " cannot be mapped");
        Release(device);
        return false;
    }
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, device->fd,
                      static_cast<off_t>(r.offset + first));
    if (base == MAP_FAILED) {
        VfioNote("board " + device->board.address + ": window " + std::to_string(bar) +
                 " does not map (" + std::strerror(errno) + ")");
        Release(device);
        return false;
    }
    const uintptr_t user = reinterpret_cast<uintptr_t>(base) + (within - first);
    // Keyed by the address the application gets, which UnmapBar receives back; base and length are
    // kept because munmap needs the rounded values.
    barMaps_[user] = {device->board.address, base, length};
    d.userAddress = user;
    return Give(d, out, outLen, returned);
}

// Accepts only an address that MapBar gave out, so a second unmap of it fails instead of unmapping
// something else.
bool VfioChannel::UnmapBar(const void* in, uint32_t inLen) {
    DrvDescriptor d;
    if (!Take(in, inLen, &d)) return false;
    auto it = barMaps_.find(static_cast<uintptr_t>(d.userAddress));
    if (it == barMaps_.end()) return false;
    munmap(it->second.base, it->second.length);
    auto device = devices_.find(it->second.board);
    barMaps_.erase(it);
    if (device != devices_.end()) Release(device->second.get());
    return true;
}

// Gives memory an I/O address range that boards can use for DMA. An allocation gets new anonymous
// pages, a lock uses the caller's; both need whole pages. The range is contiguous for the device
// even if the pages behind it are scattered, because the IOMMU translates each one.
bool VfioChannel::MapDma(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned) {
    DrvDescriptor d;
    if (!Take(in, inLen, &d) || !out || outLen < sizeof d || d.length == 0 || d.length % page_ != 0)
        return false;
    const bool contiguous = code == DrvRequest::kAllocContiguous;
    if (!contiguous && d.userAddress % page_ != 0) return false;
    if (!iommuSet_) {
        VfioNote("memory for DMA is mapped only while this process holds a board");
        return false;
    }
    uint64_t iova = 0;
    // The range is reserved first; each later failure gives it back, and an allocation also unmaps
    // its memory.
    if (!iova_.Allocate(d.length, DmaLimit(), &iova)) {
        VfioNote("no I/O address range of " + std::to_string(d.length) +
                 " bytes is free below the boards' DMA limit");
        return false;
    }
    uint64_t vaddr = d.userAddress;
    if (contiguous) {
        void* m =
            mmap(nullptr, d.length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            iova_.Release(iova);
            return false;
        }
        vaddr = reinterpret_cast<uint64_t>(m);
    }
    vfio_iommu_type1_dma_map map{};
    map.argsz = sizeof map;
    map.flags = VFIO_DMA_MAP_FLAG_READ | VFIO_DMA_MAP_FLAG_WRITE;
    map.vaddr = vaddr;
    map.iova = iova;
    map.size = d.length;
    // The kernel pins the pages here, so this is where the process's locked-memory limit can
    // refuse a request.
    if (!Ioctl(container_, VFIO_IOMMU_MAP_DMA, &map)) {
        VfioNote(VfioDmaMapProblem(d.length, errno));
        if (contiguous) munmap(reinterpret_cast<void*>(vaddr), d.length);
        iova_.Release(iova);
        return false;
    }
    dma_[iova] = {vaddr, d.length, contiguous};
    d.userAddress = vaddr;
    d.physicalAddress = iova;
    // The key of dma_, which UnmapDma and PageList look up when the descriptor comes back.
    d.driver[0] = iova;
    return Give(d, out, outLen, returned);
}

bool VfioChannel::UnmapDma(uint32_t code, const void* in, uint32_t inLen) {
    DrvDescriptor d;
    if (!Take(in, inLen, &d)) return false;
    auto it = dma_.find(d.driver[0]);
    const bool contiguous = code == DrvRequest::kFreeContiguous;
    // The user address and the kind must match as well, so a stale descriptor whose I/O address
    // has been given out again, or an unlock of an allocation, is refused.
    if (it == dma_.end() || it->second.vaddr != d.userAddress ||
        it->second.contiguous != contiguous)
        return false;
    vfio_iommu_type1_dma_unmap unmap{};
    unmap.argsz = sizeof unmap;
    unmap.iova = it->first;
    unmap.size = it->second.size;
    // If this fails the entry stays, as the device may still reach the memory; freeing it or
    // reusing the range would be too early.
    if (!Ioctl(container_, VFIO_IOMMU_UNMAP_DMA, &unmap)) return false;
    if (contiguous) munmap(reinterpret_cast<void*>(it->second.vaddr), it->second.size);
    iova_.Release(it->first);
    dma_.erase(it);
    // With the last mapping gone, a board that was kept open only for the container's sake can
    // close.
    if (dma_.empty()) Release(nullptr);
    return true;
}

bool VfioChannel::PageList(const void* in, uint32_t inLen, void* out, uint32_t outLen,
                           uint32_t* returned) {
    DrvDescriptor d;
    if (!Take(in, inLen, &d) || !out || outLen < 8) return false;
    auto it = dma_.find(d.driver[0]);
    if (it == dma_.end() || it->second.vaddr != d.userAddress) return false;
    // Limited by the output buffer as well as by the buffer's size: 80 bytes of output hold 10
    // entries, even for 16 pages.
    const uint64_t pages = std::min<uint64_t>(outLen / 8, it->second.size / page_);
    std::vector<uint64_t> frames(pages);
    // Entries are I/O page numbers, not byte addresses: with 4096-byte pages, an I/O address of
    // 0x200000 gives 0x200, 0x201 and so on.
    for (uint64_t i = 0; i < pages; ++i) frames[i] = it->first / page_ + i;
    std::memcpy(out, frames.data(), pages * 8);
    *returned = static_cast<uint32_t>(pages * 8);
    return true;
}

bool VfioChannel::Attach(uint32_t code, const void* in, uint32_t inLen) {
    DrvAttachRecord r;
    if (!Take(in, inLen, &r)) return false;
    const int board = BoardByBar0(r.bar0Address);
    if (board < 0) return false;
    const VfioBoard& b = boards_[static_cast<size_t>(board)];
    const uint32_t bar1 = b.bars[1].memory ? static_cast<uint32_t>(b.bars[1].address) : 0;
    // BAR0 finds the board; the other identities must agree with the current list, so a record
    // from an older list does not attach a different board.
    if (r.bar1Address != bar1 || r.identity3 != b.device ||
        (r.identity1 & 0xFFFF) != static_cast<uint32_t>(board))
        return false;
    if (code == DrvRequest::kAttachBoard) {
        auto found = devices_.find(boards_[static_cast<size_t>(board)].address);
        // Already attached: no second user is counted, so a single detach is enough.
        if (found != devices_.end() && found->second->attached) return true;
        Device* device = Use(board);
        if (!device) return false;
        // vfio-pci hands the device over with bus mastering off. A borrowed board's bus
        // mastering is its holder's: a process that only talks to the board's registers
        // must not stop the holder's DMA when it lets go.
        if (!device->borrowed && !device->SetBusMaster(true)) {
            VfioNote("board " + b.address + ": bus mastering cannot be switched on");
            Release(device);
            return false;
        }
        device->attached = true;
        return true;
    }
    auto found = devices_.find(boards_[static_cast<size_t>(board)].address);
    if (found == devices_.end() || !found->second->attached) return false;
    Device* device = found->second.get();
    if (!device->borrowed) (void)device->SetBusMaster(false);
    device->attached = false;
    // Gives back the user that the attach counted; mappings or events may still keep the device
    // open.
    Release(device);
    return true;
}

// Enabling on a board whose events already run only replaces the mask and the handle, without
// restarting the thread or counting another user. The result does not depend on the output buffer:
// the record is written back if it fits.
bool VfioChannel::Events(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned) {
    DrvIrqRecord r;
    if (!Take(in, inLen, &r)) return false;
    const int board = BoardByBar0(r.bar0Address);
    if (board < 0) return false;
    if (code == DrvRequest::kEnableIrqEvents) {
        if (r.eventMask == 0 || r.eventHandle == 0 || r.eventHandle > 0x7FFFFFFF) return false;
        // Our own copy: the application may close its number, and the number be reused for
        // a file that is none of ours, while the service thread still signals.
        const int handle = fcntl(static_cast<int>(r.eventHandle), F_DUPFD_CLOEXEC, 0);
        if (handle < 0) return false;
        auto found = devices_.find(boards_[static_cast<size_t>(board)].address);
        Device* device =
            found != devices_.end() && found->second->events ? found->second.get() : nullptr;
        if (!device) {
            device = Use(board);
            if (!device) {
                close(handle);
                return false;
            }
            if (device->borrowed) {
                VfioNote("board " + device->board.address +
                         ": interrupt events go to the process that holds the board");
                Release(device);
                close(handle);
                return false;
            }
            if (!device->StartEvents()) {
                Release(device);
                close(handle);
                return false;
            }
        }
        int old;
        {
            // Mask and handle change together under the lock, so the thread does not pair a new
            // mask with an old handle. The old copy is closed after the swap, when the thread can
            // no longer pick it up.
            std::lock_guard<std::mutex> guard(device->irqMutex);
            device->mask = r.eventMask;
            old = device->eventHandle;
            device->eventHandle = handle;
        }
        if (old >= 0) close(old);
    } else {
        auto found = devices_.find(boards_[static_cast<size_t>(board)].address);
        if (found == devices_.end() || !found->second->events) return false;
        Device* device = found->second.get();
        // Joins the thread first; after that the mask and the handle can be changed without the
        // lock.
        device->StopEvents();
        device->mask = 0;
        if (device->eventHandle >= 0) close(device->eventHandle);
        device->eventHandle = -1;
        Release(device);
    }
    if (out && outLen >= sizeof r) Give(r, out, outLen, returned);
    return true;
}

// Performs one configuration access of 1, 2 or 4 bytes. The device is used just for its duration,
// which opens and closes a board that nothing else has open. Reads and writes both answer with the
// whole 16-byte record, so either needs an output buffer.
bool VfioChannel::Config(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned) {
    namespace R = DrvRequest;
    DrvConfigRecord r;
    if (!Take(in, inLen, &r)) return false;
    int board = -1;
    if (code == R::kConfigReadDwordByBase) {
        board = BoardByBar0(r.bar0Address);
    } else {
        for (size_t i = 0; i < boards_.size(); ++i)
            if (boards_[i].bus == r.location.bus && boards_[i].slot == r.location.device &&
                boards_[i].function == r.location.function)
                board = static_cast<int>(i);
    }
    const uint32_t width = code == R::kConfigReadByte || code == R::kConfigWriteByte   ? 1
                           : code == R::kConfigReadWord || code == R::kConfigWriteWord ? 2
                                                                                       : 4;
    // The offset must be a multiple of the width and lie in the 4096 bytes of extended
    // configuration space: a 2-byte access at 0x06 passes, at 0x07 it fails.
    if (board < 0 || r.offset % width != 0 || r.offset > 0xFFF) return false;
    Device* device = Use(board);
    if (!device) return false;
    const bool write =
        code == R::kConfigWriteDword || code == R::kConfigWriteWord || code == R::kConfigWriteByte;
    bool ok;
    if (write) {
        ok = device->WriteConfig(r.offset, &r.value, width);
    } else {
        // A narrow read fills only the low bytes of the little-endian value, so the rest must be
        // zero beforehand.
        r.value = 0;
        ok = device->ReadConfig(r.offset, &r.value, width);
    }
    Release(device);
    return ok && Give(r, out, outLen, returned);
}

// Opens nothing yet: the container and the boards are opened by the first request that needs them.
std::unique_ptr<DeviceChannel> OpenVfioChannel() { return std::make_unique<VfioChannel>(); }
