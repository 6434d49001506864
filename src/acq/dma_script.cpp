/*
 * Turns each channel's buffer, memory format and camera geometry into a looped chain of DMA
 * instructions in locked script memory. BuildScripts assigns groups and script sets and checks all
 * formats. Then, per channel, it runs BuildChannelScript twice on one generator, with Rewind in
 * between. Both runs go through Emit and move the same cursor, so a label measured in the first
 * run must stand at the same position in the second, when its physical address is already used in
 * links. The addresses of the frame labels end up in the buffer's frame entries, which
 * BuildFrameList later uses to relink finished scripts in place.
 */
#include "acq/dma_script.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "acq/xilinx_dma_channel.h"
#include "base/grabber_err.h"
#include "camera/camera_record.h"
#include "driver/drv_functions.h"
#include "hw/dma_script_words.h"

namespace {
[[noreturn]] void Raise(int code, int line) { RaiseGrabberErr(code, "dma_scr", line); }

constexpr int kEndMarkersPerFrame = 6;
// Starting capacity only: each frame defines one label, and a buffer with more frames makes the
// list grow.
constexpr size_t kChannelLabels = 256;
constexpr char kFrameLabel[] = "FieldStart";

uint64_t SystemPageSize() {
    const int p = DrvGetSystemPageSize();
    // The page size is a divisor in Pieces and the limit in Emit, so zero or a negative value must
    // stop here.
    if (p <= 0) Raise(-10, __LINE__);
    return static_cast<uint64_t>(p);
}

// "name" followed by the number; false when it is 32 characters or more.
bool LabelName(const char* name, long number, char (&out)[LabelEntry::kNameSize]) {
    char text[128];
    const int n = std::snprintf(text, sizeof text, "%s%ld", name ? name : "", number);
    // snprintf returns the length the full text would need, so cut text is caught too. 31
    // characters pass, as the terminator takes the 32nd byte: "FieldStart12" has n = 12 and 13
    // bytes are copied.
    if (n < 0 || static_cast<size_t>(n) >= LabelEntry::kNameSize) return false;
    std::memcpy(out, text, static_cast<size_t>(n) + 1);
    return true;
}
}  // namespace

// ---- LABELLIST ------------------------------------------------------------------------

LABELLIST::LABELLIST(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    entries_.reset(new (std::nothrow) LabelEntry[capacity_]);
    if (!entries_) Raise(-10, __LINE__);
}

long LABELLIST::Find(const char* name) const {
    for (size_t i = 0; i < count_; ++i)
        if (std::strcmp(entries_[i].name, name) == 0) return static_cast<long>(i);
    return -1;
}

// Does not look for duplicates; DefineLabel does that first. Growing moves the entries to a new
// array, so a returned reference holds only until the next Add. The constructor's minimum capacity
// of 1 is what makes doubling work.
LabelEntry& LABELLIST::Add(const char* name, uint64_t page, uint64_t offset) {
    if (count_ == capacity_) {
        std::unique_ptr<LabelEntry[]> grown(new (std::nothrow) LabelEntry[capacity_ * 2]);
        if (!grown) Raise(-10, __LINE__);
        std::copy(entries_.get(), entries_.get() + count_, grown.get());
        entries_ = std::move(grown);
        capacity_ *= 2;
    }
    LabelEntry& e = entries_[count_++];
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.page = page;
    e.offset = offset;
    e.address = 0;
    return e;
}

// ---- ScriptInfo -----------------------------------------------------------------------

ScriptInfo::ScriptInfo(size_t labelCapacity) : labels_(labelCapacity) {}

ScriptInfo::~ScriptInfo() = default;

void ScriptInfo::EnsureScriptMemory(ScriptHolder& holder, uint64_t size) {
    // A block that is large enough stays, so rebuilding a script of the same or smaller size
    // reuses the same memory and overwrites it.
    if (holder && holder->GetAllocatedLength() >= size) return;
    // The old script is released before the larger block is made, as the driver's
    // common-buffer memory is scarce.
    holder.reset();
    // When the allocation fails the old block is already gone and the holder stays empty.
    try {
        holder = std::make_unique<LockedMemBuf>(size);
    } catch (const std::bad_alloc&) {
        Raise(-10, __LINE__);
    }
}

// ---- XlxScr ---------------------------------------------------------------------------

XlxScr::XlxScr(ScriptHolder& scriptHolder, LockedBuf& firstFrame, const MemoryFormat& format,
               size_t labelCapacity)
    : ScriptInfo(labelCapacity), format_(format), firstFrame_(&firstFrame) {
    (void)scriptHolder;  // pass 1 writes nothing; Rewind takes the memory
    // Must be set before BindDestination, which copies the page size into the destination cursor.
    script_.pageSize = SystemPageSize();
    BindDestination(firstFrame);
}

XlxScr::~XlxScr() = default;

void XlxScr::BindDestination(LockedBuf& frameMemory) {
    destination_.memory = &frameMemory;
    destination_.pageCount = frameMemory.GetPageCount();
    destination_.pageSize = script_.pageSize;
    destination_.page = 0;
    destination_.offset = 0;
    destination_.base = frameMemory.GetFirstPageOffset();
}

// Gives the physical and the host address of the start of one script page. Script offsets count
// from the page start, so the block's first-page offset is taken off the host address. Raises when
// pass 2 needs a page the measured size did not provide.
void XlxScr::ScriptPage(uint64_t page, uint64_t* physical, uint8_t** host) const {
    const LockedBuf* m = script_.memory;
    if (!m || !m->GetPageTable() || page >= script_.pageCount) Raise(0, __LINE__);
    *physical = m->GetPageTable()->Entries()[page];
    *host = static_cast<uint8_t*>(m->GetUserAddress()) + page * script_.pageSize - script_.base;
}

uint8_t* XlxScr::WritePage() {
    // The page lookup is done once per script page, not per instruction. Rewind sets writePage_ to
    // a value no page has, so the first write of pass 2 always looks up its page in the new
    // memory.
    if (writePage_ != script_.page) {
        uint64_t physical = 0;
        ScriptPage(script_.page, &physical, &writeHost_);
        writePage_ = script_.page;
    }
    return writeHost_;
}

// Places one instruction without splitting it across pages. Room for a next-page link of
// AddressSize bytes is kept free at the end of each page. With 4096-byte pages and 4-byte
// addresses, an 8-byte instruction at offset 4084 just fits (4084 + 8 + 4 = 4096); at 4088 the
// link goes there instead and the instruction starts the next page.
void XlxScr::Emit(const uint32_t* words, uint32_t count) {
    const uint64_t n = uint64_t{count} * 4;
    const uint32_t a = AddressSize();
    if (script_.offset + n + a > script_.pageSize) {
        if (pass_ == kWriting) {
            uint64_t next = 0;
            uint8_t* unused = nullptr;
            ScriptPage(script_.page + 1, &next, &unused);
            const uint32_t link[2] = {script_words::NextPage(next), script_words::High(next)};
            // Copies 4 or 8 bytes, so the high word is written only in the wide form.
            std::memcpy(WritePage() + script_.offset, link, a);
        }
        // The cursor moves in both passes, whether or not words are written; this keeps measured
        // and written positions equal.
        ++script_.page;
        script_.offset = 0;
    }
    if (pass_ == kWriting) {
        // Instructions are two or four words: stores of their own, not a library copy.
        auto* out = reinterpret_cast<uint32_t*>(WritePage() + script_.offset);
        for (uint32_t i = 0; i < count; ++i) out[i] = words[i];
    }
    script_.offset += n;
    ++count_;
}

void XlxScr::EmitAddressed(uint32_t word, uint64_t address) {
    // Both words are prepared, but Emit gets a count of 1 in the narrow form and drops the high
    // half.
    const uint32_t words[2] = {word, script_words::High(address)};
    Emit(words, AddressSize() / 4);
}

// Cuts a byte range of the bound frame into transfers that each stay within one page and within
// kMaxTransfer. With 4096-byte pages, a base of 256, offset 3800 and 300 bytes, the range starts
// at 4056, so 40 bytes finish page 0 and 260 go to the start of page 1, if kMaxTransfer allows
// pieces of that size.
void XlxScr::Pieces(uint64_t offset, uint64_t bytes, bool end) {
    const LockedBuf* m = destination_.memory;
    // The first comparison catches a sum that wraps around 64 bits, which would otherwise pass the
    // length check.
    if (offset + bytes < offset || offset + bytes > m->GetAllocatedLength()) Raise(-12, __LINE__);
    // An empty range emits nothing, so TransferEnd with 0 bytes sets no end flag either.
    if (bytes == 0) return;
    const bool wide = AddressSize() == 8;
    const uint64_t page = destination_.pageSize;
    const uint64_t* table = m->GetPageTable()->Entries();
    uint64_t at = destination_.base + offset;
    uint64_t rest = bytes;
    while (rest > 0) {
        const uint64_t index = at / page;
        // The page table holds page starts, so the frame's first-page offset is already part of
        // `at` and `within` is added to the entry.
        const uint64_t within = at % page;
        if (index >= destination_.pageCount) Raise(-12, __LINE__);
        const uint64_t piece =
            std::min<uint64_t>({rest, page - within, script_words::kMaxTransfer});
        const uint64_t physical = table[index] + within;
        rest -= piece;
        // Only the final piece may carry the end flag; a range cut into three pieces has it on the
        // third.
        const bool last = end && rest == 0;
        const uint32_t count = script_words::TransferCount(static_cast<uint32_t>(piece), last);
        destination_.page = index;
        destination_.offset = within;
        if (wide) {
            const uint32_t words[4] = {script_words::TransferAddress(physical),
                                       script_words::High(physical), count,
                                       script_words::kHighFlags};
            Emit(words, 4);
        } else {
            const uint32_t words[2] = {script_words::TransferAddress(physical), count};
            Emit(words, 2);
        }
        at += piece;
    }
}

void XlxScr::Transfer(uint64_t offset, uint64_t bytes) { Pieces(offset, bytes, false); }

void XlxScr::TransferEnd(uint64_t offset, uint64_t bytes) { Pieces(offset, bytes, true); }

void XlxScr::DefineLabel(const char* name, long number) {
    char label[LabelEntry::kNameSize];
    if (!LabelName(name, number, label)) Raise(0, __LINE__);
    // This is the cursor before the next instruction is placed. If that instruction does not fit,
    // the label's address holds a next-page link instead, which BuildFrameList has to follow.
    const uint64_t page = script_.page;
    const uint64_t offset = script_.offset;
    const long index = labels_.Find(label);
    if (pass_ == kMeasuring) {
        if (index >= 0) Raise(0, __LINE__);
        labels_.Add(label, page, offset);
        return;
    }
    // Links were resolved from the pass 1 positions, so a label that moved would leave them
    // pointing into the wrong instructions.
    if (index < 0 || labels_.At(static_cast<size_t>(index)).page != page ||
        labels_.At(static_cast<size_t>(index)).offset != offset)
        Raise(0, __LINE__);
}

// Pass 1 needs no label lookup, which allows links to labels defined later: the instruction has
// the same size whatever its address. In pass 2 a missing label emits nothing, so callers that
// ignore the -1 get a shorter script, and the next DefineLabel raises because its position
// changed.
int XlxScr::LinkLabel(const char* name, long number, bool first) {
    uint64_t address = 0;
    if (pass_ == kWriting) {
        char label[LabelEntry::kNameSize];
        const long index = LabelName(name, number, label) ? labels_.Find(label) : -1;
        if (index < 0) return -1;
        address = labels_.At(static_cast<size_t>(index)).address;
    }
    EmitAddressed(first ? script_words::LinkFirst(address) : script_words::LinkNext(address),
                  address);
    return 0;
}

int XlxScr::LinkToLabel(const char* name, long number) { return LinkLabel(name, number, false); }

int XlxScr::LinkFirstToLabel(const char* name, long number) {
    return LinkLabel(name, number, true);
}

void XlxScr::LinkToAddress(uint64_t address) {
    EmitAddressed(script_words::LinkNext(address), address);
}

void XlxScr::LinkFirstToAddress(uint64_t address) {
    EmitAddressed(script_words::LinkFirst(address), address);
}

void XlxScr::EndMarker() {
    const uint32_t words[2] = {script_words::kEndMarker, script_words::kHighFlags};
    Emit(words, AddressSize() / 4);
}

void XlxScr::Rewind(ScriptHolder& scriptHolder) {
    // Read before the cursor is reset below, as it is computed from it: page 2 and offset 120 with
    // 4096-byte pages give 8312 bytes. Unused page ends count as well.
    const uint64_t size = Size();
    EnsureScriptMemory(scriptHolder, size == 0 ? 1 : size);
    LockedMemBuf* m = scriptHolder.get();
    script_.memory = m;
    script_.pageCount = m->GetPageCount();
    script_.base = m->GetFirstPageOffset();
    const uint64_t* table = m->GetPageTable()->Entries();
    for (size_t i = 0; i < labels_.Count(); ++i) {
        LabelEntry& e = labels_.At(i);
        if (e.page >= script_.pageCount) Raise(0, __LINE__);
        // Possible only now, since physical addresses exist once the script memory is allocated.
        // Every label is resolved before pass 2 starts, so forward links find their address.
        e.address = table[e.page] + e.offset;
    }
    pass_ = kWriting;
    writePage_ = ~uint64_t{0};
    count_ = 0;
    script_.page = 0;
    script_.offset = 0;
    // Pass 1 left the destination on the last frame it bound.
    BindDestination(*firstFrame_);
}

uint64_t XlxScr::LabelAddress(const char* name, long number) const {
    char label[LabelEntry::kNameSize];
    if (pass_ != kWriting || !LabelName(name, number, label)) return FrameBuffer::kNoEntry;
    const long index = labels_.Find(label);
    return index < 0 ? FrameBuffer::kNoEntry : labels_.At(static_cast<size_t>(index)).address;
}

// ---- channel scripts ------------------------------------------------------------------

void BuildChannelScript(XlxScr& script, FrameBuffer& buffer, int xDiv, int lineMultipl) {
    // Runs once per pass and must emit the same sequence both times, so everything it depends on,
    // the start offset included, has to stay unchanged between the runs.
    if (xDiv < 1 || lineMultipl < 1) Raise(-24, __LINE__);
    const MemoryFormat& f = script.Format();
    if (f.FrameCount < 0 || static_cast<uint64_t>(f.FrameCount) > buffer.FramesAllocated())
        Raise(-37, __LINE__);
    const uint64_t bytesPerPixel = f.MemPixelSize > 0 ? static_cast<uint64_t>(f.MemPixelSize) : 0;
    const uint64_t width = f.SizeX > 0 ? static_cast<uint64_t>(f.SizeX) : 0;
    const uint64_t pitch = static_cast<uint64_t>(std::max(f.LinePitch(), 0));
    // MemPixelSize counts bits, hence the division by 8. For a width and pitch of 1024, 16 bits,
    // xDiv 2 and lineMultipl 2, a line transfers b = 1024 bytes and the next one starts p = 4096
    // bytes further on.
    const uint64_t b = (width * bytesPerPixel / 8) / static_cast<uint64_t>(xDiv);
    const uint64_t p = (pitch * bytesPerPixel / 8) * static_cast<uint64_t>(lineMultipl);
    // Rounds down: 1025 lines with lineMultipl 2 give 512 transfers of a line.
    const int64_t n = f.SizeY / lineMultipl;
    const uint64_t s = script.StartOffset();
    for (int32_t frame = 0; frame < f.FrameCount; ++frame) {
        script.DefineLabel(kFrameLabel, frame);
        // The link is the first instruction of a frame's part, ahead of its transfers;
        // BuildFrameList relies on finding it at the label. A single frame links to itself.
        if (frame + 1 < f.FrameCount) {
            script.LinkToLabel(kFrameLabel, frame + 1);
        } else {
            script.LinkFirstToLabel(kFrameLabel, 0);
        }
        script.BindDestination(buffer.FrameMemory(static_cast<uint64_t>(frame)));
        // With fewer lines than lineMultipl the frame has no transfers but keeps its label, link
        // and end markers.
        if (n >= 1) {
            const uint64_t last = s + static_cast<uint64_t>(n - 1) * p;
            // Lines with gaps between them need a transfer each. Without gaps all lines but the
            // last form one range: n = 4 and b = p = 1024 give 3072 bytes, then 1024 through
            // TransferEnd. The last line stays separate in both cases so that it carries the end
            // flag.
            if (p != b) {
                for (int64_t i = 0; i + 1 < n; ++i)
                    script.Transfer(s + static_cast<uint64_t>(i) * p, b);
            } else {
                script.Transfer(s, static_cast<uint64_t>(n - 1) * b);
            }
            script.TransferEnd(last, b);
        }
        for (int i = 0; i < kEndMarkersPerFrame; ++i) script.EndMarker();
    }
}

void BuildScripts(const ScriptPlan& plan, ChannelScript* result) {
    constexpr int kChannels = ScriptPlan::kChannels;
    if (!plan.camera) Raise(0, __LINE__);
    const CameraRecord& camera = *plan.camera;
    ChannelScript local[kChannels];
    ChannelScript* out = result ? result : local;
    for (int k = 0; k < kChannels; ++k) out[k] = ChannelScript();

    // Starting at -1 makes the first channel of a group use script set 0, the next one set 1, in
    // channel order.
    int counters[kChannels] = {-1, -1, -1, -1};
    const FrameBuffer* groupBuffer[kChannels] = {};
    double fraction[kChannels] = {};
    for (int k = 0; k < kChannels; ++k) {
        if (!plan.buffers[k]) continue;
        int group = -1;
        if (camera.ChannelGroup(k, &group, &fraction[k])) {
            // Checked before the group serves as an index into groupBuffer and counters.
            if (group < 0 || group >= kChannels) Raise(-97, __LINE__);
            // Channels of one group fill one buffer, each from its own start offset.
            if (!groupBuffer[group]) groupBuffer[group] = plan.buffers[k];
            if (groupBuffer[group] != plan.buffers[k]) Raise(-97, __LINE__);
            out[k].group = group;
            out[k].set = ++counters[group];
        } else {
            out[k].set = 0;
        }
    }

    // Every format against its buffer before a single script is touched: a window that
    // does not fit must not leave any channel with a script for it. Transfers start on
    // multiples of 4 bytes and carry multiples of 4 bytes; lines or a tap's start
    // offset between them would be written at rounded-down addresses with cut counts.
    uint64_t start[kChannels] = {};
    for (int k = 0; k < kChannels; ++k) {
        if (!plan.buffers[k]) continue;
        const MemoryFormat& f = plan.formats[k];
        CheckBufferFormat(*plan.buffers[k], f);
        const double pitch = static_cast<double>(std::max(f.LinePitch(), 0));
        // Rounds to the nearest pixel: a pitch of 1022 and a fraction of 0.25 give 255.5, so 256
        // pixels, which at 16 bits are 512 bytes.
        const int64_t startPixels = static_cast<int64_t>(std::trunc(pitch * fraction[k] + 0.5));
        start[k] = static_cast<uint64_t>(std::max<int64_t>(startPixels, 0)) *
                   static_cast<uint64_t>(std::max(f.MemPixelSize, 0) / 8);
        const uint64_t lineBytes = static_cast<uint64_t>(std::max(f.SizeX, 0)) *
                                   static_cast<uint64_t>(std::max(f.MemPixelSize, 0)) / 8 /
                                   static_cast<uint64_t>(std::max(camera.XDiv, 1));
        // For example, 1001 pixels of 8 bits with XDiv 1 make 1001 bytes a line, leave a remainder
        // of 1 and raise.
        if (start[k] % kLineAlignment != 0 || lineBytes % kLineAlignment != 0) Raise(-12, __LINE__);
    }

    for (int k = 0; k < kChannels; ++k) {
        FrameBuffer* buffer = plan.buffers[k];
        if (!buffer || out[k].set < 0 || out[k].set >= buffer->ScriptSets()) continue;
        const MemoryFormat& f = plan.formats[k];
        const int set = out[k].set;
        ScriptHolder& holder = buffer->ScriptSlot(set);
        std::unique_ptr<XlxScr> script;
        if (plan.wide) {
            script = std::make_unique<XlxScr64>(holder, buffer->FrameMemory(0), f, kChannelLabels);
        } else {
            script = std::make_unique<XlxScr>(holder, buffer->FrameMemory(0), f, kChannelLabels);
        }
        // Has to come before the first run, because both runs read it as the start of every line.
        script->SetStartOffset(start[k]);
        // Rewind may release or overwrite the set's old script. The set is marked valid again only
        // after the second run and the frame entries are done, so an error in between leaves it
        // invalid.
        buffer->SetScriptValid(set, false);
        BuildChannelScript(*script, *buffer, camera.XDiv, camera.LineMultipl);
        script->Rewind(holder);
        BuildChannelScript(*script, *buffer, camera.XDiv, camera.LineMultipl);
        // Covers all allocated frames, not just those in the format, so entries left from an
        // earlier script with more frames are cleared.
        for (uint64_t frame = 0; frame < buffer->FramesAllocated(); ++frame) {
            buffer->FrameEntry(set, frame) =
                frame < static_cast<uint64_t>(std::max(f.FrameCount, 0))
                    ? script->LabelAddress(kFrameLabel, static_cast<long>(frame))
                    : FrameBuffer::kNoEntry;
        }
        buffer->SetScriptValid(set, true);
        // Comes last, so the channel is given only a fully written script.
        if (plan.dma[k]) plan.dma[k]->SetScript(holder.get(), holder.get());
    }
}

// ---- frame lists ----------------------------------------------------------------------

namespace {
// Host address of a physical address inside the script memory, or null.
uint32_t* ScriptWordAt(const LockedMemBuf& m, uint64_t physical, uint64_t pageSize) {
    const PageTable* t = m.GetPageTable();
    if (!t) return nullptr;
    // Script pages need not be physically adjacent, so the page is searched in the table and its
    // index gives the host position.
    for (uint64_t i = 0; i < t->Count(); ++i) {
        const uint64_t start = t->Entries()[i];
        if (physical >= start && physical < start + pageSize) {
            const uint64_t at = i * pageSize + (physical - start) - m.GetFirstPageOffset();
            // Asks for 8 bytes in either form, so that a wide caller can also use the word after
            // the returned one.
            if (at + 8 > m.GetAllocatedLength()) return nullptr;
            return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(m.GetUserAddress()) + at);
        }
    }
    return nullptr;
}
}  // namespace

// Changes only the link at the start of each listed frame's part; transfers and end markers stay
// as BuildChannelScript wrote them.
int64_t BuildFrameList(FrameBuffer& buffer, int set, const int32_t* frames, int count, bool wide) {
    if (set < 0 || set >= buffer.ScriptSets() || !buffer.ScriptMemory(set)) return -1;
    const int64_t frameCount = buffer.Format().FrameCount;
    if (frameCount < 1 || count < 1) return -1;
    const uint64_t pageSize = SystemPageSize();
    std::vector<uint64_t> chain;
    for (int i = 0; i < count; ++i) {
        // Without a list the frames run 0, 1, 2 and so on, wrapping at the frame count. The
        // remainder keeps the sign in C++, so -1 with 8 frames stays -1 and becomes 7 on the next
        // line.
        int64_t frame = frames ? frames[i] % frameCount : i % frameCount;
        if (frame < 0) frame += frameCount;
        if (static_cast<uint64_t>(frame) >= buffer.FramesAllocated()) continue;
        const uint64_t entry = buffer.FrameEntry(set, static_cast<uint64_t>(frame));
        if (entry != FrameBuffer::kNoEntry) chain.push_back(entry);
    }
    if (chain.empty()) return -1;
    const LockedMemBuf& m = *buffer.ScriptMemory(set);
    for (size_t i = 0; i < chain.size(); ++i) {
        uint32_t* word = ScriptWordAt(m, chain[i], pageSize);
        // A frame's part may begin with the move to the next script page when its link
        // did not fit the page the label stands on.
        if (word && script_words::TypeOf(word[0]) == script_words::kNextPage) {
            // The narrow form has no high word; the word after the link is not part of the address
            // there.
            const uint64_t high = wide ? uint64_t{word[1]} << 32 : 0;
            word = ScriptWordAt(m, high | script_words::AddressOf(word[0]), pageSize);
        }
        if (!word) return -1;
        const bool last = i + 1 == chain.size();
        const uint64_t target = last ? chain.front() : chain[i + 1];
        // The closing link is of the LinkFirst kind, as for the last frame in BuildChannelScript.
        // A list of one frame links to itself this way.
        word[0] = last ? script_words::LinkFirst(target) : script_words::LinkNext(target);
        if (wide) word[1] = script_words::High(target);
    }
    return static_cast<int64_t>(chain.front());
}
