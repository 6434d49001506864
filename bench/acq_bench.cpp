// Acquisition data path: building the DMA script of eight 4096 x 4096 8-bit frames, reported
// against writing the same number of script words to memory; and the simulated DMA engine
// writing a 1024 x 1024 and a 4096 x 4096 8-bit frame into scattered 4 KiB pages, reported
// against a plain memcpy of the same frame into the same pages and against one core's
// streaming-store bandwidth. All times are processor time of this thread, measured in the
// same run; one delivery before the timing leaves the first touch of the pages out.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "acq/dma_script.h"
#include "acq/frame_manager.h"
#include "bench_util.h"
#include "camera/camera_record.h"
#include "driver/drv_functions.h"
#include "hw/dma_regs.h"
#include "sim/camera_model.h"
#include "sim/dma_engine.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"
#include "sim_scope.h"

namespace {
using kvbench::ThreadCpu_ns;

MemoryFormat Format8(int width, int height) {
    MemoryFormat f;
    f.SizeX = width;
    f.SizeY = height;
    f.StaticPitch = 0;
    f.FrameCount = 1;
    f.MemPixelSize = 8;
    f.PixelSize = 8;
    f.PackingMode = 0x40000808;
    f.StartPos = 0;
    f.AcqFormat = 0;
    return f;
}

FrameManager& Frames() {
    static FrameManager* frames = [] {
        DrvInit(3);
        return new FrameManager();
    }();
    return *frames;
}

// ---- script generation ----------------------------------------------------------------

void BM_ScriptFor4096x4096x8(benchmark::State& state) {
    int64_t number = 0;
    MemoryFormat format = Format8(4096, 4096);
    format.FrameCount = 8;
    Frames().CreateBuffer(0, nullptr, format, &number, false);
    FrameBuffer& buffer = *Frames().FindBuffer(number);
    CameraRecord camera;
    ScriptPlan plan;
    plan.camera = &camera;
    plan.buffers[0] = &buffer;
    plan.formats[0] = buffer.Format();
    BuildScripts(plan);  // the script memory has its final size from now on
    const size_t words = buffer.ScriptMemory(0)->GetSize() / 4;

    // Each round times the generator and the reference one after the other: the same
    // number of words written to memory of the same size.
    std::vector<uint32_t> target(words);
    double build = 0;
    double reference = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpu_ns();
        for (size_t i = 0; i < words; ++i) target[i] = static_cast<uint32_t>(i * 8 + round);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        const double t1 = ThreadCpu_ns();
        BuildScripts(plan);
        build += ThreadCpu_ns() - t1;
        reference += t1 - t0;
        ++round;
    }
    reference /= static_cast<double>(state.iterations());
    const double per = build / static_cast<double>(state.iterations());
    state.counters["script_words"] = static_cast<double>(words);
    state.counters["build_ns"] = per;
    state.counters["write_words_ns"] = reference;
    state.counters["ratio_to_word_writes"] = per / reference;
    Frames().RemoveBuffer(number);
}
BENCHMARK(BM_ScriptFor4096x4096x8)->Unit(benchmark::kMillisecond);

// ---- simulated DMA engine -------------------------------------------------------------

// A frame already in memory, as the input stage would pass it on.
class RenderedFrame final : public SimFrameView {
public:
    RenderedFrame(const uint8_t* pixels, uint32_t width, uint32_t lines)
        : pixels_(pixels), width_(width), lines_(lines) {}
    uint32_t Lines() const override { return lines_; }
    uint32_t Width() const override { return width_; }
    uint32_t PixelBytes() const override { return 1; }
    const uint8_t* Line(uint32_t y) override { return pixels_ + size_t{y} * width_; }

private:
    const uint8_t* pixels_;
    uint32_t width_;
    uint32_t lines_;
};

SimBoard* ReadyBoard() {
    static SimBoard* board = [] {
        DrvInit(3);
        SimBoard* b = SimMachine::Instance().Board(0);
        if (!b) return b;
        b->PowerUp();
        kvtest::MarkApplicationFpgaConfigured(*b);
        SimCameraSetFreeRunning(*b, false);
        return b;
    }();
    return board;
}

void EngineFrame(benchmark::State& state) {
    const uint32_t side = static_cast<uint32_t>(state.range(0));
    const uint64_t bytes = uint64_t{side} * side;
    SimBoard* board = ReadyBoard();
    auto* dma = board ? board->Block<SimDmaBlock>("dma") : nullptr;
    if (!dma) {
        state.SkipWithError("no simulated board");
        return;
    }
    // The caller's memory, locked: its pages get scattered physical addresses.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::memset(memory, 0, bytes);
    uint64_t address[1] = {reinterpret_cast<uint64_t>(memory)};
    int64_t number = 0;
    Frames().CreateBuffer(0, address, Format8(static_cast<int>(side), static_cast<int>(side)),
                          &number, false);
    FrameBuffer& buffer = *Frames().FindBuffer(number);
    CameraRecord camera;
    ScriptPlan plan;
    plan.camera = &camera;
    plan.buffers[0] = &buffer;
    plan.formats[0] = buffer.Format();
    BuildScripts(plan);

    std::vector<uint8_t> source(bytes);
    for (uint64_t i = 0; i < bytes; ++i) source[i] = static_cast<uint8_t>(i * 7 + i / side);
    RenderedFrame frame(source.data(), side, side);
    using namespace dma_regs;
    board->Write32(SimWindow::App, kStatus, 0);
    board->Write32(SimWindow::App, CounterBase(0) + BlockWordOffset(kScriptAddressAWord),
                   static_cast<uint32_t>(buffer.ScriptAddress(0)));
    board->Write32(SimWindow::App, kStatus, 0x3);  // channel 0 continuous, running

    // Each round times the engine and the reference one after the other, so both see the
    // same load of the machine: the reference copies the frame page by page into the
    // same pages.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    auto* target = static_cast<uint8_t*>(memory);
    const double stream = kvbench::StreamingStoreBytesPerS();
    if (dma->DeliverFrame(*board, frame) != 1) state.SkipWithError("frame not written");
    double engine = 0;
    double copy = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpu_ns();
        for (uint64_t at = 0; at < bytes; at += page)
            std::memcpy(target + at, source.data() + at, page);
        benchmark::ClobberMemory();
        const double t1 = ThreadCpu_ns();
        std::memset(target, 0, 64);
        const double t2 = ThreadCpu_ns();
        if (dma->DeliverFrame(*board, frame) != 1) {
            state.SkipWithError("frame not written");
            break;
        }
        engine += ThreadCpu_ns() - t2;
        copy += t1 - t0;
    }
    board->Write32(SimWindow::App, kStatus, 0);
    if (std::memcmp(memory, source.data(), bytes) != 0) state.SkipWithError("frame differs");
    copy /= static_cast<double>(state.iterations());
    const double per = engine / static_cast<double>(state.iterations());
    state.counters["engine_ns"] = per;
    state.counters["memcpy_ns"] = copy;
    // Speed of the engine as a fraction of the copy's speed (the goal is 0.7 or more).
    state.counters["speed_vs_memcpy"] = copy / per;
    state.counters["stream_store_GBps"] = stream / 1e9;
    state.counters["x_stream_store"] = static_cast<double>(bytes) / (per * 1e-9) / stream;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    Frames().RemoveBuffer(number);
    munmap(memory, bytes);
}
BENCHMARK(EngineFrame)
    ->Name("BM_SimDmaFrame8bit")
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

}  // namespace
