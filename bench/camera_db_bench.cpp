// The camera database as a board uses it: loading "kvvix716.cam" into camera records (from
// the file, and from the built-in compressed copy), and evaluating the timing formulas of
// every camera the way the timing manager does. Each figure is set against a plain read
// of the same file measured in the same iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "camera/camera_archive.h"
#include "camera/formula.h"
#include "camera/kv_archive.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The database in its stored form, written from the built-in copy to a file of its own
// that goes away with the program.
class DatabaseFile {
public:
    DatabaseFile() : path_(dir_.File("kvvix716.cam")) {
        auto archive = KvArchive::FromMemory(BuiltinCameraDatabase(), BuiltinCameraDatabaseSize());
        archive->Save(path_.c_str(), KvArchive::InMemory);
    }
    const std::string& Path() const { return path_; }

private:
    kvtest::TempDir dir_;
    std::string path_;
};

const std::string& DatabasePath() {
    static const DatabaseFile file;
    return file.Path();
}

double PlainReadNs(const std::string& path) {
    const auto start = Clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    benchmark::DoNotOptimize(bytes.data());
    return Since(start);
}

// Every formula of every camera with the start values of its script parameters, the
// constants first, as a full timing computation does.
double EvaluateAll(const CameraArchive& db) {
    double sum = 0;
    for (const CameraRecord& c : db.Records()) {
        double v[10] = {0,
                        0,
                        c.PixelClock,
                        1000,
                        0,
                        double(c.UserVar[0]),
                        double(c.UserVar[1]),
                        double(c.UserVar[2]),
                        0,
                        0};
        for (int slot = 0; slot < kFormulaCount; ++slot) {
            if (!c.HasFormula(slot)) continue;
            double value = 0;
            if (EvaluateFormula(c.formulas[slot].c_str(), v, 10, &value) != kFormulaOk)
                std::abort();
            if (slot < 2) v[slot] = value;
            sum += value;
        }
    }
    return sum;
}

template <typename Body>
void RunAgainstPlainRead(benchmark::State& state, Body body) {
    const std::string& path = DatabasePath();
    double bodyNs = 0;
    double plainNs = 0;
    for (auto _ : state) {
        plainNs += PlainReadNs(path);
        const auto start = Clock::now();
        body(path);
        const double ns = Since(start);
        bodyNs += ns;
        state.SetIterationTime(ns * 1e-9);
    }
    state.counters["plain_read_us"] = plainNs / static_cast<double>(state.iterations()) / 1e3;
    state.counters["x_plain_read"] = bodyNs / plainNs;
}

void BM_CameraDatabaseLoadFile(benchmark::State& state) {
    int cameras = 0;
    RunAgainstPlainRead(state, [&](const std::string& path) {
        CameraArchive db(path.c_str(), -1, nullptr, 0);
        db.Load();
        cameras = db.Loaded();
    });
    state.counters["cameras"] = cameras;
}
BENCHMARK(BM_CameraDatabaseLoadFile)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CameraDatabaseLoadBuiltin(benchmark::State& state) {
    const std::string missing = DatabasePath() + ".missing";
    RunAgainstPlainRead(state, [&](const std::string&) {
        CameraArchive db(missing.c_str(), -1, BuiltinCameraDatabase(), BuiltinCameraDatabaseSize());
        db.Load();
        benchmark::DoNotOptimize(db.Loaded());
    });
}
BENCHMARK(BM_CameraDatabaseLoadBuiltin)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CameraFormulasAllCameras(benchmark::State& state) {
    CameraArchive db(DatabasePath().c_str(), -1, nullptr, 0);
    db.Load();
    int formulas = 0;
    for (const CameraRecord& c : db.Records())
        for (int slot = 0; slot < kFormulaCount; ++slot) formulas += c.HasFormula(slot);
    RunAgainstPlainRead(state,
                        [&](const std::string&) { benchmark::DoNotOptimize(EvaluateAll(db)); });
    state.counters["formulas"] = formulas;
}
BENCHMARK(BM_CameraFormulasAllCameras)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
