#include "sim/dma_engine.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "hw/dma_script_words.h"
#include "sim/camera_model.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"
#include "sim/sim_memory.h"

namespace {
using namespace dma_regs;

// Instructions one frame's part may take before the channel gives up on it; far above
// what a script of the largest frame needs.
constexpr uint64_t kInstructionBudget = 1ull << 24;
// Script words fetched at a time (never past the end of their page).
constexpr uint32_t kFetchWords = 256;
// Frames from this size on are written with streaming stores: a ring of them does not
// fit in a core's own cache, and written through it every line the host reads would be
// fetched from the board thread's core and taken back on the next pass, which slows
// the simulated board down as no bus master is.
constexpr uint64_t kStreamingFrameBytes = 1ull << 20;

constexpr const char* kControlNames[] = {"DmaControl0", "DmaControl1", "DmaControl2"};
constexpr const char* kAddressANames[] = {"DmaScriptA0", "DmaScriptA1", "DmaScriptA2"};
constexpr const char* kAddressBNames[] = {"DmaScriptB0", "DmaScriptB1", "DmaScriptB2"};
constexpr const char* kPositionNames[] = {"DmaPosition0", "DmaPosition1", "DmaPosition2"};
constexpr const char* kFaultNames[] = {"DmaFault0", "DmaFault1", "DmaFault2"};
constexpr const char* kCounterNames[] = {"DmaFrames0", "DmaFrames1", "DmaFrames2"};
constexpr const char* kEventNames[] = {"DmaEvents0", "DmaEvents1", "DmaEvents2"};

constexpr uint32_t kStateBits = StateActive.Mask() | StateIdle.Mask();
constexpr uint32_t kControlReserved = ~(kStateBits | EventFlags.Mask() | EventEnables.Mask());

uint32_t RunBitOf(uint32_t n) { return AtBit(RunBit, kStatus, BitPosition(n)).Mask(); }
uint32_t ModeBitOf(uint32_t n) { return AtBit(ModeBit, kStatus, BitPosition(n)).Mask(); }
uint32_t CounterOffset(uint32_t n, uint32_t word) { return CounterBase(n) + BlockWordOffset(word); }

const char* FaultText(SimDmaFault f) {
    switch (f) {
        case SimDmaFault::ScriptUnmapped:
            return "script word outside known memory";
        case SimDmaFault::TargetUnmapped:
            return "transfer into memory that is not known";
        case SimDmaFault::CrossesPage:
            return "transfer over a page boundary";
        case SimDmaFault::Loop:
            return "script loops without ending the frame";
        case SimDmaFault::TooLong:
            return "no end marker within the frame's instruction budget";
        default:
            return "none";
    }
}

// Control word with the channel's state bits: started and waiting, writing, or stopped.
void SetStateBits(SimBoard& board, uint32_t n, SimDmaPhase phase) {
    uint32_t& control = board.Reg(SimWindow::App, ControlRegister(n));
    control &= ~kStateBits;
    if (phase == SimDmaPhase::Waiting) control |= kStateBits;
    if (phase == SimDmaPhase::Writing) control |= StateActive.Mask();
}

// Frames a process that has ended was writing are never ended by it: a stop would wait
// for them for ever (the host's halt time-out, each time).
void ForgetDeadWriter(SimBoard& board, uint32_t n) {
    SimDmaChannelState& ch = SimDmaStateOf(board).channels[n];
    if (ch.writing == 0 || ch.writerPid <= 0) return;
    if (kill(ch.writerPid, 0) == 0 || errno != ESRCH) return;
    board.Trace("DMA channel %u: process %d ended while writing a frame", n,
                static_cast<int>(ch.writerPid));
    ch.writing = 0;
    ch.writerPid = 0;
}

void Start(SimBoard& board, uint32_t n) {
    ForgetDeadWriter(board, n);
    SimDmaChannelState& ch = SimDmaStateOf(board).channels[n];
    ch.phase = static_cast<uint32_t>(SimDmaPhase::Waiting);
    ch.firstFrame = SimDmaStateOf(board).framesBegun;
    ch.position = board.Reg(SimWindow::App, CounterOffset(n, kScriptAddressAWord)) & ~3u;
    ch.fault = static_cast<uint32_t>(SimDmaFault::None);
    ++ch.started;
    SetStateBits(board, n, SimDmaPhase::Waiting);
    SimDmaStateOf(board).driverPid = static_cast<int32_t>(getpid());
    board.Trace("DMA channel %u started at script 0x%08X", n, ch.position);
}

void Stop(SimBoard& board, uint32_t n) {
    ForgetDeadWriter(board, n);
    SimDmaChannelState& ch = SimDmaStateOf(board).channels[n];
    ch.phase = static_cast<uint32_t>(SimDmaPhase::Stopped);
    // A frame still being written keeps the channel busy until it has left its script.
    SetStateBits(board, n, ch.writing > 0 ? SimDmaPhase::Writing : SimDmaPhase::Stopped);
}

// Stops a channel on its own, as the end of an acquisition or a fault does.
void StopByEngine(SimBoard& board, uint32_t n) {
    board.Reg(SimWindow::App, kStatus) &= ~RunBitOf(n);
    Stop(board, n);
}

// ---- the script interpreter -----------------------------------------------------------

struct RunResult {
    bool stopped = false;  // the channel was stopped while it wrote the frame
    SimDmaFault fault = SimDmaFault::None;
    uint32_t faultAddress = 0;
    bool haveNext = false;
    bool linkFirst = false;
    uint32_t next = 0;
    uint64_t bytes = 0;
};

class ScriptReader {
public:
    ScriptReader(PageMap& map, uint64_t pageSize) : map_(map), pageSize_(pageSize) {}

    bool Word(uint32_t address, uint32_t* word) {
        if (address - base_ >= count_ * 4 || count_ == 0) {
            if (!Fetch(address)) return false;
        }
        *word = words_[(address - base_) / 4];
        return true;
    }

private:
    bool Fetch(uint32_t address) {
        const uint64_t left = (pageSize_ - address % pageSize_) / 4;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kFetchWords));
        count_ = 0;
        if (n == 0 || map_.Read(address, words_, n * 4) != PageMapStatus::Ok) return false;
        base_ = address;
        count_ = n;
        return true;
    }

    PageMap& map_;
    uint64_t pageSize_;
    uint32_t words_[kFetchWords];
    uint32_t base_ = 0;
    uint32_t count_ = 0;
};

// The channel's part of the frame, consumed in order.
class Stream {
public:
    Stream(SimFrameView& view, uint32_t part, uint32_t parts) : view_(view) {
        const uint32_t width = view.Width();
        const uint32_t pixels = parts > 1 ? width / parts : width;
        start_ = (parts > 1 ? part * pixels : 0) * view.PixelBytes();
        lineBytes_ = pixels * view.PixelBytes();
        lines_ = lineBytes_ ? view.Lines() : 0;
    }

    bool Done() const { return line_ >= lines_; }
    void Finish() { line_ = lines_; }

    // Up to `max` bytes from the current position.
    const uint8_t* Take(uint64_t max, uint32_t* taken) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(max, lineBytes_ - offset_));
        const uint8_t* p = view_.Line(line_) + start_ + offset_;
        offset_ += n;
        if (offset_ == lineBytes_) {
            ++line_;
            offset_ = 0;
        }
        *taken = n;
        return p;
    }

private:
    SimFrameView& view_;
    uint32_t start_ = 0;
    uint32_t lineBytes_ = 0;
    uint32_t lines_ = 0;
    uint32_t line_ = 0;
    uint32_t offset_ = 0;
};

// Transfers collected for one access to the page map: the lock and lookup of host memory
// cost more than the copy of a few camera lines.
class Batch {
public:
    Batch(PageMap& map, bool linesStay, PageMapCopy copy, const std::atomic<uint32_t>& stops,
          uint32_t stopsAtStart)
        : map_(map),
          linesStay_(linesStay),
          copy_(copy),
          stops_(stops),
          stopsAtStart_(stopsAtStart) {}

    // The channel was stopped since the frame started: nothing more is written.
    bool Stopped() const { return stops_.load(std::memory_order_acquire) != stopsAtStart_; }

    // Starts a write to `physical` for the transfer at script position `pos`.
    void Begin(uint32_t physical, uint32_t pos) {
        writes_[writeCount_] = PageMapWrite{physical, pieces_ + pieceCount_, 0};
        positions_[writeCount_] = pos;
        bytes_[writeCount_] = 0;
        open_ = true;
    }
    bool HasRoom() const { return pieceCount_ < kPieces; }
    void Add(const uint8_t* data, uint32_t length) {
        bytes_[writeCount_] += length;
        // Lines that follow each other in the camera's memory are one copy.
        PageMapWrite& w = writes_[writeCount_];
        if (w.count > 0) {
            PageMapPiece& last = pieces_[pieceCount_ - 1];
            if (static_cast<const uint8_t*>(last.data) + last.length == data) {
                last.length += length;
                return;
            }
        }
        pieces_[pieceCount_++] = PageMapPiece{data, length};
        ++w.count;
    }
    // Ends the write begun last; gives the physical address after it.
    uint32_t End() {
        const PageMapWrite& w = writes_[writeCount_];
        const uint32_t next = static_cast<uint32_t>(w.physical) + bytes_[writeCount_];
        if (open_ && w.count > 0) ++writeCount_;
        open_ = false;
        return next;
    }
    // Whether the writes should go now: the batch is full, or the camera lines of the
    // frame do not stay until the batch is written.
    bool Due() const {
        return !linesStay_ || writeCount_ == kWrites || pieceCount_ + kPiecesPerWrite > kPieces;
    }
    // Makes the writes; on a failure gives false and the script position of the
    // transfer whose write failed. Bytes written are added to `*bytes`.
    bool Flush(uint64_t* bytes, uint32_t* failedPos) {
        if (Stopped()) {
            writeCount_ = 0;
            pieceCount_ = 0;
            return true;
        }
        size_t failed = writeCount_;
        const bool ok = writeCount_ == 0 ||
                        map_.WriteBatch(writes_, writeCount_, &failed, copy_) == PageMapStatus::Ok;
        for (size_t w = 0; w < failed && w < writeCount_; ++w) *bytes += bytes_[w];
        if (!ok) *failedPos = positions_[failed];
        writeCount_ = 0;
        pieceCount_ = 0;
        return ok;
    }

private:
    static constexpr size_t kWrites = 64;
    static constexpr size_t kPieces = 256;
    static constexpr size_t kPiecesPerWrite = 16;

    PageMap& map_;
    bool linesStay_;
    PageMapCopy copy_;
    const std::atomic<uint32_t>& stops_;
    uint32_t stopsAtStart_;
    bool open_ = false;
    PageMapWrite writes_[kWrites];
    uint32_t positions_[kWrites];
    uint32_t bytes_[kWrites];
    size_t writeCount_ = 0;
    PageMapPiece pieces_[kPieces];
    size_t pieceCount_ = 0;
};

RunResult RunScript(uint32_t position, Stream& stream, bool linesStay, PageMapCopy copy,
                    const std::atomic<uint32_t>& stops, uint32_t stopsAtStart) {
    SimMemory& memory = SimMemory::Instance();
    const uint64_t pageSize = memory.PageSize();
    ScriptReader reader(memory, pageSize);
    Batch batch(memory, linesStay, copy, stops, stopsAtStart);
    RunResult r;
    // What the script wrote before a fault is written before the channel stops; a write
    // of the batch that fails is the fault.
    auto fail = [&](SimDmaFault f, uint32_t at) {
        uint32_t failedPos = 0;
        if (!batch.Flush(&r.bytes, &failedPos)) {
            f = SimDmaFault::TargetUnmapped;
            at = failedPos;
        }
        r.fault = f;
        r.faultAddress = at;
        return r;
    };
    std::vector<uint32_t> visited;  // pages reached by next-page words in this frame
    uint32_t pos = position;
    for (uint64_t budget = kInstructionBudget; budget > 0; --budget) {
        if (batch.Stopped()) {
            r.stopped = true;
            return r;
        }
        uint32_t word = 0;
        if (!reader.Word(pos, &word)) return fail(SimDmaFault::ScriptUnmapped, pos);
        if (word == script_words::kEndMarker) {
            uint32_t failedPos = 0;
            if (!batch.Flush(&r.bytes, &failedPos))
                return fail(SimDmaFault::TargetUnmapped, failedPos);
            return r;
        }
        const uint32_t address = script_words::AddressOf(word);
        switch (script_words::TypeOf(word)) {
            case script_words::kTransfer: {
                uint32_t countWord = 0;
                if (!reader.Word(pos + 4, &countWord))
                    return fail(SimDmaFault::ScriptUnmapped, pos + 4);
                const uint32_t count = countWord & script_words::kCountMask;
                if (address % pageSize + count > pageSize)
                    return fail(SimDmaFault::CrossesPage, pos);
                uint64_t rest = count;
                batch.Begin(address, pos);
                while (rest > 0 && !stream.Done()) {
                    if (!batch.HasRoom()) {
                        const uint32_t next = batch.End();
                        uint32_t failedPos = 0;
                        if (!batch.Flush(&r.bytes, &failedPos))
                            return fail(SimDmaFault::TargetUnmapped, failedPos);
                        batch.Begin(next, pos);
                    }
                    uint32_t taken = 0;
                    const uint8_t* bytes = stream.Take(rest, &taken);
                    batch.Add(bytes, taken);
                    rest -= taken;
                    if (!linesStay && rest > 0) {
                        // The next line replaces this one: write what there is first.
                        const uint32_t next = batch.End();
                        uint32_t failedPos = 0;
                        if (!batch.Flush(&r.bytes, &failedPos))
                            return fail(SimDmaFault::TargetUnmapped, failedPos);
                        batch.Begin(next, pos);
                    }
                }
                batch.End();
                if (batch.Due()) {
                    uint32_t failedPos = 0;
                    if (!batch.Flush(&r.bytes, &failedPos))
                        return fail(SimDmaFault::TargetUnmapped, failedPos);
                }
                // The last piece of the frame: what the camera sends beyond it is dropped.
                if (countWord & script_words::kEndFlag) stream.Finish();
                pos += 8;
                break;
            }
            case script_words::kNextPage: {
                const uint32_t page = address / static_cast<uint32_t>(pageSize);
                if (std::find(visited.begin(), visited.end(), page) != visited.end())
                    return fail(SimDmaFault::Loop, pos);
                visited.push_back(page);
                pos = address;
                break;
            }
            case script_words::kLinkNext:
            case script_words::kLinkFirst:
                r.haveNext = true;
                r.linkFirst = script_words::TypeOf(word) == script_words::kLinkFirst;
                r.next = address;
                pos += 4;
                break;
        }
    }
    return fail(SimDmaFault::TooLong, pos);
}
}  // namespace

// ---- block ----------------------------------------------------------------------------

SimDmaBlock::SimDmaBlock() {
    rules_[0] = RegRule{kStatus, "DmaStatus", 0, 0, 0, 0, 0xFF000000};
    for (uint32_t n = 0; n < kChannelCount; ++n) {
        RegRule* s = &rules_[1 + n * kPerChannel];
        s[0] = RegRule{ControlRegister(n), kControlNames[n], 0, kStateBits, EventFlags.Mask(), 0,
                       kControlReserved};
        s[1] = RegRule{CounterOffset(n, kScriptAddressAWord), kAddressANames[n], 0, 0, 0, 0, 3};
        s[2] = RegRule{CounterOffset(n, kScriptAddressBWord), kAddressBNames[n], 0, 0, 0, 0, 3};
        s[3] = RegRule{CounterOffset(n, kScriptPositionWord), kPositionNames[n], 0, 0xFFFFFFFF};
        s[4] = RegRule{CounterOffset(n, kFaultAddressWord), kFaultNames[n], 0, 0xFFFFFFFF};
        s[5] = RegRule{CounterOffset(n, kFrameCounterWord), kCounterNames[n]};
        s[6] = RegRule{ChannelEventRegister(n), kEventNames[n], 0, 0xFFFFFFFF};
    }
}

SimDmaState& SimDmaStateOf(SimBoard& board) { return board.State().dma.As<SimDmaState>(); }

void SimDmaBlock::Reset(SimBoard& board) {
    std::memset(&SimDmaStateOf(board), 0, sizeof(SimDmaState));
    board.State().dma.version = SimDmaState::kVersion;
}

uint32_t SimDmaBlock::Read(SimBoard& board, uint32_t offset, uint32_t stored) {
    for (uint32_t n = 0; n < kChannelCount; ++n) {
        const SimDmaChannelState& ch = SimDmaStateOf(board).channels[n];
        if (offset == CounterOffset(n, kScriptPositionWord)) return ch.position;
        if (offset == CounterOffset(n, kFaultAddressWord)) return ch.faultAddress;
        if (offset == ChannelEventRegister(n)) {
            // The interrupt code reads a channel's enabled events here, which takes them:
            // each is reported once.
            uint32_t& control = board.Reg(SimWindow::App, ControlRegister(n));
            const uint32_t pending =
                EventFlags.Put(0, EventFlags.Get(control) & EventEnables.Get(control));
            control &= ~pending;
            SimDmaUpdateIrq(board);
            return pending | (control & EventEnables.Mask());
        }
    }
    return stored;
}

void SimDmaBlock::AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t written) {
    (void)written;
    if (offset == kStatus) {
        const uint32_t now = board.Reg(SimWindow::App, kStatus);
        bool started = false;
        for (uint32_t n = 0; n < kChannelCount; ++n) {
            const uint32_t bit = RunBitOf(n);
            if (!(before & bit) && (now & bit)) {
                Start(board, n);
                started = true;
            } else if ((before & bit) && !(now & bit)) {
                stops_[n].fetch_add(1, std::memory_order_release);
                Stop(board, n);
            }
        }
        if (started) SimCameraWake(board);
        return;
    }
    for (uint32_t n = 0; n < kChannelCount; ++n) {
        if (offset == ControlRegister(n)) {
            SimDmaUpdateIrq(board);
            return;
        }
    }
}

uint32_t SimDmaGlobalIrqStatus(SimBoard& board) {
    uint32_t status = 0;
    for (uint32_t n = 0; n < kChannelCount; ++n) {
        const uint32_t control = board.Reg(SimWindow::App, ControlRegister(n));
        if (EventFlags.Get(control) & EventEnables.Get(control)) status |= 1u << n;
    }
    return status;
}

void SimDmaUpdateIrq(SimBoard& board) {
    SimDmaState& s = SimDmaStateOf(board);
    const uint32_t status = SimDmaGlobalIrqStatus(board);
    const uint32_t raised = status & ~s.irqStatus;
    s.irqStatus = status;
    // The interrupt line is gated by the enables; the driver signals every registration
    // of the board on an interrupt.
    if (raised) board.SignalEvents(~0ull);
}

void SimDmaRaiseEvent(SimBoard& board, uint32_t channel, uint32_t event) {
    if (channel >= kChannelCount || event < kEventFirst || event > EventFlags.high) return;
    uint32_t& control = board.Reg(SimWindow::App, ControlRegister(channel));
    control |= EventBit(event);
    const bool enabled = (EventEnables.Get(control) >> (event - kEventFirst)) & 1;
    SimDmaState& s = SimDmaStateOf(board);
    s.irqStatus = SimDmaGlobalIrqStatus(board);
    // Every enabled event interrupts, also one whose flag is still set from before.
    if (enabled) board.SignalEvents(~0ull);
}

bool SimDmaAnyRunning(SimBoard& board) {
    for (const SimDmaChannelState& ch : SimDmaStateOf(board).channels)
        if (ch.phase != static_cast<uint32_t>(SimDmaPhase::Stopped)) return true;
    return false;
}

uint64_t SimDmaBeginFrame(SimBoard& board) { return SimDmaStateOf(board).framesBegun++; }

int SimDmaBlock::DeliverFrame(SimBoard& board, SimFrameView& frame, uint64_t begun) {
    struct Job {
        uint32_t channel;
        uint32_t position;
        uint32_t started;
        uint32_t stops;
        RunResult result;
    };
    Job jobs[kChannelCount];
    uint32_t jobCount = 0;
    uint32_t parts = 0;
    {
        SimStateLock lock(board.Machine());
        SimDmaState& s = SimDmaStateOf(board);
        ++s.framesOffered;
        const uint32_t status = board.Reg(SimWindow::App, kStatus);
        while (parts < kChannelCount && (status & RunBitOf(parts))) ++parts;
        for (uint32_t n = 0; n < kChannelCount; ++n) {
            SimDmaChannelState& ch = s.channels[n];
            if (!(status & RunBitOf(n))) continue;
            if (ch.phase == static_cast<uint32_t>(SimDmaPhase::Writing)) {
                ++ch.overruns;
                board.Trace("DMA channel %u: overrun, frame dropped", n);
                SimDmaRaiseEvent(board, n, kEventOverrun);
                continue;
            }
            if (ch.phase != static_cast<uint32_t>(SimDmaPhase::Waiting)) continue;
            if (begun != kAnyFrame && begun < ch.firstFrame) continue;
            ch.phase = static_cast<uint32_t>(SimDmaPhase::Writing);
            ++ch.writing;
            ch.writerPid = static_cast<int32_t>(getpid());
            SetStateBits(board, n, SimDmaPhase::Writing);
            SimDmaRaiseEvent(board, n, kEventFrameStart);
            jobs[jobCount++] = Job{n, ch.position, ch.started,
                                   stops_[n].load(std::memory_order_acquire), RunResult()};
        }
    }
    if (jobCount == 0) return 0;

    // A bus master writes around the processor's caches; frames that could stay in them
    // are written through them, as a host that reads each frame soon gains from that.
    const uint64_t frameBytes = uint64_t{frame.Lines()} * frame.Width() * frame.PixelBytes();
    const PageMapCopy copy =
        frameBytes >= kStreamingFrameBytes ? PageMapCopy::Streaming : PageMapCopy::Cached;
    for (uint32_t j = 0; j < jobCount; ++j) {
        Job& job = jobs[j];
        // With n channels from channel 0 on, channel k takes the k-th of n parts of every
        // line; any other channel takes whole lines.
        const bool split = job.channel < parts && parts > 1;
        Stream stream(frame, split ? job.channel : 0, split ? parts : 1);
        job.result = RunScript(job.position, stream, frame.LinesStay(), copy, stops_[job.channel],
                               job.stops);
    }

    int written = 0;
    SimStateLock lock(board.Machine());
    SimDmaState& s = SimDmaStateOf(board);
    for (uint32_t j = 0; j < jobCount; ++j) {
        const Job& job = jobs[j];
        const uint32_t n = job.channel;
        SimDmaChannelState& ch = s.channels[n];
        --ch.writing;
        // Stopped or restarted by the host meanwhile: the frame counts for nothing.
        if (ch.started != job.started || ch.phase != static_cast<uint32_t>(SimDmaPhase::Writing)) {
            if (ch.phase == static_cast<uint32_t>(SimDmaPhase::Stopped) && ch.writing == 0)
                SetStateBits(board, n, SimDmaPhase::Stopped);
            continue;
        }
        const RunResult& r = job.result;
        ch.bytes += r.bytes;
        if (r.fault != SimDmaFault::None) {
            ch.fault = static_cast<uint32_t>(r.fault);
            ch.faultAddress = r.faultAddress;
            board.Trace("DMA channel %u stopped at 0x%08X: %s", n, r.faultAddress,
                        FaultText(r.fault));
            StopByEngine(board, n);
            SimDmaRaiseEvent(board, n, kEventScriptError);
            continue;
        }
        ++written;
        ++ch.frames;
        ch.lastFrameBytes = r.bytes;
        ++board.Reg(SimWindow::App, CounterOffset(n, kFrameCounterWord));
        SimDmaRaiseEvent(board, n, kEventFrameEnd);
        const bool continuous = (board.Reg(SimWindow::App, kStatus) & ModeBitOf(n)) != 0;
        if (!r.haveNext || (r.linkFirst && !continuous)) {
            // A single acquisition ends with the last frame of its buffer; a script
            // without links ends after its frame.
            StopByEngine(board, n);
            SimDmaRaiseEvent(board, n, kEventAcqEnd);
            continue;
        }
        ch.position = r.next;
        ch.phase = static_cast<uint32_t>(SimDmaPhase::Waiting);
        SetStateBits(board, n, SimDmaPhase::Waiting);
    }
    return written;
}

SimDmaChannelState SimDmaChannelSnapshot(SimBoard& board, uint32_t channel) {
    SimStateLock lock(board.Machine());
    return SimDmaStateOf(board).channels[channel % kChannelCount];
}

namespace {
std::unique_ptr<RegBlock> MakeDma(SimBoard&) { return std::make_unique<SimDmaBlock>(); }
const SimBlockRegistrar kRegistrar{"dma", 70, SimDmaState::kVersion,
                                   static_cast<uint32_t>(sizeof(SimDmaState)), &MakeDma};
}  // namespace
