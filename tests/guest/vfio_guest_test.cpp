// Runs inside the QEMU guest of scripts/guest.sh, as root, with QEMU's educational PCI
// device "edu" behind an emulated IOMMU and bound to vfio-pci. Drives every request of
// the driver contract through the library's driver layer and the vfio back end, and
// checks each against the device. Prints "N passed, N failed".
//
// edu: 0x00 identification 0x010000ed, 0x04 liveness (reads back inverted), 0x24
// interrupt status, 0x60 raise, 0x64 acknowledge, DMA source 0x80, destination 0x88,
// count 0x90, command 0x98 (bit 0 start, bit 1 device-to-host); its 4 KiB of RAM sit at
// device address 0x40000. It drives 28 address bits.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/drv_functions.h"
#include "driver/mmio.h"
#include "driver/vfio_device.h"

namespace {
int g_passed = 0;
int g_failed = 0;

// The rest needs what failed: stop with the result so far.
[[noreturn]] void Stop() {
    std::printf("%d passed, %d failed\n", g_passed, g_failed + 1);
    std::exit(1);
}

void Check(bool ok, const std::string& what) {
    (ok ? g_passed : g_failed)++;
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
}

std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

constexpr uint32_t kIdent = 0x00, kLive = 0x04, kIrqStatus = 0x24, kIrqRaise = 0x60;
constexpr uint32_t kDmaSrc = 0x80, kDmaDst = 0x88, kDmaCount = 0x90, kDmaCmd = 0x98;
constexpr uint64_t kDeviceRam = 0x40000;
constexpr uint64_t kPage = 4096;

struct Edu {
    uintptr_t regs = 0;
    uint32_t Read(uint32_t at) const { return MmioRead32(regs + at); }
    void Write(uint32_t at, uint32_t v) const { MmioWrite32(regs + at, v); }
    // One transfer; false when it does not finish within the bound (about 100 ms each,
    // longer on a busy host).
    bool Dma(uint64_t src, uint64_t dst, uint32_t count, bool toHost) const {
        Write(kDmaSrc, static_cast<uint32_t>(src));
        Write(kDmaDst, static_cast<uint32_t>(dst));
        Write(kDmaCount, count);
        Write(kDmaCmd, 1u | (toHost ? 2u : 0u));
        for (int i = 0; i < 2000; ++i) {
            if ((Read(kDmaCmd) & 1u) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    uint64_t v = 0;
    return read(fd, &v, sizeof v) == sizeof v;
}

uint8_t* PageBuffer(size_t bytes, uint8_t fill) {
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(kPage, bytes));
    std::memset(p, fill, bytes);
    return p;
}

// The line of /proc/interrupts that names the device's vector, "" when there is none.
std::string InterruptLine(const char* kind) {
    FILE* f = std::fopen("/proc/interrupts", "r");
    std::string found;
    char line[512];
    while (f && std::fgets(line, sizeof line, f))
        if (std::strstr(line, kind)) found = line;
    if (f) std::fclose(f);
    return found;
}

// The board's interrupt by each route the back end knows: MSI or INTx, acknowledged by the
// service thread at the board's acknowledge register or, as the family's boards are, by
// the application after the wake. Two interrupts in a row show that the route is armed
// again after the first.
void InterruptRoutes(const DrvBoardEntry& b) {
    struct Route {
        const char* what;
        bool msi;
        bool boardAcknowledge;
        const char* vector;
    };
    const Route routes[] = {{"MSI, acknowledged by the application", true, false, "vfio-msi"},
                            {"MSI, acknowledged at the board", true, true, "vfio-msi"},
                            {"INTx, acknowledged at the board", false, true, "vfio-intx"},
                            {"INTx, acknowledged by the application", false, false, "vfio-intx"}};
    const char* settings = std::getenv("KVVIX716_SETTINGS");
    for (const Route& r : routes) {
        const std::string what = r.what;
        FILE* f = std::fopen(settings, "w");
        std::fprintf(f,
                     "[Software\\Korvel\\kvvix716\\Vfio\\Device0]\nVendorId=0x1234\n"
                     "DeviceId=0x11e8\nDmaBits=28\nIrqStatus=0x24\nMsi=%d\n",
                     r.msi ? 1 : 0);
        if (r.boardAcknowledge) std::fprintf(f, "IrqAcknowledge=0x64\n");
        std::fclose(f);
        DrvBoardEntry again[16] = {};
        int count = 0;
        void* user = nullptr;
        DrvHandle window = nullptr;
        // A fresh list reads the settings again; the board was closed, so it takes them.
        // Attached as the library has its boards before it enables events: an MSI is a
        // write of the board's, and needs bus mastering.
        if (DrvEnumBoards(0, again, 16, &count) != 0 || count != 1 ||
            DrvRegisterBoard(b.identity1, b.bar1Address, b.bar1Length, 0, 1, b.bar0Address,
                             b.bar0Length, b.identity3) != 0 ||
            DrvGetMappedAddress(0, 5, 0, b.bar0Address, b.bar0Length, &user, &window) != 0) {
            Check(false, what + ": board listed, attached and mapped again");
            continue;
        }
        Edu edu{reinterpret_cast<uintptr_t>(user)};
        const int efd = eventfd(0, EFD_CLOEXEC);
        DrvIrqRecord irq{};
        irq.eventMask = 0x1;
        irq.eventHandle = static_cast<uint64_t>(efd);
        irq.bar0Address = b.bar0Address;
        Check(DrvEnableIrqEvents(&irq) == 0, what + ": events enabled");
        Check(!InterruptLine(r.vector).empty(), what + ": the vector is " + r.vector);
        for (int n = 1; n <= 2; ++n) {
            edu.Write(kIrqRaise, 0x1);
            const bool woken = Readable(efd, 10000);
            if (!r.boardAcknowledge) edu.Write(0x64, 0x1);
            Check(woken && edu.Read(kIrqStatus) == 0,
                  what + ": interrupt " + std::to_string(n) + " signals and is acknowledged");
        }
        if (r.boardAcknowledge) {
            // The application closes its number, and the number is used again for a pipe:
            // the library signals its own copy of the event, never the pipe.
            const int kept = dup(efd);
            int pipeFds[2];
            if (kept < 0 || pipe2(pipeFds, O_CLOEXEC) != 0 || dup2(pipeFds[1], efd) != efd) {
                Check(false, what + ": event number taken by a pipe");
            } else {
                edu.Write(kIrqRaise, 0x1);
                const bool woken = Readable(kept, 10000);
                Check(woken && !Readable(pipeFds[0], 0),
                      what +
                          ": with the application's number reused, its event is signalled "
                          "and the file now at that number left alone");
                close(pipeFds[0]);
                close(pipeFds[1]);
            }
            if (kept >= 0) close(kept);
        }
        Check(DrvDisableIrqEvents(&irq) == 0 && DrvFreeMappedAddress(window) == 0 &&
                  DrvRegisterBoard(b.identity1, b.bar1Address, b.bar1Length, 0, 0, b.bar0Address,
                                   b.bar0Length, b.identity3) == 0,
              what + ": events disabled, window unmapped, board detached");
        close(efd);
    }
}

// Another process while this one holds the board: it reaches the board's registers and
// configuration through the holder, and leaves the holder's DMA, bus mastering and
// interrupts alone. Gives the number of failed checks.
int Borrower(const std::string& who, uint32_t bar0, uint32_t length) {
    const int before = g_failed;
    DrvBoardEntry entries[16] = {};
    int count = 0;
    const int listed = DrvEnumBoards(0, entries, 16, &count);
    Check(listed == 0 && count == 1 && entries[0].bar0Address == bar0,
          who + ": the board held by the other process is listed");
    uint32_t id = 0;
    const int r = DrvReadConfigDwordByBase(bar0, 0, &id);
    Check(r == 0 && id == 0x11e81234, who + ": its configuration reads " + Hex(id));
    void* user = nullptr;
    DrvHandle window = nullptr;
    if (DrvGetMappedAddress(0, 5, 0, bar0, length, &user, &window) != 0 || !user) {
        Check(false, who + ": its window is mapped");
        return g_failed - before;
    }
    Edu edu{reinterpret_cast<uintptr_t>(user)};
    const uint32_t ident = edu.Read(kIdent);
    Check(ident == 0x010000ed, who + ": its identification register reads " + Hex(ident));
    edu.Write(kLive, 0x0F0F0F0F);
    Check(edu.Read(kLive) == 0xF0F0F0F0, who + ": its liveness register answers");
    const DrvBoardEntry& b = entries[0];
    Check(DrvRegisterBoard(b.identity1, b.bar1Address, b.bar1Length, 0, 1, bar0, length,
                           b.identity3) == 0 &&
              DrvRegisterBoard(b.identity1, b.bar1Address, b.bar1Length, 0, 0, bar0, length,
                               b.identity3) == 0,
          who + ": attach and detach");
    uint8_t* page = PageBuffer(kPage, 0);
    DrvHandle h = nullptr;
    Check(DrvLockMemory(page, kPage, &h) != 0 &&
              VfioLastNote().find("while this process holds a board") != std::string::npos,
          who + ": memory for DMA is refused with a note");
    const int efd = eventfd(0, EFD_CLOEXEC);
    DrvIrqRecord irq{};
    irq.eventMask = 1;
    irq.eventHandle = static_cast<uint64_t>(efd);
    irq.bar0Address = bar0;
    Check(DrvEnableIrqEvents(&irq) != 0 &&
              VfioLastNote().find("go to the process that holds the board") != std::string::npos,
          who + ": interrupt events are refused with a note");
    Check(DrvFreeMappedAddress(window) == 0, who + ": window unmapped");
    return g_failed - before;
}

// Runs `Borrower` in a child made by fork (the driver interface inherited) and in a
// program started afresh, after a child that only exits (unloading the library it
// inherited); true when all passed.
bool OtherProcesses(const char* self, uint32_t bar0, uint32_t length) {
    std::fflush(stdout);
    bool ok = true;
    for (int kind = 0; kind < 3; ++kind) {
        const bool exec = kind == 2;
        const pid_t child = fork();
        if (child < 0) return false;
        if (child == 0) {
            if (kind == 0) std::exit(0);
            if (exec) {
                const std::string a = std::to_string(bar0), l = std::to_string(length);
                execl(self, self, "borrow", a.c_str(), l.c_str(), static_cast<char*>(nullptr));
                _exit(99);
            }
            const int failed = Borrower("forked child", bar0, length);
            std::fflush(stdout);
            std::exit(failed == 0 ? 0 : 1);  // the library's unload runs, as at any exit
        }
        int status = 0;
        ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             ok;
    }
    return ok;
}

bool DropIpcLock() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0) return false;
    data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    return syscall(SYS_capset, &head, data) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "borrow") == 0) {
        const bool up = DrvInit(3) == 0;
        const int failed = Borrower("another program", static_cast<uint32_t>(std::stoul(argv[2])),
                                    static_cast<uint32_t>(std::stoul(argv[3])));
        std::fflush(stdout);
        return up && failed == 0 ? 0 : 1;
    }
    Check(DrvInit(3) == 0, "the driver interface opens on the vfio back end");

    DrvBoardEntry boards[16] = {};
    int count = 0;
    const int listed = DrvEnumBoards(0, boards, 16, &count);
    Check(listed == 0 && count == 1, "one board listed (" + std::to_string(count) + ")");
    if (count != 1) Stop();
    const DrvBoardEntry& b = boards[0];
    Check(b.identity2 == 0x1234 && b.identity3 == 0x11e8 && b.marker == 0xFF,
          "it is edu " + Hex(b.identity2) + ":" + Hex(b.identity3));
    Check(b.bar0Address != 0 && b.bar0Length == 0x100000 && b.bar1Address == 0,
          "its window " + Hex(b.bar0Address) + ", " + Hex(b.bar0Length) + " bytes");

    uint32_t id = 0, command = 0;
    int r = DrvReadConfigDwordByBase(b.bar0Address, 0, &id);
    Check(r == 0 && id == 0x11e81234, "configuration dword 0 is 1234:11e8 (" + Hex(id) + ")");
    r = DrvReadConfigDwordByBase(b.bar0Address, 4, &command);
    Check(r == 0 && (command & 4) == 0,
          "bus mastering off before attach (" + Hex(command & 0xFFFF) + ")");
    Check(DrvRegisterBoard(b.identity1, b.bar1Address, b.bar1Length, 0, 1, b.bar0Address,
                           b.bar0Length, b.identity3) == 0,
          "attach");
    r = DrvReadConfigDwordByBase(b.bar0Address, 4, &command);
    Check(r == 0 && (command & 4) != 0,
          "bus mastering on after attach (" + Hex(command & 0xFFFF) + ")");
    Check(DrvRegisterBoard(b.identity1, b.bar1Address, b.bar1Length, 0, 1, b.bar0Address + 0x1000,
                           b.bar0Length, b.identity3) != 0,
          "attach of a window that is no board's is refused");

    void* user = nullptr;
    DrvHandle window = nullptr;
    Check(DrvGetMappedAddress(0, 5, 0, b.bar0Address, b.bar0Length, &user, &window) == 0 && user,
          "first window mapped");
    if (!user) Stop();
    Edu edu{reinterpret_cast<uintptr_t>(user)};
    const uint32_t ident = edu.Read(kIdent);
    Check(ident == 0x010000ed, "identification register " + Hex(ident));
    edu.Write(kLive, 0x12345678);
    Check(edu.Read(kLive) == ~0x12345678u, "liveness register reads back inverted");
    void* outside = nullptr;
    DrvHandle none = nullptr;
    Check(DrvGetMappedAddress(0, 5, 0, 0x1000, 0x1000, &outside, &none) != 0,
          "physical memory outside the boards' windows is not mapped");

    // Locked user memory: two buffers, the DMA goes from one through the device's RAM into
    // the other, across page boundaries of both.
    uint8_t* a = PageBuffer(2 * kPage, 0);
    uint8_t* c = PageBuffer(2 * kPage, 0xEE);
    for (size_t i = 0; i < 2 * kPage; ++i) a[i] = static_cast<uint8_t>(i * 7 + 3);
    DrvHandle ha = nullptr, hc = nullptr;
    Check(
        DrvLockMemory(a + 100, 2 * kPage - 100, &ha) == 0 && DrvLockMemory(c, 2 * kPage, &hc) == 0,
        "two buffers locked");
    uint64_t pa[2] = {}, pc[2] = {};
    Check(DrvCopyPageTable(ha, 2, pa) == 0 && DrvCopyPageTable(hc, 2, pc) == 0, "page lists read");
    bool inside = true;
    for (uint64_t p : {pa[0], pa[1], pc[0], pc[1]})
        inside = inside && p != 0 && p % kPage == 0 && p + kPage <= (1u << 28);
    Check(inside, "page addresses are whole pages below edu's 28-bit limit (" + Hex(pa[0]) + ", " +
                      Hex(pc[0]) + ")");
    Check(pa[1] == pa[0] + kPage && pc[0] != pa[0], "each lock is one I/O range of its own");
    constexpr uint32_t n = 3000;
    const bool in = edu.Dma(pa[0] + 2000, kDeviceRam, n, false);
    const bool back = edu.Dma(kDeviceRam, pc[0] + 3000, n, true);
    Check(in && back, "DMA into the device and back finished");
    Check(std::memcmp(c + 3000, a + 2000, n) == 0, "the bytes came back as sent");
    Check(c[2999] == 0xEE && c[3000 + n] == 0xEE, "the bytes around the transfer are untouched");

    // Common-buffer memory: one contiguous I/O range.
    void* cu = nullptr;
    void* cs = nullptr;
    DrvHandle hcommon = nullptr;
    Check(DrvGetContiguousMemPointer(3 * kPage, &cu, &cs, &hcommon) == 0 && cu && cu == cs,
          "common-buffer memory allocated");
    uint64_t pcm[3] = {};
    r = DrvCopyPageTable(hcommon, 3, pcm);
    Check(r == 0 && pcm[0] != 0 && pcm[1] == pcm[0] + kPage && pcm[2] == pcm[1] + kPage &&
              pcm[2] + kPage <= (1u << 28),
          "its pages are contiguous for the device (" + Hex(pcm[0]) + ")");
    auto* common = static_cast<uint8_t*>(cu);
    std::memset(common, 0x11, 3 * kPage);
    for (uint32_t i = 0; i < n; ++i) common[5000 + i] = static_cast<uint8_t>(i ^ 0x5A);
    const bool cin = edu.Dma(pcm[0] + 5000, kDeviceRam, n, false);
    const bool cback = edu.Dma(kDeviceRam + 0, pcm[0] + 100, n, true);
    bool same = cin && cback;
    for (uint32_t i = 0; i < n && same; ++i)
        same = common[100 + i] == static_cast<uint8_t>(i ^ 0x5A);
    Check(same && common[99] == 0x11 && common[100 + n] == 0x11,
          "DMA through common-buffer memory, bytes around untouched");
    Check(DrvReleaseContiguousMemPointer(cu, cs, hcommon) == 0, "common-buffer memory freed");

    // Interrupt events: edu raises MSI on a write of 0x60; the service thread acknowledges
    // and signals the registration whose mask shares a bit with the status.
    const int efd = eventfd(0, EFD_CLOEXEC);
    DrvIrqRecord irq{};
    irq.eventMask = 0x1;
    irq.eventHandle = static_cast<uint64_t>(efd);
    irq.bar0Address = b.bar0Address;
    Check(DrvEnableIrqEvents(&irq) == 0, "interrupt events enabled");
    Check(OtherProcesses(argv[0], b.bar0Address, b.bar0Length),
          "other processes reach the board through this one");
    r = DrvReadConfigDwordByBase(b.bar0Address, 4, &command);
    Check(r == 0 && (command & 4) != 0, "and leave its bus mastering on");
    edu.Write(kIrqRaise, 0x1);
    Check(Readable(efd, 10000), "an interrupt signals the application's event");
    Check(edu.Read(kIrqStatus) == 0, "and was acknowledged at the board");
    irq.eventMask = 0x2;
    Check(DrvEnableIrqEvents(&irq) == 0, "the registration takes a new mask");
    edu.Write(kIrqRaise, 0x4);
    Check(!Readable(efd, 500), "an interrupt outside the mask does not signal");
    edu.Write(kIrqRaise, 0x2);
    Check(Readable(efd, 10000), "one inside it does");
    Check(DrvDisableIrqEvents(&irq) == 0, "interrupt events disabled");
    edu.Write(kIrqRaise, 0x2);
    Check(!Readable(efd, 500), "no signal after the disable");
    edu.Write(0x64, 0xFFFFFFFF);
    close(efd);

    // A DMA to memory that was unlocked: the IOMMU refuses it, the memory keeps its bytes.
    uint8_t* gone = PageBuffer(kPage, 0x5A);
    DrvHandle hg = nullptr;
    uint64_t pg = 0;
    Check(DrvLockMemory(gone, kPage, &hg) == 0 && DrvCopyPageTable(hg, 1, &pg) == 0 &&
              DrvUnlockMemory(hg) == 0,
          "a buffer locked and unlocked again");
    edu.Dma(kDeviceRam, pg, 256, true);
    bool untouched = true;
    for (size_t i = 0; i < kPage; ++i) untouched = untouched && gone[i] == 0x5A;
    Check(untouched, "a DMA to its old address leaves it untouched");
    Check(DrvUnlockMemory(ha) == 0 && DrvUnlockMemory(hc) == 0, "the buffers unlocked");

    // The locked-memory limit, as an unprivileged user meets it.
    const rlimit small{64 * 1024, 64 * 1024};
    uint8_t* big = PageBuffer(4 << 20, 0);
    DrvHandle hb = nullptr;
    Check(DropIpcLock() && setrlimit(RLIMIT_MEMLOCK, &small) == 0, "limit set to 64 KiB");
    Check(DrvLockMemory(big, 4 << 20, &hb) != 0, "locking 4 MiB beyond it fails");
    const std::string note = VfioLastNote();
    Check(note.find("RLIMIT_MEMLOCK") != std::string::npos &&
              note.find("64 KiB") != std::string::npos &&
              note.find("limits.conf") != std::string::npos,
          "the note names the limit and how to raise it: " + note);
    std::string log;
    if (FILE* f = std::fopen("LogFile.txt", "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, f)) log += line;
        std::fclose(f);
    }
    Check(log.find("vfio: " + note) != std::string::npos, "the trace log has it too");

    Check(DrvFreeMappedAddress(window) == 0, "window unmapped");
    Check(DrvRegisterBoard(b.identity1, b.bar1Address, b.bar1Length, 0, 0, b.bar0Address,
                           b.bar0Length, b.identity3) == 0,
          "detach");
    r = DrvReadConfigDwordByBase(b.bar0Address, 4, &command);
    Check(r == 0 && (command & 4) == 0,
          "bus mastering off after detach (" + Hex(command & 0xFFFF) + ")");
    InterruptRoutes(b);
    DrvExit();

    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
