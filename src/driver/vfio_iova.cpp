#include "driver/vfio_iova.h"

#include <algorithm>
#include <iterator>

namespace {
constexpr uint64_t kMsiWindowStart = 0xFEE00000;
constexpr uint64_t kMsiWindowEnd = 0xFF000000;
constexpr uint64_t kFirstIova = 0x100000;  // leaves address 0 and the first MiB unused
}  // namespace

bool VfioIovaSpace::Allocate(uint64_t size, uint64_t limit, uint64_t* iova) {
    if (size == 0 || size % page_ != 0) return false;
    // Ranges are compared by their last bytes, so that one may end at the limit and
    // nothing wraps.
    auto last = [&](uint64_t at) { return at + (size - 1); };
    uint64_t candidate = kFirstIova;
    // Moves the candidate to where it fits in a valid range; false when it fits in none.
    auto valid = [&]() {
        if (valid_.empty()) return true;
        for (const auto& [low, high] : valid_) {
            if (high < candidate) continue;
            const uint64_t at = std::max(candidate, low);
            if (size - 1 > high - at) continue;
            candidate = at;
            return true;
        }
        return false;
    };
    for (;;) {
        if (!valid()) return false;
        if (candidate > limit || size - 1 > limit - candidate) return false;
        // The MSI window is never handed out.
        if (candidate < kMsiWindowEnd && last(candidate) >= kMsiWindowStart) {
            candidate = kMsiWindowEnd;
            continue;
        }
        auto next = used_.lower_bound(candidate);
        if (next != used_.begin()) {
            auto prev = std::prev(next);
            if (prev->first + (prev->second - 1) >= candidate) {
                candidate = prev->first + prev->second;
                continue;
            }
        }
        if (next != used_.end() && next->first <= last(candidate)) {
            candidate = next->first + next->second;
            continue;
        }
        used_[candidate] = size;
        *iova = candidate;
        return true;
    }
}

void VfioIovaSpace::Release(uint64_t iova) { used_.erase(iova); }
