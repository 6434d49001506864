/*
 * Gathers the block kinds announced by static registrars into one process-wide list, from which
 * each board builds its blocks.
 */
#include "sim/reg_block.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
std::vector<SimBlockKind>& Kinds() {
    // Filled by static registrars, possibly before this file's own initialisers ran.
    static auto* kinds = new std::vector<SimBlockKind>();
    return *kinds;
}
}  // namespace

SimBlockRegistrar::SimBlockRegistrar(const char* name, int order, uint32_t stateVersion,
                                     uint32_t stateSize, RegBlockFactory factory) {
    auto& kinds = Kinds();
    kinds.push_back({name, order, stateVersion, stateSize, factory});
    // Sorting after each insertion makes the result independent of the order in which static
    // initialisers run: pci_core (0) comes before pci_fpga (10) either way.
    std::stable_sort(kinds.begin(), kinds.end(), [](const SimBlockKind& a, const SimBlockKind& b) {
        return a.order != b.order ? a.order < b.order : std::strcmp(a.name, b.name) < 0;
    });
}

std::span<const SimBlockKind> RegisteredSimBlocks() { return Kinds(); }
