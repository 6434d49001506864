// Dependency rules: the fuzzed bytes are the table; every entry name of the shipped table
// is built and tested against a few boards.
#include <cstdint>
#include <memory>
#include <string>

#include "base/grabber_err.h"
#include "camera/kv_archive.h"
#include "hw/depend_rules.h"
#include "hw/revision.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<KvArchive> table;
    try {
        table = KvArchive::FromText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const GrabberErr&) {
        return 0;
    }
    static const char* const kNames[] = {"m4k2.bin", "m4k2_so.bin", "m4k2_cl.bin", "a", "b"};
    static const int32_t kVersions[][3] = {{0, 1, 3}, {1, 3, 1}, {-1, -1, -1}};
    // The section of the first header, whatever it is named.
    std::string first;
    const std::string_view text = table->Text();
    const size_t open = text.find('[');
    const size_t close = open == std::string_view::npos ? open : text.find(']', open);
    if (close != std::string_view::npos) first = text.substr(open + 1, close - open - 1);
    for (bool module : {false, true}) {
        RevisionList list;
        list.Set(kRevSlotDll, MakeDllRevision(2, 7));
        list.Set(kRevSlotGrabber, std::make_unique<GrabberRevision>("K-M4K2-200A", '1', 'B'));
        list.Set(kRevSlotCore, MakeCoreRevision(2, 1));
        list.Set(kRevSlotSoDimm, MakeSoDimmRevision(module));
        for (const char* name : kNames)
            for (const auto& version : kVersions)
                (void)FirmwareEntryFits(*table, name, version, list);
        DependNode root(first.c_str());
        if (BuildDependTree(&root, *table, first.c_str())) (void)CheckDependTree(&root, list);
    }
    return 0;
}
