// The camera database over fuzzed bytes: load every camera, find each by name and index,
// check its divisors and evaluate each of its formulas the way the timing manager does.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/grabber_err.h"
#include "camera/camera_archive.h"
#include "camera/camera_record.h"
#include "camera/kv_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<CameraArchive> db;
    try {
        db = std::make_unique<CameraArchive>(KvArchive::FromMemory(data, size, "fuzz.cam"), -1);
        db->Load();
    } catch (const GrabberErr&) {
        return 0;
    }
    if (db->Loaded() > CameraArchive::kMaxCameras) std::abort();
    const double variables[10] = {100, 200, 40, 1000, 0, 1024, 1024, 8, 0, 0};
    CameraRecord found;
    for (const CameraRecord& r : db->Records()) {
        if (db->FindByName(r.name.c_str(), found) != 0) std::abort();
        if (db->FindByIndex(r.index, found) != 0) std::abort();
        try {
            CheckCameraDivisors(r);
            // A camera that is taken gives settings (widths times PixMultipl) that fit.
            const int64_t widest = static_cast<int64_t>(r.LineLength) * r.PixMultipl;
            if (widest > INT32_MAX || widest < INT32_MIN) std::abort();
        } catch (const GrabberErr&) {
        }
        for (int slot = 0; slot < kFormulaCount; ++slot) {
            try {
                const double v = r.FormulaValue(slot, variables, 10);
                if (!(v == v) || v > 4294967295.0 || v < -4294967295.0) {
                    if (slot != kConst0Calc && slot != kConst1Calc) std::abort();
                }
            } catch (const GrabberErr&) {
            }
        }
    }
    return 0;
}
