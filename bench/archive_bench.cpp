// Loading a camera-database-sized archive (about 110 KB of text, 87 camera sections read
// key by key in file order, as the camera database is read for every camera) against a
// plain read of the same file, both measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/kv_archive.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a synthetic camera database as text, saves it through KvArchive to a temporary file in
// the mode given by the benchmark argument, and removes the file after the run. Each iteration
// first reads the stored file raw and then opens it with a fresh KvArchive and looks up every key.
// Only the archive's time becomes the iteration time; the raw read feeds the counters. The text
// depends on nothing but its loop indices, so each call builds the same bytes.
constexpr int kCameras = 87;

// Keys of one camera section, in file order, as a camera database holds them.
const char* const kKeys[] = {
    "Name",    "Maker",         "Interface",     "Taps",         "BitsPerPixel", "Width",
    "Height",  "PixelClockMin", "PixelClockMax", "HSyncPol",     "VSyncPol",     "ExpMin",
    "ExpMax",  "CycleMin",      "CycleMax",      "TriggerIn",    "TriggerOut",   "Const0",
    "Const1",  "FormulaExp",    "FormulaCycle",  "FormulaClock", "Script0",      "Script1",
    "Script2", "RegA",          "RegB",          "RegC",         "Gain",         "Offset"};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

std::string DatabaseText() {
    std::string t = "[General]\r\nGrabberType=7\r\nVersion=0.0\r\n[Cameras]\r\n";
    for (int c = 0; c < kCameras; ++c)
        t += "Cam" + std::to_string(c) + "=Camera " + std::to_string(c) + "\r\n";
    for (int c = 0; c < kCameras; ++c) {
        t += "[Camera " + std::to_string(c) + "]\r\n";
        t += "REM=variables: 0,1 constants, 2 clock, 3 exposure, 4 cycle, 5..7 script "
             "parameters; times in microseconds, clocks in hertz, sizes in pixels\r\n";
        t += "REM=" + std::string(200, '-') + "\r\n";
        t += "REM=maker's data sheet, revision " + std::to_string(c % 4) +
             "; exposure in microseconds, trigger on the rising edge of CC1, "
             "serial commands at 9600 baud, 8 data bits, no parity\r\n";
        for (int k = 0; k < kKeyCount; ++k) {
            std::string value;
            // rfind with start position 0 can match only at the beginning, so this tests for the
            // prefix "Formula".
            if (std::string(kKeys[k]).rfind("Formula", 0) == 0) {
                // The index varies the constants: camera 9 gets the divisor (v1+3) and the factor
                // v6*4.
                value = "((v3*v2+v0)/(v1+" + std::to_string(c % 7 + 1) +
                        "))*(v5>0?v5:1)+max(v4-v3,16)*v2/1000000+v6*" + std::to_string(c % 5);
            } else {
                // Camera 2, key 5 gives 262 + 85 = 347; the modulo keeps values to four digits.
                value = std::to_string((c * 131 + k * 17) % 10000);
            }
            t += std::string(kKeys[k]) + "=" + value + "\r\n";
            if (k == 14) t += "REM=trigger inputs, outputs and the timing generator's formulas\r\n";
            if (k == 24) t += "REM=extra register fields written when the camera is selected\r\n";
        }
    }
    // Drops the final CRLF, so the last entry ends at the end of the file.
    t.resize(t.size() - 2);
    return t;
}

std::string WriteDatabase(const kvtest::TempDir& dir, int mode) {
    const std::string path = dir.File("database." + std::to_string(mode));
    auto text = KvArchive::FromText(DatabaseText());
    text->Save(path.c_str(), mode);
    return path;
}

// Reads the bytes as stored, so in the compressed mode the reference covers the compressed file,
// not the text.
double PlainReadNs(const std::string& path) {
    const auto start = Clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    benchmark::DoNotOptimize(bytes.data());
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Opening the archive is inside the timed span, its destruction is not. Adding the results to *sum
// gives the lookups a visible use.
double ArchiveLoadNs(const std::string& path, long* sum) {
    const auto start = Clock::now();
    KvArchive a(path.c_str(), KvArchive::InMemory);
    char value[256];
    for (int c = 0; c < kCameras; ++c) {
        const std::string section = "Camera " + std::to_string(c);
        for (int k = 0; k < kKeyCount; ++k) {
            *sum += a.ReadString(section.c_str(), kKeys[k], "", value, sizeof value);
        }
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// state.range(0): the file's mode (plain or compressed).
void BM_CameraDatabaseArchive(benchmark::State& state) {
    const kvtest::TempDir dir;
    const std::string path = WriteDatabase(dir, static_cast<int>(state.range(0)));
    double archiveNs = 0;
    double plainNs = 0;
    long sum = 0;
    for (auto _ : state) {
        plainNs += PlainReadNs(path);
        const double ns = ArchiveLoadNs(path, &sum);
        archiveNs += ns;
        state.SetIterationTime(ns * 1e-9);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["plain_read_us"] = plainNs / static_cast<double>(state.iterations()) / 1e3;
    state.counters["x_plain_read"] = archiveNs / plainNs;
    state.counters["text_bytes"] = static_cast<double>(DatabaseText().size());
}
BENCHMARK(BM_CameraDatabaseArchive)
    ->Arg(KvArchive::InMemory)
    ->Arg(KvArchive::InMemory | KvArchive::Compressed)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
