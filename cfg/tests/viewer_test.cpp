// The image window as a viewer: live display without torn frames and with the frame
// rate shown, zoom that keeps the point looked at, the pixel under the mouse, display
// ranges of frames of more than 8 bits, the raw frame saved at its own depth, and the
// histogram. The real windows on the default simulated board.
#include <gtest/gtest.h>
#include <kvvix716.h>
#include <sys/stat.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cfg_app.h"
#include "cfg_test_util.h"
#include "histogram_window.h"
#include "image_canvas.h"
#include "image_frame.h"
#include "main_frame.h"
#include "range_dialog.h"

using namespace cfgtest;

namespace {

// Pixels of the shown 8-bit frame that are not the camera's (x + y + n) mod 256 for the
// frame number n stamped into its first four pixels; the window starts at (x0, y0).
long WrongPixels(const KvImageCanvas& canvas, int x0, int y0, uint32_t* stamp) {
    const uint8_t* p = canvas.Pixels();
    uint32_t n = 0;
    std::memcpy(&n, p, 4);
    *stamp = n;
    long wrong = 0;
    const int w = canvas.ImageWidth();
    for (int y = 0; y < canvas.ImageHeight(); ++y) {
        for (int x = (y == 0 ? 4 : 0); x < w; ++x) {
            if (p[size_t(y) * w + x] != static_cast<uint8_t>(x0 + x + y0 + y + n)) ++wrong;
        }
    }
    return wrong;
}
}  // namespace

// Continuous live display: 200 frames shown one after another, each a whole frame of one
// number (a frame torn by the board writing the next one would mix two), the frame
// counter and the rate in the status line.
TEST_F(FrameTest, LiveShowsWholeFramesAndTheFrameRate) {
    SelectBoard(0);
    ASSERT_NE(frame->Image(0), nullptr) << messages.All();
    ASSERT_NO_FATAL_FAILURE(ChooseAcquisitionMode(*frame, 1));
    KvImageCanvas* canvas = frame->Image(0)->Canvas();
    const int board = wxGetApp().Grabber()->Board();
    const int x0 = kv_GetSetting(board, KV_ACQORGX, 0);
    const int y0 = kv_GetSetting(board, KV_ACQORGY, 0);
    ASSERT_EQ(kv_GetSetting(board, KV_MEMPIXELSIZE, 0), 8);
    ASSERT_TRUE(Command(*frame, ID_LIVE));
    int shown = 0, torn = 0;
    long first = -1, last = -1;
    uint32_t lastStamp = 0;
    const bool done = WaitFor(
        [&] {
            if (canvas->FrameNumber() == last) return false;
            last = canvas->FrameNumber();
            if (first < 0) first = last;
            uint32_t stamp = 0;
            if (WrongPixels(*canvas, x0, y0, &stamp) != 0) ++torn;
            EXPECT_TRUE(shown == 0 || stamp > lastStamp) << "frames in order";
            lastStamp = stamp;
            return ++shown >= 200;
        },
        30000);
    ASSERT_TRUE(done) << shown << " frames shown";
    EXPECT_EQ(torn, 0) << "of " << shown;
    // The view followed the camera: it skipped few of the frames the board wrote.
    const long acquired = last - first + 1;
    EXPECT_GE(shown * 10, acquired * 5) << shown << " of " << acquired << " frames shown";
    std::cout << "[ live     ] " << shown << " of " << acquired << " frames shown, "
              << frame->LiveRate().Rate() << " fps\n";
    const wxString status = frame->GetStatusBar()->GetStatusText(1);
    EXPECT_TRUE(status.Contains(" fps  #")) << status;
    EXPECT_GT(frame->LiveRate().Rate(), 0) << "a rate was measured";
    ASSERT_TRUE(Command(*frame, ID_LIVE));
}

// The board writes the next frame into the same memory while the view copies: the
// copy is taken again until the counter stood still around it, and a view that gets
// no whole frame keeps its last one.
TEST(ImageCanvas, TakesOnlyAFrameTheCounterStoodStillFor) {
    auto* window = new wxFrame(nullptr, wxID_ANY, "canvas");
    auto* canvas = new KvImageCanvas(window, wxPoint(0, 0), wxSize(64, 64));
    std::vector<uint8_t> memory(64 * 48, 1);
    canvas->SetBuffer(memory.data(), 64, 48, 8, false);
    int count = 1;
    int reads = 0;
    // Every second read of the counter (the one after a copy) finds the board has written
    // frame count + 1 meanwhile, `moves` times.
    int moves = 2;
    const auto counter = [&] {
        if (++reads % 2 == 0 && moves > 0) {
            --moves;
            ++count;
            std::fill(memory.begin() + memory.size() / 2, memory.end(), uint8_t(count));
        }
        return count;
    };
    ASSERT_TRUE(canvas->TakeFrame(counter));
    EXPECT_EQ(reads, 6) << "three copies";
    EXPECT_EQ(canvas->FrameNumber(), 3);
    const uint8_t* shown = canvas->Pixels();
    EXPECT_TRUE(std::equal(shown, shown + memory.size(), memory.begin()));

    moves = 100;  // it never stands still: the view keeps frame 3
    std::fill(memory.begin(), memory.end(), uint8_t(9));
    EXPECT_FALSE(canvas->TakeFrame(counter));
    EXPECT_EQ(canvas->FrameNumber(), 3);
    EXPECT_EQ(canvas->Pixels()[0], 1);
    window->Destroy();
}

TEST_F(FrameTest, ZoomKeepsThePointLookedAtAndTheStatusNamesThePixel) {
    SelectBoard(0);
    ImageFrame* image = frame->Image(0);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(Command(*frame, ID_SNAP));
    Yield();
    KvImageCanvas* canvas = image->Canvas();
    image->SetClientSize(400, 300);
    RunFor(200);
    const wxSize client = canvas->GetClientSize();
    const wxPoint centre(client.x / 2, client.y / 2);
    wxPoint before, after;
    ASSERT_TRUE(canvas->PixelAt(centre, &before));
    for (double zoom : {2.0, 4.0, 8.0}) {
        canvas->ZoomIn();
        EXPECT_DOUBLE_EQ(canvas->Zoom(), zoom);
        ASSERT_TRUE(canvas->PixelAt(centre, &after));
        // Scrolling moves in units of 10 screen pixels: the point stays within one unit.
        EXPECT_NEAR(after.x, before.x, 10 / zoom + 1) << zoom;
        EXPECT_NEAR(after.y, before.y, 10 / zoom + 1) << zoom;
    }
    canvas->SetZoom(1);
    canvas->FitToWindow();
    EXPECT_TRUE(canvas->FitsWindow());
    EXPECT_LE(canvas->ImageWidth() * canvas->Zoom(), client.x + 0.5);
    EXPECT_LE(canvas->ImageHeight() * canvas->Zoom(), client.y + 0.5);
    EXPECT_TRUE(canvas->ImageWidth() * canvas->Zoom() > client.x - 1 ||
                canvas->ImageHeight() * canvas->Zoom() > client.y - 1);
    const double fitted = canvas->Zoom();
    canvas->ZoomOut();  // from a fitted zoom to the power of two below it
    EXPECT_LT(canvas->Zoom(), fitted);
    EXPECT_GE(canvas->Zoom() * 2, fitted);
    EXPECT_DOUBLE_EQ(std::exp2(std::round(std::log2(canvas->Zoom()))), canvas->Zoom());
    EXPECT_FALSE(canvas->FitsWindow());

    // The pixel under the mouse and its value, as the status line shows them.
    canvas->SetZoom(2, wxPoint(0, 0));
    wxPoint pixel;
    ASSERT_TRUE(canvas->PixelAt(wxPoint(21, 13), &pixel));
    EXPECT_EQ(pixel, canvas->SourceOrigin() + wxPoint(10, 6));
    const int board = wxGetApp().Grabber()->Board();
    uint32_t n = 0;
    std::memcpy(&n, canvas->Pixels(), 4);
    const unsigned value = static_cast<uint8_t>(kv_GetSetting(board, KV_ACQORGX, 0) + pixel.x +
                                                kv_GetSetting(board, KV_ACQORGY, 0) + pixel.y + n);
    EXPECT_EQ(image->ProbeText(pixel).ToStdString().substr(0, 40),
              wxString::Format("x %d  y %d  value %u    200 %%", pixel.x, pixel.y, value)
                  .ToStdString()
                  .substr(0, 40));
}

TEST_F(FrameTest, RawFrameSavesAtItsDepthAndTheHistogramCountsTheShownFrame) {
    SelectBoard(0);
    ImageFrame* image = frame->Image(0);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(Command(*frame, ID_SNAP));
    Yield();
    KvImageCanvas* canvas = image->Canvas();
    const std::string path = TempDir() + "/raw.pgm";
    files.Choose(path);
    ASSERT_TRUE(Command(*image, ImageFrame::kSaveRawId));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string header = "P5\n" + std::to_string(canvas->ImageWidth()) + " " +
                               std::to_string(canvas->ImageHeight()) + "\n255\n";
    ASSERT_EQ(bytes.size(), header.size() + size_t(canvas->ImageWidth()) * canvas->ImageHeight());
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(
        std::memcmp(bytes.data() + header.size(), canvas->Pixels(), bytes.size() - header.size()),
        0);
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();

    // A FIFO where the file should be is refused at once, with the message.
    const std::string fifo = TempDir() + "/fifo.pgm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    files.Choose(fifo);
    ASSERT_TRUE(Command(*image, ImageFrame::kSaveRawId));
    EXPECT_TRUE(messages.Has("Error saving image file")) << messages.All();

    ASSERT_TRUE(Command(*image, ImageFrame::kHistogramId));
    ASSERT_NE(image->Histogram(), nullptr);
    canvas->Update();
    RunFor(100);
    const auto& counts = image->Histogram()->Counts();
    ASSERT_EQ(counts.size(), 256u);
    std::vector<uint64_t> want(256, 0);
    for (uint8_t v : canvas->DisplayBuffer()) ++want[v];
    EXPECT_EQ(counts, want);
    image->Histogram()->Close();
}

// A 12-bit camera: through the camera's bits the view shows the upper eight of them; the
// frame's own range stretches it from black to white, a range of the user's maps its
// ends, and the raw frame saves as 16-bit PGM of the raw values.
TEST_F(FrameTest, TwelveBitFramesThroughADisplayRangeAndSavedRaw) {
    SelectBoard(0, "Tessaly TX-640-12");
    ImageFrame* image = frame->Image(0);
    ASSERT_NE(image, nullptr) << messages.All();
    KvImageCanvas* canvas = image->Canvas();
    ASSERT_EQ(canvas->Code(), 12);
    ASSERT_TRUE(canvas->HasRange());
    ASSERT_TRUE(Command(*frame, ID_SNAP));
    Yield();
    const size_t count = size_t(canvas->ImageWidth()) * canvas->ImageHeight();
    unsigned low = 4095, high = 0;
    for (size_t i = 0; i < count; ++i) {
        low = std::min(low, pixels::RawValue(canvas->Pixels(), 12, i));
        high = std::max(high, pixels::RawValue(canvas->Pixels(), 12, i));
    }
    ASSERT_LT(low, high);
    const auto shownExtremes = [&] {
        canvas->Update();  // the repaint converts
        const auto& d = canvas->DisplayBuffer();
        return std::make_pair(*std::min_element(d.begin(), d.end()),
                              *std::max_element(d.begin(), d.end()));
    };
    canvas->Refresh();
    EXPECT_EQ(shownExtremes().second, high >> 4) << "the camera's bits";

    ASSERT_TRUE(Command(*image, ImageFrame::kRangeFrameId));
    EXPECT_EQ(shownExtremes(), std::make_pair(uint8_t(0), uint8_t(255)));
    EXPECT_EQ(canvas->ShownRange().low, low);
    EXPECT_EQ(canvas->ShownRange().high, high);

    // The user's range from the dialog, typed as a user types.
    {
        ModalAnswerer answer([](wxDialog& dialog) {
            wxDynamicCast(dialog.FindWindow(CRangeDialog::kLowId), wxTextCtrl)->SetValue("100");
            wxDynamicCast(dialog.FindWindow(CRangeDialog::kHighId), wxTextCtrl)->SetValue("300");
            ClickButton(dialog, wxID_OK);
        });
        ASSERT_TRUE(Command(*image, ImageFrame::kRangeUserId));
        ASSERT_TRUE(answer.Done());
    }
    shownExtremes();
    for (size_t i = 0; i < count; i += 97) {
        const unsigned v = pixels::RawValue(canvas->Pixels(), 12, i);
        const unsigned want = v <= 100 ? 0 : v >= 300 ? 255 : (v - 100) * 255 / 200;
        ASSERT_NEAR(canvas->DisplayBuffer()[i], want, 1) << "raw " << v;
    }
    EXPECT_TRUE(image->GetMenuBar()->IsChecked(ImageFrame::kRangeUserId));
    // A white end below the black one is refused with the message; the range stays.
    {
        ModalAnswerer answer([](wxDialog& dialog) {
            wxDynamicCast(dialog.FindWindow(CRangeDialog::kHighId), wxTextCtrl)->SetValue("50");
            ClickButton(dialog, wxID_OK);
            ClickButton(dialog, wxID_CANCEL);
        });
        ASSERT_TRUE(Command(*image, ImageFrame::kRangeUserId));
        ASSERT_TRUE(answer.Done());
    }
    EXPECT_TRUE(messages.Has("Value out of range [101.00, 4095.00]")) << messages.All();
    EXPECT_EQ(canvas->UserRange().low, 100u);
    EXPECT_EQ(canvas->UserRange().high, 300u);

    // The raw frame: 16-bit samples, most significant byte first, maximum 4095.
    const std::string path = TempDir() + "/raw12.pgm";
    files.Choose(path);
    ASSERT_TRUE(Command(*image, ImageFrame::kSaveRawId));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string header = "P5\n" + std::to_string(canvas->ImageWidth()) + " " +
                               std::to_string(canvas->ImageHeight()) + "\n4095\n";
    ASSERT_EQ(bytes.size(), header.size() + 2 * count);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    for (size_t i = 0; i < count; i += 31) {
        const unsigned saved = (uint8_t(bytes[header.size() + 2 * i]) << 8) |
                               uint8_t(bytes[header.size() + 2 * i + 1]);
        ASSERT_EQ(saved, pixels::RawValue(canvas->Pixels(), 12, i)) << i;
    }
    // The status line names the raw value.
    EXPECT_TRUE(image->ProbeText(wxPoint(5, 3))
                    .StartsWith(wxString::Format(
                        "x 5  y 3  value %u",
                        pixels::RawValue(canvas->Pixels(), 12, 3 * canvas->ImageWidth() + 5))));
}

// The view comes back with the window: after New (the board reopens and the image
// windows are made anew) the zoom and the display range are those the user left.
TEST_F(FrameTest, ZoomAndDisplayRangeComeBackWithTheWindow) {
    SelectBoard(0, "Tessaly TX-640-12");
    ASSERT_NE(frame->Image(0), nullptr) << messages.All();
    frame->Image(0)->Canvas()->SetZoom(4);
    ASSERT_TRUE(Command(*frame->Image(0), ImageFrame::kRangeFrameId));
    ASSERT_TRUE(Command(*frame, ID_NEW));
    ImageFrame* image = frame->Image(0);
    ASSERT_NE(image, nullptr);
    EXPECT_DOUBLE_EQ(image->Canvas()->Zoom(), 4);
    EXPECT_EQ(image->Canvas()->GetRangeMode(), KvImageCanvas::RangeMode::Frame);
    EXPECT_TRUE(image->GetMenuBar()->IsChecked(ImageFrame::kRangeFrameId));
    EXPECT_FALSE(image->GetMenuBar()->IsChecked(ImageFrame::kRangeBitsId));

    ASSERT_TRUE(Command(*image, ImageFrame::kFitId));
    ASSERT_TRUE(Command(*frame, ID_NEW));
    EXPECT_TRUE(frame->Image(0)->Canvas()->FitsWindow());
}
