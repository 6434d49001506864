// mkbitstream: makes the synthetic bitstreams of our firmware container. Each output
// file name gives design and version: "m4k2_cl.0.1.4.bin" is design "m4k2_cl", 0.1.4.
#include <cstdio>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "hw/bitstream_format.h"
#include "hw/firmware_container.h"
#include "util/replace_file.h"

namespace {

bool WriteReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
    return ReplaceFileContents(path, bytes.data(), bytes.size()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mkbitstream <design.major.minor.patch.bin>...\n");
        return 2;
    }
    // Files are made one by one in argument order. A bad name (exit status 2) or a failed write
    // (1) stops the run, and files already written stay.
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const size_t slash = path.rfind('/');
        // Drops the directories, so that dots in them are not taken for the version.
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        int32_t v[3];
        FwNameVersion(name, v);
        // The design ends at the first dot, so it cannot contain one itself.
        const std::string design = name.substr(0, name.find('.'));
        // Each number has to fit the uint8_t casts below, where 256 would turn into 0.
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] > 255 || v[1] > 255 || v[2] > 255 ||
            design.empty() || design.size() >= kBitstreamDesignLength) {
            std::fprintf(stderr, "mkbitstream: %s is not <design>.<major>.<minor>.<patch>.bin\n",
                         name.c_str());
            return 2;
        }
        const auto bytes =
            MakeSyntheticBitstream(design, uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]));
        if (!WriteReplacing(path, bytes)) {
            std::fprintf(stderr, "mkbitstream: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
