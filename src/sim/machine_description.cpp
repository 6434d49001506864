#include "sim/machine_description.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "sim/sim_state.h"
#include "util/input_file.h"

namespace {
constexpr uint32_t kDefaultBar0Base = 0xF8000000;
constexpr uint32_t kDefaultBar1Base = 0xF0000000;
constexpr uint32_t kBarStride = 0x100000;
constexpr uint8_t kPresenceDetectAddress = 0xA0;

// One bracketed section as written, repeated keys included, since BoardParser is what refuses
// them. The line numbers travel with the entries so that errors found after the split can still
// name their line.
struct Section {
    std::string name;
    int line = 0;
    std::vector<std::pair<std::string, std::pair<std::string, int>>> entries;  // key, value, line
};

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Sections in brackets and key=value lines; blank lines and lines starting with ';' are
// remarks. Lines may end with LF or CR LF.
bool SplitSections(const std::string& text, std::vector<Section>* sections, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Comes before remarks are skipped, so a NUL is refused there as well.
        if (line.find('\0') != std::string::npos) {
            *error = "line " + std::to_string(number) + ": NUL byte";
            return false;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            // At least one character is needed between the brackets. The name is not trimmed, so [
            // Board1] keeps its space and later fails as an unknown section.
            if (t.back() != ']' || t.size() < 3) {
                *error = "line " + std::to_string(number) + ": malformed section header";
                return false;
            }
            Section s;
            s.name = t.substr(1, t.size() - 2);
            s.line = number;
            for (const auto& other : *sections) {
                if (other.name == s.name) {
                    *error = "line " + std::to_string(number) + ": section [" + s.name +
                             "] appears twice";
                    return false;
                }
            }
            sections->push_back(std::move(s));
            continue;
        }
        const size_t eq = t.find('=');
        // The line is already trimmed, so eq == 0 means an empty key. An empty value passes here
        // and is refused by the check of its key.
        if (eq == std::string::npos || eq == 0) {
            *error = "line " + std::to_string(number) + ": expected key=value";
            return false;
        }
        if (t.find('=', eq + 1) != std::string::npos) {
            *error = "line " + std::to_string(number) + ": a value cannot contain '='";
            return false;
        }
        if (sections->empty()) {
            *error = "line " + std::to_string(number) + ": entry before the first section";
            return false;
        }
        sections->back().entries.push_back(
            {Trim(t.substr(0, eq)), {Trim(t.substr(eq + 1)), number}});
    }
    return true;
}

// Decimal digits, or "0x" and hexadecimal digits; nothing else (no sign, no octal).
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = hex ? 16 : 10;
    size_t i = hex ? 2 : 0;
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Beyond max, however long the text (a first digit above max too).
        if (digit > max || v > (max - digit) / base) return false;
        // The test above bounds this sum by max before it is formed, so it cannot wrap. With max
        // 255 and v = 25, digit 5 passes because (255 - 5) / 10 is 25, while digit 6 gives 24 and
        // is refused.
        v = v * base + digit;
    }
    *value = v;
    return true;
}

// "major.minor", each a decimal number from 0 to 255.
bool ParseCoreVersion(const std::string& text, uint8_t* major, uint8_t* minor) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    // A second dot stays in b and fails the digit test, so 1.2.3 is refused.
    const std::string a = text.substr(0, dot), b = text.substr(dot + 1);
    uint64_t x = 0, y = 0;
    // Keeps out the 0x form that ParseNumber would take. An empty part passes here, but
    // ParseNumber refuses it.
    auto decimal = [](const std::string& t) {
        return t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!decimal(a) || !decimal(b) || !ParseNumber(a, 255, &x) || !ParseNumber(b, 255, &y))
        return false;
    *major = static_cast<uint8_t>(x);
    *minor = static_cast<uint8_t>(y);
    return true;
}

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Keys of a board section.
constexpr const char* kBoardKeys[] = {
    "VendorId",     "DeviceId",    "SubVendorId",   "SubsystemId",
    "DeviceNumber", "PciBus",      "PciDevice",     "PciRevision",
    "Bar0",         "Bar0Length",  "Bar1",          "Bar1Length",
    "HexSwitch",    "CoreVersion", "Identifier",    "Revisions",
    "MemoryModule", "CameraModel", "CameraWidth",   "CameraHeight",
    "CameraBits",   "CameraTaps",  "CameraTrigger", "CameraFrameTime_us",
    "CameraFastFrames"};

class BoardParser {
public:
    BoardParser(const Section& section, SimBoardDescription* board, std::string* error)
        : section_(section), board_(board), error_(error) {}

    bool Run() {
        std::map<std::string, std::pair<std::string, int>> values;  // key -> value, line
        // Names and repeats are checked for the entire section before a value is applied, so an
        // unknown key is reported ahead of a bad value on an earlier line.
        for (const auto& [key, valueLine] : section_.entries) {
            key_ = key;
            line_ = valueLine.second;
            bool known = false;
            for (const char* k : kBoardKeys) known |= key == k;
            if (!known) return Fail("unknown key");
            if (!values.emplace(key, valueLine).second) return Fail("appears twice");
        }
        // In a fixed order, so that a message names the same key whatever the file's order.
        for (const char* key : kBoardKeys) {
            const auto at = values.find(key);
            if (at == values.end()) continue;
            key_ = key;
            value_ = at->second.first;
            line_ = at->second.second;
            if (!Apply()) return false;
        }
        return true;
    }

private:
    bool Fail(const std::string& what) {
        *error_ =
            "line " + std::to_string(line_) + ": [" + section_.name + "] " + key_ + ": " + what;
        return false;
    }
    template <typename T>
    bool Number(T* field, uint64_t max) {
        uint64_t v = 0;
        if (!ParseNumber(value_, max, &v))
            return Fail("expected a number from 0 to " + std::to_string(max));
        *field = static_cast<T>(v);
        return true;
    }
    bool Flag(bool* field) {
        if (value_ == "1" || value_ == "yes" || value_ == "Y") {
            *field = true;
        } else if (value_ == "0" || value_ == "no" || value_ == "N") {
            *field = false;
        } else {
            return Fail("expected 1 or 0");
        }
        return true;
    }
    bool Apply() {
        SimBoardDescription& b = *board_;
        SimCameraDescription& c = b.camera;
        if (key_ == "VendorId") return Number(&b.vendorId, 0xFFFF);
        if (key_ == "DeviceId") return Number(&b.deviceId, 0xFFFF);
        if (key_ == "SubVendorId") return Number(&b.subVendorId, 0xFFFF);
        if (key_ == "SubsystemId") return Number(&b.subsystemId, 0xFFFF);
        if (key_ == "DeviceNumber") return Number(&b.deviceNumber, 0xFFFF);
        if (key_ == "PciBus") return Number(&b.pciBus, 0xFF);
        if (key_ == "PciDevice") return Number(&b.pciDevice, 31);
        if (key_ == "PciRevision") return Number(&b.pciRevision, 0xFF);
        if (key_ == "Bar0") return Number(&b.bar0Address, 0xFFFFFFFF);
        if (key_ == "Bar0Length") return Number(&b.bar0Length, kSimPciWindowBytes);
        if (key_ == "Bar1") return Number(&b.bar1Address, 0xFFFFFFFF);
        if (key_ == "Bar1Length") return Number(&b.bar1Length, kSimAppWindowBytes);
        if (key_ == "HexSwitch") return Number(&b.hexSwitch, 15);
        if (key_ == "CoreVersion") {
            if (!ParseCoreVersion(value_, &b.coreVersionMajor, &b.coreVersionMinor))
                return Fail("expected major.minor, each a decimal number from 0 to 255");
            return true;
        }
        if (key_ == "Identifier") {
            if (value_.empty() || value_.size() > 16) return Fail("expected 1 to 16 characters");
            for (unsigned char ch : value_)
                if (ch < 0x20 || ch > 0x7E) return Fail("expected printable characters");
            b.identifier = value_;
            return true;
        }
        if (key_ == "Revisions") {
            if (value_.empty() || value_.size() % 2 != 0 || value_.size() > 14)
                return Fail("expected one to seven pairs of characters, oldest first");
            for (unsigned char ch : value_)
                if (ch < 0x21 || ch > 0x7E) return Fail("expected printable characters");
            b.revisions = value_;
            return true;
        }
        if (key_ == "MemoryModule") return Flag(&b.memoryModule);
        if (key_ == "CameraModel") {
            if (value_.empty() || value_.size() > 63) return Fail("expected 1 to 63 characters");
            c.model = value_;
            return true;
        }
        if (key_ == "CameraWidth" || key_ == "CameraHeight" || key_ == "CameraBits" ||
            key_ == "CameraTaps")
            c.follows = false;
        if (key_ == "CameraWidth") return Number(&c.width, 16384) && NonZero(c.width);
        if (key_ == "CameraHeight") return Number(&c.height, 16384) && NonZero(c.height);
        if (key_ == "CameraBits") {
            if (!Number(&c.bitsPerPixel, 24)) return false;
            if ((c.bitsPerPixel < 8 || c.bitsPerPixel > 16 || c.bitsPerPixel % 2 != 0) &&
                c.bitsPerPixel != 24)
                return Fail("expected 8, 10, 12, 14, 16 or 24");
            return true;
        }
        if (key_ == "CameraTaps") return Number(&c.taps, 8) && NonZero(c.taps);
        if (key_ == "CameraTrigger") {
            if (value_ == "FreeRun") {
                c.trigger = SimTriggerMode::FreeRun;
            } else if (value_ == "Triggered") {
                c.trigger = SimTriggerMode::Triggered;
            } else {
                return Fail("expected FreeRun or Triggered");
            }
            return true;
        }
        if (key_ == "CameraFrameTime_us") return Number(&c.frameTime_us, 100000000);
        if (key_ == "CameraFastFrames") return Flag(&c.fastFrames);
        return Fail("unknown key");
    }
    bool NonZero(uint32_t v) { return v != 0 || Fail("must not be 0"); }

    const Section& section_;
    SimBoardDescription* board_;
    std::string* error_;
    std::string key_, value_;
    int line_ = 0;
};

// Both ranges exclude their end, so windows that merely touch do not overlap: 0xF8000000 and
// 0xF8100000 with length 0x100000 are apart. The 64-bit sums keep a window ending at 4 GiB from
// wrapping to zero.
bool Overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
    return a < b + blen && b < a + alen;
}

// Runs after the parser has applied the section's keys, because its rules relate several values to
// one another. Its messages name the section but no line, as the value at fault may be a default.
bool CheckBoard(const SimBoardDescription& b, std::string* error) {
    auto fail = [&](const std::string& what) {
        *error = "[" + b.section + "]: " + what;
        return false;
    };
    const struct {
        const char* name;
        uint32_t address, length, max;
    } windows[] = {{"Bar0", b.bar0Address, b.bar0Length, kSimPciWindowBytes},
                   {"Bar1", b.bar1Address, b.bar1Length, kSimAppWindowBytes}};
    for (const auto& w : windows) {
        // Has to come before the alignment test below, which takes the remainder by this length;
        // IsPowerOfTwo refuses zero, so that division is defined.
        if (!IsPowerOfTwo(w.length) || w.length < 0x100 || w.length > w.max)
            return fail(std::string(w.name) + "Length must be a power of two from 0x100 to " +
                        std::to_string(w.max));
        // The sum is 64 bits wide and may equal 4 GiB: address 0xFFF00000 with length 0x100000
        // still passes.
        if (w.address == 0 || w.address % w.length != 0 ||
            static_cast<uint64_t>(w.address) + w.length > 0x100000000ull)
            return fail(std::string(w.name) +
                        " must be a non-zero multiple of its length below 4 GiB");
        if (Overlaps(w.address, w.length, kSimRamStart, kSimRamEnd - kSimRamStart))
            return fail(std::string(w.name) + " lies in the simulated host memory range");
    }
    if (Overlaps(b.bar0Address, b.bar0Length, b.bar1Address, b.bar1Length))
        return fail("Bar0 and Bar1 overlap");
    const uint8_t id = IdentificationMemoryAddress(b.vendorId, b.deviceId);
    // SimI2cPopulate puts the user ROM at id ^ 2, so both addresses are compared. On a clash the
    // bus would refuse the presence-detect memory, because its address would be taken. The test
    // applies even when no memory module is fitted.
    if (id == kPresenceDetectAddress || (id ^ 2) == kPresenceDetectAddress)
        return fail(
            "the identification memory or the user ROM of this vendor and device "
            "would sit at the presence-detect address 0xA0");
    return true;
}
}  // namespace

namespace {
// Spreads boards by position: index 2 gets windows at 0xF8200000 and 0xF0200000 and PCI device 2
// on bus 2.
void PlaceBoard(SimBoardDescription* b, size_t index) {
    const uint32_t i = static_cast<uint32_t>(index);
    b->deviceNumber = static_cast<uint16_t>(i);
    b->pciBus = 2;
    b->pciDevice = static_cast<uint8_t>(i);
    b->bar0Address = kDefaultBar0Base + i * kBarStride;
    b->bar1Address = kDefaultBar1Base + i * kBarStride;
}
}  // namespace

MachineDescription DefaultMachineDescription() {
    MachineDescription m;
    SimBoardDescription b;
    b.section = "Board0";
    PlaceBoard(&b, 0);
    m.boards.push_back(b);
    return m;
}

bool ParseMachineDescription(const std::string& text, const std::string& source,
                             MachineDescription* out, std::string* error) {
    if (text.size() > kMaxDescriptionBytes) {
        *error = "longer than " + std::to_string(kMaxDescriptionBytes) + " bytes";
        return false;
    }
    std::vector<Section> sections;
    if (!SplitSections(text, &sections, error)) return false;
    // Filled locally and moved to out only at the end, so a failure leaves the caller's
    // description as it was.
    MachineDescription m;
    m.source = source;
    m.text = text;
    for (const Section& s : sections) {
        if (s.name == "Machine") {
            if (!s.entries.empty()) {
                *error = "line " + std::to_string(s.entries.front().second.second) +
                         ": [Machine] has no keys";
                return false;
            }
            continue;
        }
        if (s.name.rfind("Board", 0) != 0) {
            *error = "line " + std::to_string(s.line) + ": unknown section [" + s.name +
                     "] (boards are sections named Board...)";
            return false;
        }
        if (m.boards.size() == kSimMaxBoards) {
            *error = "line " + std::to_string(s.line) + ": more than 16 boards";
            return false;
        }
        SimBoardDescription b;
        b.section = s.name;
        // Runs before the parser so that keys override these defaults. The index counts the boards
        // accepted so far and ignores the name: [Board5] as the first board gets device number 0.
        PlaceBoard(&b, m.boards.size());
        BoardParser parser(s, &b, error);
        if (!parser.Run()) return false;
        if (!CheckBoard(b, error)) return false;
        m.boards.push_back(std::move(b));
    }
    for (size_t i = 0; i < m.boards.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const auto& a = m.boards[i];
            const auto& b = m.boards[j];
            if (Overlaps(a.bar0Address, a.bar0Length, b.bar0Address, b.bar0Length) ||
                Overlaps(a.bar0Address, a.bar0Length, b.bar1Address, b.bar1Length) ||
                Overlaps(a.bar1Address, a.bar1Length, b.bar0Address, b.bar0Length) ||
                Overlaps(a.bar1Address, a.bar1Length, b.bar1Address, b.bar1Length)) {
                *error = "[" + a.section + "] and [" + b.section + "]: register windows overlap";
                return false;
            }
        }
    }
    *out = std::move(m);
    return true;
}

bool LoadMachineDescription(const std::string& path, MachineDescription* out, std::string* error) {
    // Only a regular file of a description's size is read: a FIFO, a device or a
    // directory fails at once.
    std::string text;
    if (!ReadInputFile(path.c_str(), kMaxDescriptionBytes, &text)) {
        *error = errno == EFBIG
                     ? path + ": longer than " + std::to_string(kMaxDescriptionBytes) + " bytes"
                     : "cannot read " + path + ": " + InputFileErrorText(errno);
        return false;
    }
    if (!ParseMachineDescription(text, path, out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool MachineDescriptionFromEnvironment(MachineDescription* out, std::string* error) {
    const char* path = std::getenv("KVVIX716_SIM");
    // An unset or empty variable selects the default machine. Once a path is given, a failure to
    // load it is returned and the default is not used instead.
    if (!path || !*path) {
        *out = DefaultMachineDescription();
        return true;
    }
    return LoadMachineDescription(path, out, error);
}
