// The DMA script generator: the words it writes, page breaks, labels, the channel scripts
// of a camera's pitch table and frame lists.
#include "acq/dma_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acq/frame_manager.h"
#include "acq_fixture.h"
#include "camera/camera_record.h"
#include "hw/dma_script_words.h"

namespace {
using acqtest::Format;
using acqtest::PageSize;
using acqtest::PhysicalOf;
using acqtest::ScriptWords;
using kvtest::RaisedCode;
namespace w = script_words;

// One decoded instruction: its words without the next-page words of the layout.
using Instruction = std::vector<uint32_t>;

// Reads a 32-bit script from its first word, following next-page words, until `count`
// instructions are read. `breaks` receives the byte offsets of next-page words.
std::vector<Instruction> Decode(const LockedBuf& script, size_t count,
                                std::vector<uint64_t>* breaks = nullptr) {
    // `at` counts words from the start of the first page, so a page's place in the table times the
    // page size, divided by 4, gives its first word. This takes the script to begin at offset 0 of
    // its memory.
    const std::vector<uint32_t> words = ScriptWords(script);
    const uint64_t* table = script.GetPageTable()->Entries();
    std::vector<Instruction> out;
    size_t at = 0;
    while (out.size() < count && at < words.size()) {
        const uint32_t word = words[at];
        // The end marker is compared as a whole word before the type bits are looked at, so it can
        // be taken neither for a next-page word nor for a transfer.
        if (word != w::kEndMarker && w::TypeOf(word) == w::kNextPage) {
            if (breaks) breaks->push_back(at * 4);
            // The word carries a physical address, so its page is found by searching the script's
            // own page table. An address not in the table leaves `page` at the page count, which
            // puts `at` behind the last page.
            size_t page = 0;
            while (page < script.GetPageCount() && table[page] != w::AddressOf(word)) ++page;
            EXPECT_LT(page, script.GetPageCount()) << "next-page word to foreign memory";
            at = page * PageSize() / 4;
            continue;
        }
        // A transfer takes two words, the address and then the count with its end flag. Links and
        // end markers take one, so stepping by the wrong length would misread everything that
        // follows.
        if (word != w::kEndMarker && w::TypeOf(word) == w::kTransfer) {
            out.push_back({word, words[at + 1]});
            at += 2;
        } else {
            out.push_back({word});
            at += 1;
        }
    }
    return out;
}

// Transfer instructions of `bytes` at `offset` of `frame`, cut where its pages end.
void AppendPieces(std::vector<Instruction>& out, const LockedBuf& frame, uint64_t offset,
                  uint64_t bytes, bool end) {
    // With 4096-byte pages and a frame that starts 1000 bytes into its first page, the first piece
    // is 3096 bytes and the next ones are 4096 each, until the range runs out.
    for (uint64_t o = offset; o < offset + bytes;) {
        const uint64_t inPage = PageSize() - (frame.GetFirstPageOffset() + o) % PageSize();
        const uint64_t piece = std::min(inPage, offset + bytes - o);
        // Just the piece that reaches the end of the range carries the end flag, and only if the
        // caller asks for it. A last line cut by a page end thus still yields one flag.
        const bool last = end && o + piece == offset + bytes;
        out.push_back({w::TransferAddress(PhysicalOf(frame, o)),
                       w::TransferCount(static_cast<uint32_t>(piece), last)});
        o += piece;
    }
}

// The instructions of one frame's part as the generator must write them for lines of
// `line` bytes with pitch equal to the width.
std::vector<Instruction> ContiguousFrame(const LockedBuf& frame, uint64_t line, uint64_t lines,
                                         uint32_t link) {
    // With pitch equal to width there is no gap between lines, so all lines but the last form one
    // run. The last line stays apart because the end flag belongs to it.
    std::vector<Instruction> out{{link}};
    AppendPieces(out, frame, 0, (lines - 1) * line, false);
    AppendPieces(out, frame, (lines - 1) * line, line, true);
    for (int i = 0; i < 6; ++i) out.push_back({w::kEndMarker});
    return out;
}

// The pitch table keeps the record's defaults here. Tests that want a second tap or a second group
// set entries in `channelPitch` themselves.
CameraRecord Camera() {
    CameraRecord c;
    c.XDiv = 1;
    c.LineMultipl = 1;
    return c;
}

class DmaScriptTest : public ::testing::Test {
protected:
    // The frame manager of the fixture keeps the buffer, so the returned reference stays good
    // while `frames_` lives and the buffer is not deleted.
    FrameBuffer& Buffer(const MemoryFormat& f, const uint64_t* addresses = nullptr) {
        int64_t n = 0;
        frames_.CreateBuffer(0, addresses, f, &n, false);
        return *frames_.FindBuffer(n);
    }
    // Builds for channel 0 alone. The plan keeps a pointer to `camera`, which is enough even for a
    // temporary argument because the plan does not outlive this call.
    void Build(FrameBuffer& b, const CameraRecord& camera, ChannelScript* result = nullptr) {
        ScriptPlan plan;
        plan.buffers[0] = &b;
        plan.formats[0] = b.Format();
        plan.camera = &camera;
        BuildScripts(plan, result);
    }
    FrameManager frames_;
};

TEST_F(DmaScriptTest, FrameOf1024LinesIsCutAtEveryPageWithOneEndFlagAndSixEndMarkers) {
    FrameBuffer& b = Buffer(Format(1024, 1024, 1));
    const CameraRecord camera = Camera();
    Build(b, camera);
    ASSERT_TRUE(b.ScriptValid(0));
    const uint64_t start = b.ScriptAddress(0);
    const std::vector<Instruction> expected =
        ContiguousFrame(b.FrameMemory(0), 1024, 1024, w::LinkFirst(start));
    // The first 1023 lines are 1,047,552 bytes, or 255.75 pages of 4096, which makes 256 pieces.
    // The other terms are the link, the last line and the six end markers.
    ASSERT_EQ(expected.size(), 1u + 256u + 1u + 6u);
    std::vector<uint64_t> breaks;
    EXPECT_EQ(Decode(*b.ScriptMemory(0), expected.size(), &breaks), expected);
    // The script takes 1 + 257 x 2 + 6 = 521 words, or 2084 bytes, so it fits on one page and
    // needs no next-page word.
    EXPECT_TRUE(breaks.empty());
    int endFlags = 0;
    // The flags are counted in `expected`, which stands for the written script because the two
    // have just been compared.
    for (const Instruction& i : expected)
        if (i.size() == 2 && (i[1] & w::kEndFlag)) ++endFlags;
    EXPECT_EQ(endFlags, 1);
    // A single frame's link goes back to its own start.
    EXPECT_EQ(ScriptWords(*b.ScriptMemory(0))[0], w::LinkFirst(start));
    EXPECT_EQ(b.FrameEntry(0, 0), start);
}

TEST_F(DmaScriptTest, CallersPagesAreFollowedPieceByPiece) {
    acqtest::HostMemory memory(300 * PageSize());
    // 1000-byte lines at an odd place: pieces end wherever a page of the table ends.
    const uint64_t given[1] = {reinterpret_cast<uint64_t>(memory.Data() + 1000)};
    // Both the line length and the offset of 1000 are multiples of 4, which the generator demands.
    // If Data() starts a page of 4096 bytes, the first piece is 3096 bytes, and page ends no
    // longer fall on line ends.
    FrameBuffer& b = Buffer(Format(1000, 300, 1), given);
    Build(b, Camera());
    const std::vector<Instruction> expected =
        ContiguousFrame(b.FrameMemory(0), 1000, 300, w::LinkFirst(b.ScriptAddress(0)));
    EXPECT_EQ(Decode(*b.ScriptMemory(0), expected.size()), expected);
}

TEST_F(DmaScriptTest, ScriptLongerThanAPageContinuesOnTheSecondPage) {
    // Two frames of 521 words make 1042 words, or 4168 bytes, which is just more than a page of
    // 4096 holds.
    FrameBuffer& b = Buffer(Format(1024, 1024, 2));
    Build(b, Camera());
    const LockedMemBuf& script = *b.ScriptMemory(0);
    ASSERT_GE(script.GetPageCount(), 2u);
    const uint64_t page1 = script.GetPageTable()->Entries()[1];
    // A frame's link word names the entry of the frame that follows it. The last frame goes back
    // to the start, and that link is written with LinkFirst instead of LinkNext.
    std::vector<Instruction> expected =
        ContiguousFrame(b.FrameMemory(0), 1024, 1024, w::LinkNext(b.FrameEntry(0, 1)));
    const std::vector<Instruction> second =
        ContiguousFrame(b.FrameMemory(1), 1024, 1024, w::LinkFirst(b.ScriptAddress(0)));
    expected.insert(expected.end(), second.begin(), second.end());
    std::vector<uint64_t> breaks;
    EXPECT_EQ(Decode(script, expected.size(), &breaks), expected);
    // The second frame's transfers start at word 522, so 250 of them end at word 1021. At word
    // 1022 a two-word transfer and a next-page word would need three words of the 1024, so the
    // break goes there, at byte 4088.
    ASSERT_EQ(breaks.size(), 1u);
    const std::vector<uint32_t> words = ScriptWords(script);
    EXPECT_EQ(words[breaks[0] / 4], w::NextPage(page1));
    // The break comes only where the next instruction and a next-page word no longer fit.
    EXPECT_GT(breaks[0] + 8 + 4, PageSize());
    EXPECT_EQ(b.FrameEntry(0, 0), b.ScriptAddress(0));
    // The first frame takes one link word, 257 transfers of two words and six end markers, which
    // is 521 words of 4 bytes.
    EXPECT_EQ(b.FrameEntry(0, 1), b.ScriptAddress(0) + 521 * 4);
}

TEST_F(DmaScriptTest, WideFormCarriesHighWords) {
    FrameBuffer& b = Buffer(Format(64, 2, 1));
    ScriptHolder& holder = b.ScriptSlot(0);
    // In this form each value is a low word followed by a high word. The expected high words are
    // 0, as addresses and counts here fit into 32 bits.
    XlxScr64 script(holder, b.FrameMemory(0), b.Format(), 4);
    BuildChannelScript(script, b, 1, 1);
    // The same instructions run twice over one script object. The first pass collects the labels
    // and the size, and after Rewind the second pass can resolve links to labels that were defined
    // later.
    script.Rewind(holder);
    BuildChannelScript(script, b, 1, 1);
    const uint64_t start = b.ScriptAddress(0);
    const uint64_t frame = PhysicalOf(b.FrameMemory(0), 0);
    std::vector<uint32_t> expected = {w::LinkFirst(start),
                                      0,
                                      w::TransferAddress(frame),
                                      0,
                                      64,
                                      0,
                                      w::TransferAddress(frame + 64),
                                      0,
                                      64 | w::kEndFlag,
                                      0};
    for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {w::kEndMarker, 0});
    std::vector<uint32_t> words = ScriptWords(*holder);
    words.resize(expected.size());
    EXPECT_EQ(words, expected);
    // The five values before the markers take 10 words and the six markers 12, so the script is 22
    // words or 88 bytes long.
    EXPECT_EQ(script.Size(), expected.size() * 4);
}

TEST_F(DmaScriptTest, LabelNamesUpTo31Characters) {
    FrameBuffer& b = Buffer(Format(64, 2, 1));
    XlxScr script(b.ScriptSlot(0), b.FrameMemory(0), b.Format(), 4);
    // The number's digits count as part of the name: 30 letters and "7" make 31 characters, and so
    // do 29 letters and "10". The next two calls make 32 characters in the same two ways.
    script.DefineLabel(std::string(30, 'A').c_str(), 7);   // 31 characters
    script.DefineLabel(std::string(29, 'C').c_str(), 10);  // 31 characters
    EXPECT_EQ(RaisedCode([&] { script.DefineLabel(std::string(31, 'B').c_str(), 1); }), 0);
    EXPECT_EQ(RaisedCode([&] { script.DefineLabel(std::string(30, 'C').c_str(), 10); }), 0);
    EXPECT_EQ(RaisedCode([&] { script.DefineLabel(std::string(30, 'A').c_str(), 7); }), 0)
        << "defined twice";
    // None of the three calls after the first two left an entry in the list.
    EXPECT_EQ(script.Labels().Count(), 2u);
}

TEST_F(DmaScriptTest, PassTwoChecksLabelsAndSkipsLinksToMissingOnes) {
    FrameBuffer& b = Buffer(Format(64, 2, 1));
    ScriptHolder& holder = b.ScriptSlot(0);
    XlxScr script(holder, b.FrameMemory(0), b.Format(), 4);
    // Pass 1 counts a link before its label is known. The link and the end marker take 4 bytes
    // each and the label none, so the size is 8 and "Here" stands at offset 4.
    script.LinkToLabel("Nowhere", 0);
    script.DefineLabel("Here", 0);
    script.EndMarker();
    EXPECT_EQ(script.Size(), 8u);
    script.Rewind(holder);
    EXPECT_EQ(script.LinkToLabel("Nowhere", 0), -1);
    EXPECT_EQ(script.Size(), 0u) << "a link to a missing label writes nothing";
    // "Here" now stands 4 bytes earlier than in pass 1.
    EXPECT_EQ(RaisedCode([&] { script.DefineLabel("Here", 0); }), 0);
}

TEST_F(DmaScriptTest, TransferBeyondTheFrameIsRefused) {
    FrameBuffer& b = Buffer(Format(100, 10, 1));
    XlxScr script(b.ScriptSlot(0), b.FrameMemory(0), b.Format(), 4);
    const uint64_t size = b.FrameMemory(0).GetAllocatedLength();
    // A transfer may end exactly where the memory ends. The next one goes 4 bytes past it and the
    // last one starts at the end. Their counts are multiples of 4, so it is the range that refuses
    // them.
    script.Transfer(size - 8, 8);
    EXPECT_EQ(RaisedCode([&] { script.Transfer(size - 8, 12); }), -12);
    EXPECT_EQ(RaisedCode([&] { script.TransferEnd(size, 4); }), -12);
}

TEST_F(DmaScriptTest, TwoTapsOfOneGroupFillOneBufferFromTheirOwnStart) {
    // 32-bit pixels, lines of 1000 pixels at a pitch of 1001: the second tap starts
    // trunc(1001 x 0.5 + 0.5) = 501 pixels into each line.
    FrameBuffer& b = Buffer(Format(1000, 3, 1, 32, 1001));
    CameraRecord camera = Camera();
    camera.XDiv = 2;
    camera.channelPitch[0][1] = 0.5;
    ScriptPlan plan;
    plan.camera = &camera;
    for (int k = 0; k < 2; ++k) {
        plan.buffers[k] = &b;
        plan.formats[k] = b.Format();
    }
    ChannelScript result[4];
    BuildScripts(plan, result);
    EXPECT_EQ(result[0].group, 0);
    EXPECT_EQ(result[0].set, 0);
    EXPECT_EQ(result[1].group, 0);
    EXPECT_EQ(result[1].set, 1);
    const LockedBuf& frame = b.FrameMemory(0);
    for (int k = 0; k < 2; ++k) {
        const uint64_t start = k == 0 ? 0 : 501 * 4;
        std::vector<Instruction> expected{{w::LinkFirst(b.ScriptAddress(k))}};
        for (uint64_t line = 0; line < 3; ++line)
            AppendPieces(expected, frame, start + line * 4004, 2000, line == 2);
        EXPECT_EQ(Decode(*b.ScriptMemory(k), expected.size()), expected) << "channel " << k;
    }
}

TEST_F(DmaScriptTest, LinesAndTapsOffTheFourByteGridAreRefused) {
    // Transfers start on multiples of 4 bytes and carry multiples of 4 bytes: these would
    // be written at rounded-down addresses with cut counts.
    const struct {
        const char* what;
        int width, bits, pitch, xDiv;
        double secondTap;  // pitch fraction of channel 1; negative: one channel
    } cases[] = {
        {"8-bit pitch 1025", 1024, 8, 1025, 1, -1},
        {"8-bit pitch 1026", 1024, 8, 1026, 1, -1},
        {"16-bit pitch 1001", 1000, 16, 1001, 1, -1},
        {"RGB pitch 1026", 1024, 24, 1026, 1, -1},
        {"8-bit line of 1022 bytes", 1022, 8, 1024, 1, -1},
        {"second tap at 514 bytes", 1024, 8, 1028, 2, 0.5},
        {"16-bit second tap at 1002 bytes", 1000, 16, 1002, 2, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameBuffer& b = Buffer(Format(c.width, 2, 1, c.bits, c.pitch));
        CameraRecord camera = Camera();
        camera.XDiv = c.xDiv;
        ScriptPlan plan;
        plan.camera = &camera;
        plan.buffers[0] = &b;
        plan.formats[0] = b.Format();
        if (c.secondTap >= 0) {
            // Pitch and tap width are multiples of 4 in these cases, so only the start of the tap
            // is off the grid: trunc(1028 x 0.5 + 0.5) = 514 pixels of one byte, and 501 pixels of
            // two bytes.
            camera.channelPitch[0][1] = c.secondTap;
            plan.buffers[1] = &b;
            plan.formats[1] = b.Format();
        }
        EXPECT_EQ(RaisedCode([&] { BuildScripts(plan); }), -12);
        EXPECT_FALSE(b.ScriptValid(0));
    }
}

TEST_F(DmaScriptTest, GroupsAndBuffersMustAgree) {
    FrameBuffer& a = Buffer(Format(64, 2, 1));
    FrameBuffer& other = Buffer(Format(64, 2, 1));
    CameraRecord camera = Camera();
    // This entry makes channel 1 the second tap of group 0. Taps of one group share the lines of
    // one buffer, so two different buffers are refused.
    camera.channelPitch[0][1] = 0.5;
    ScriptPlan plan;
    plan.camera = &camera;
    plan.buffers[0] = &a;
    plan.buffers[1] = &other;
    plan.formats[0] = plan.formats[1] = a.Format();
    EXPECT_EQ(RaisedCode([&] { BuildScripts(plan); }), -97);
    // A channel without an entry in the table has no group and uses script set 0.
    plan.buffers[1] = nullptr;
    plan.buffers[2] = &other;
    plan.formats[2] = other.Format();
    ChannelScript result[4];
    BuildScripts(plan, result);
    EXPECT_EQ(result[2].group, -1);
    EXPECT_EQ(result[2].set, 0);
    EXPECT_TRUE(other.ScriptValid(0));
}

TEST_F(DmaScriptTest, NoScriptIsTouchedWhenOneBufferIsTooSmall) {
    FrameBuffer& a = Buffer(Format(64, 2, 1));
    FrameBuffer& small = Buffer(Format(64, 2, 1));
    CameraRecord camera = Camera();
    // Row 1 gives channel 1 a group of its own, while the entry [0][1] would make it a tap of
    // group 0. Only so may the two channels have different buffers.
    camera.channelPitch[1][0] = 0;  // channel 1: group 1
    ScriptPlan plan;
    plan.camera = &camera;
    plan.buffers[0] = &a;
    plan.formats[0] = a.Format();
    plan.buffers[1] = &small;
    // The plan asks for 64 x 200 = 12800 bytes from a buffer made for 64 x 2 = 128.
    plan.formats[1] = Format(64, 200, 1);
    EXPECT_EQ(RaisedCode([&] { BuildScripts(plan); }), -12);
    // Channel 0 is in order and comes first, yet nothing of it is written. The checks of all
    // channels have to stay ahead of the first write to a script.
    EXPECT_FALSE(a.ScriptValid(0));
    EXPECT_EQ(a.FrameEntry(0, 0), FrameBuffer::kNoEntry);
    for (uint32_t word : ScriptWords(*a.ScriptMemory(0))) ASSERT_EQ(word, 0u);
    // This format fits in size per frame but asks for two frames of a buffer that has one, which
    // gives a different error code.
    plan.formats[1] = Format(64, 2, 2);
    EXPECT_EQ(RaisedCode([&] { BuildScripts(plan); }), -37);
    EXPECT_FALSE(a.ScriptValid(0));
}

TEST_F(DmaScriptTest, FrameListChainsFramesThroughTheirEntries) {
    FrameBuffer& b = Buffer(Format(64, 2, 3));
    EXPECT_EQ(BuildFrameList(b, 0, nullptr, 3), -1) << "no frame has a script yet";
    Build(b, Camera());
    const uint64_t e0 = b.FrameEntry(0, 0);
    const uint64_t e2 = b.FrameEntry(0, 2);
    const int32_t frames[] = {5, 0};  // 5 is frame 2 of 3
    // The return value is the entry of the first listed frame, where a channel has to start. Frame
    // numbers wrap at the frame count, so 5 becomes 5 mod 3 = 2.
    EXPECT_EQ(BuildFrameList(b, 0, frames, 2), static_cast<int64_t>(e2));
    const std::vector<uint32_t> words = ScriptWords(*b.ScriptMemory(0));
    const uint64_t base = b.ScriptAddress(0);
    // Entries can be turned into word indexes by plain subtraction because three frames of 11
    // words stay within the first page. The list closes on its own first frame, frame 2, and
    // leaves frame 1 out.
    EXPECT_EQ(words[(e2 - base) / 4], w::LinkNext(e0));
    EXPECT_EQ(words[(e0 - base) / 4], w::LinkFirst(e2));
}

TEST(LabelList, GrowsByDoubling) {
    LABELLIST list(4);
    // The fifth entry exceeds the capacity of 4. Entries from before the growth must keep their
    // index, and the new one its offset of 4 x 4 = 16.
    for (int i = 0; i < 5; ++i) list.Add(("L" + std::to_string(i)).c_str(), 0, 4u * i);
    EXPECT_EQ(list.Capacity(), 8u);
    EXPECT_EQ(list.Count(), 5u);
    EXPECT_EQ(list.Find("L3"), 3);
    EXPECT_EQ(list.At(4).offset, 16u);
    EXPECT_EQ(list.Find("L5"), -1);
}

}  // namespace
