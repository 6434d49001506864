// Camera Link serial throughput: a 4 KiB transfer to and from the simulated camera at
// 115200 and 460800 bit/s through the port, beside the line rate of the programmed divisor
// (ten bit times per byte). The goal is at least 0.9 of the line rate. CPU time per byte
// shows what the port's polling costs the host.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "board/discovery.h"
#include "board/pci_device.h"
#include "hw/uart_regs.h"
#include "hw/xilinx_hw_access.h"
#include "serial/camera_link.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"
#include "sim/uart_block.h"
#include "sim_scope.h"

namespace {
constexpr uint32_t kTransferBytes = 4096;
// A 4096-byte transfer takes eight reads of this size when each one comes back full.
constexpr uint32_t kReadPiece = 512;

double ThreadCpuSeconds() { return kvbench::ThreadCpu_ns() * 1e-9; }

// Board 0 of the machine with its application FPGA answering and a port on it.
struct SerialBench {
    // Members are destroyed in reverse order, so the port goes first, then the register access it
    // holds by raw pointer, then the device whose window that access was built on. Keep this
    // order.
    SimBoard* board = nullptr;
    std::unique_ptr<PCIDevice> device;
    std::unique_ptr<XilinxHwAccess> registers;
    std::unique_ptr<CameraLink7> port;

    // Builds the chain from device to register access to port. On false, *error is set and some
    // members may still be null, so callers must leave before using the port.
    bool Make(uint32_t baud, std::string* error) {
        board = SimMachine::Instance().Board(0);
        if (!board) {
            *error = "no simulated board";
            return false;
        }
        // Power and the configured mark come before window 1 is mapped and the port is built on
        // it, because that window answers only with the application FPGA configured.
        board->PowerUp();
        kvtest::MarkApplicationFpgaConfigured(*board);
        KV_BOARD_INFO records[16] = {};
        int count = 0;
        try {
            DiscoverBoards(records, 16, &count);
            device = std::make_unique<PCIDevice>();
            device->FillFromBoardInfo(records[0]);
            registers = std::make_unique<XilinxHwAccess>(device->MapWindow(1), 1000, 0);
            port = std::make_unique<CameraLink7>(registers.get(), baud);
        } catch (...) {
            *error = "the port cannot be made";
            return false;
        }
        return true;
    }

    // Bytes per second the line carries at the programmed divisor.
    double LineBytesPerSecond() const {
        // Taken from the divisor in the port, not the requested baud rate, so rounding of the
        // divisor does not count against the port. With a bit time of 8680 ns this gives 1e9 /
        // 86800, about 11520 bytes per second.
        return 1e9 / (uart_regs::kBitsPerByte * uart_regs::BitTime_ns(port->Divisor()));
    }
};

// Expects totals over all iterations, with both times in seconds, so the rates are averages over
// the whole run. It must not be reached with zero bytes or zero seconds, since both are divisors.
void Report(benchmark::State& state, const SerialBench& b, double seconds, double cpu,
            uint64_t bytes) {
    const double rate = static_cast<double>(bytes) / seconds;
    state.counters["bytes_per_s"] = rate;
    state.counters["line_bytes_per_s"] = b.LineBytesPerSecond();
    state.counters["of_line_rate"] = rate / b.LineBytesPerSecond();
    state.counters["cpu_ns_per_byte"] = cpu * 1e9 / static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_SerialWrite4K(benchmark::State& state) {
    SerialBench b;
    std::string error;
    if (!b.Make(static_cast<uint32_t>(state.range(0)), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // No line end: the camera collects the bytes as one over-long line and stays silent.
    const std::vector<uint8_t> data(kTransferBytes, 'A');
    double seconds = 0, cpu = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        // Set anew for each iteration because Write gets it by pointer; the value it holds
        // afterwards is what counts as transferred.
        uint32_t count = kTransferBytes;
        try {
            b.port->Write(data.data(), &count, 10000);
        } catch (...) {
            // Leaves without Report, so a broken run gives no throughput figures.
            state.SkipWithError("write timed out");
            return;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The registration asks for manual time, so each completed iteration has to hand over its
        // own wall time.
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        cpu += ThreadCpuSeconds() - cpuStart;
        bytes += count;
    }
    Report(state, b, seconds, cpu, bytes);
}

void BM_SerialRead4K(benchmark::State& state) {
    SerialBench b;
    std::string error;
    if (!b.Make(static_cast<uint32_t>(state.range(0)), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<uint8_t> data(kTransferBytes);
    // The values wrap at 256, giving sixteen runs of 0 to 255, so a single dropped or altered byte
    // shows up in the comparison below.
    for (uint32_t i = 0; i < kTransferBytes; ++i) data[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> got(kTransferBytes);
    double seconds = 0, cpu = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        // Sent inside the timed span, so the measurement runs from handing the camera its data to
        // the last byte read.
        SimUartCameraSend(*b.board, data);
        uint32_t have = 0;
        try {
            while (have < kTransferBytes) {
                // The minimum keeps the last request inside the buffer. Since have grows by the
                // count left after the call, a short read is simply continued by the next one.
                uint32_t count = std::min(kReadPiece, kTransferBytes - have);
                b.port->Read(got.data() + have, &count, 1000);
                have += count;
            }
        } catch (...) {
            state.SkipWithError("read timed out");
            return;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        cpu += ThreadCpuSeconds() - cpuStart;
        bytes += have;
        // Compared after both clocks are read, so the check costs the measurement nothing.
        if (got != data) {
            state.SkipWithError("the bytes read differ from those sent");
            return;
        }
    }
    Report(state, b, seconds, cpu, bytes);
}
}  // namespace

// The argument is the baud rate. Three fixed iterations keep the run short: at 115200 bit/s, 4096
// bytes need at least about 0.36 s on the line, at 460800 about 0.09 s.
BENCHMARK(BM_SerialWrite4K)
    ->Arg(115200)
    ->Arg(460800)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialRead4K)
    ->Arg(115200)
    ->Arg(460800)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
