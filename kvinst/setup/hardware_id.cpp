/*
 * Turns the text of a PCI hardware id into numbers. ParseHardwareId checks the bus prefix, splits
 * the rest at '&' and walks the fields in their fixed order, with HexField checking each name and
 * its digits. Letter case does not matter in names or digits.
 */
#include "hardware_id.h"

#include <strings.h>

#include <cctype>

namespace {

// Reads `digits` hexadecimal digits of `field` after `name` when the field is that one.
bool HexField(const std::string& field, const char* name, size_t digits, uint32_t* value) {
    const size_t nameLength = std::char_traits<char>::length(name);
    if (field.size() != nameLength + digits || strncasecmp(field.c_str(), name, nameLength) != 0) {
        return false;
    }
    uint32_t v = 0;
    for (size_t i = nameLength; i < field.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        if (!std::isxdigit(c)) return false;
        // "1F" gives 1, then 1 * 16 + 15 = 31. The longest field has 8 digits, which exactly fill
        // the 32 bits.
        v = v * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    *value = v;
    return true;
}

}  // namespace

bool ParseHardwareId(const std::string& text, HardwareId* id) {
    constexpr const char* kBus = "PCI\\";
    if (text.size() < 4 || strncasecmp(text.c_str(), kBus, 4) != 0) return false;
    std::string fields[4];
    size_t count = 0;
    size_t start = 4;
    while (true) {
        const size_t amp = text.find('&', start);
        // A fifth field is refused before it could be stored past the end of the array.
        if (count == 4) return false;
        fields[count++] = text.substr(start, amp == std::string::npos ? amp : amp - start);
        if (amp == std::string::npos) break;
        start = amp + 1;
    }

    // Filled in locally, so the caller's record stays unchanged when parsing fails.
    HardwareId parsed;
    uint32_t v = 0;
    if (count < 2 || !HexField(fields[0], "VEN_", 4, &v)) return false;
    parsed.vendor = static_cast<uint16_t>(v);
    if (!HexField(fields[1], "DEV_", 4, &v)) return false;
    parsed.device = static_cast<uint16_t>(v);
    size_t next = 2;
    if (next < count && HexField(fields[next], "SUBSYS_", 8, &v)) {
        parsed.hasSubsystem = true;
        // SUBSYS_12345678 gives device 0x1234 and vendor 0x5678.
        parsed.subsystemDevice = static_cast<uint16_t>(v >> 16);
        parsed.subsystemVendor = static_cast<uint16_t>(v & 0xFFFF);
        ++next;
    }
    if (next < count && HexField(fields[next], "REV_", 2, &v)) {
        parsed.hasRevision = true;
        parsed.revision = static_cast<uint8_t>(v);
        ++next;
    }
    // A field that neither optional test took is left over: with REV_ before SUBSYS_, next stops
    // at 3 while count is 4.
    if (next != count) return false;
    *id = parsed;
    return true;
}
