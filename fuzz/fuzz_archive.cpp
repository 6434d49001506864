// KvArchive over fuzzed bytes: the stored form, plain or gzip, read from memory and, for
// every other input, through a file (zlib's reader); then lookups and a write.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/grabber_err.h"
#include "camera/kv_archive.h"

namespace {

// The first section header and the first key of the text, to look up what is there.
void FirstSectionAndKey(std::string_view text, std::string& section, std::string& key) {
    const size_t open = text.find('[');
    const size_t close = open == std::string_view::npos ? open : text.find(']', open);
    if (close != std::string_view::npos) section = text.substr(open + 1, close - open - 1);
    const size_t eq = text.find('=', close == std::string_view::npos ? 0 : close);
    if (eq != std::string_view::npos) {
        size_t start = text.rfind('\r', eq);
        start = start == std::string_view::npos ? 0 : start + 1;
        if (start < eq && text[start] == '\n') ++start;
        key = text.substr(start, eq - start);
    }
}

void Exercise(KvArchive& a) {
    const std::string text(a.Text());
    if (text.size() > KvArchive::kMaxTextBytes) std::abort();
    std::string section = "A", key = "k";
    FirstSectionAndKey(text, section, key);
    char out[256];
    a.ReadString(section.c_str(), key.c_str(), "def", out, sizeof out);
    (void)a.ReadInt(section.c_str(), key.c_str(), 0);
    (void)a.ReadInt(section.c_str(), "missing", -1);
    (void)a.ReadDouble(section.c_str(), key.c_str(), 1.5);
    a.WriteString(section.c_str(), "FuzzKey", "v");
    a.ReadString(section.c_str(), "FuzzKey", "", out, sizeof out);
    // A new section of a plain name always reads back what was written into it.
    a.WriteString("FuzzSection", "K", "w");
    a.ReadString("FuzzSection", "K", "", out, sizeof out);
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (std::string(out) != "w" && lower.find("[fuzzsection") == std::string::npos) std::abort();
}

// What Save stores, plain or compressed, loads again as the same text.
void RoundTrip(const KvArchive& a) {
    static const std::string dir = [] {
        char templ[] = "/dev/shm/kvfuzz.XXXXXX";  // memory: Save syncs what it writes
        return std::string(mkdtemp(templ) ? templ : "/tmp");
    }();
    const std::string path = dir + "/saved.arc";
    auto copy = KvArchive::FromText(a.Text(), path.c_str());
    for (const int mode : {KvArchive::InMemory, KvArchive::InMemory | KvArchive::Compressed}) {
        try {
            copy->Save(nullptr, mode);
            KvArchive back(path.c_str(), KvArchive::InMemory);
            if (back.Text() != copy->Text()) std::abort();
        } catch (const GrabberErr&) {
            std::abort();  // a text we hold can always be stored and read again
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto a = KvArchive::FromMemory(data, size, "fuzz");
        Exercise(*a);
        RoundTrip(*a);
    } catch (const GrabberErr&) {
    }
    if (size > 0 && (data[0] & 1)) {
        const int fd = memfd_create("fuzz-archive", MFD_CLOEXEC);
        if (fd < 0) return 0;
        if (write(fd, data, size) == static_cast<ssize_t>(size)) {
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            try {
                KvArchive a(path.c_str(), KvArchive::InMemory);
                Exercise(a);
            } catch (const GrabberErr&) {
            }
        }
        close(fd);
    }
    return 0;
}
