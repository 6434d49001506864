/*
 * Starts child scenarios, composes context files and parses the shipped camera database for the
 * open tests. A scenario travels by name in an environment variable, and the child's exit status
 * comes back as the result. The database is first read into a map of sections, from which each
 * listed camera is then built with defaults for the keys it lacks. That parser uses no library
 * function, so tests can hold the library's answers against it.
 */
#include "open_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "test_util.h"

namespace opentest {

int RunScenario(const std::string& scenario, const std::vector<std::string>& env) {
    // A copy, so the caller's list stays as it was and can be used again.
    std::vector<std::string> all = env;
    all.push_back("KV_OPEN_CHILD=" + scenario);
    // The child runs its scenario before any test; the filter only keeps gtest quiet.
    return kvtest::RunSelf("NoTestAtAll", all);
}

// Both line arguments go in as they are, directly before the next section heading. Each line in
// them must therefore end in CR LF, as in "AcqFormat=0\r\n"; an empty string leaves the section
// without extra lines.
std::string ContextFile(const std::string& camera, const std::string& contextLines,
                        const std::string& channelLines) {
    return StoredArchive(
        "; Context File\r\n[General]\r\nDll=kvvix516\r\nVersion=1\r\nSubVersion=0\r\n"
        "[Context]\r\n" +
        contextLines + "[Channel1_]\r\n" + channelLines + "[Camera]\r\nCameraName=" + camera +
        "\r\n");
}

namespace {
std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a signed char above 127 would give.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Text of blanks alone gives an empty string: b runs up to e, and the second loop then has nothing
// left to remove.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}
}  // namespace

std::vector<ShippedCamera> ShippedCameras() {
    const std::string text =
        kvtest::ReadFile(std::string(KV_TEST_SOURCE_DIR) + "/data/kvvix716.cam");
    // section (lower case) -> key (lower case) -> value; the first entry wins.
    std::map<std::string, std::map<std::string, std::string>> sections;
    // Null while lines are to be ignored, which is before the first heading and inside a repeated
    // section. Map elements do not move on insertion, so the pointer stays valid as sections are
    // added.
    std::map<std::string, std::string>* current = nullptr;
    for (std::string line : kvtest::SplitLines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // For "[Cameras]" the bracket is at index 8, so 7 characters from index 1 are taken,
            // giving "cameras".
            const std::string name = Lower(line.substr(1, line.find(']') - 1));
            // A section seen before is skipped as a whole; its entries are not merged into the
            // first one.
            current = sections.count(name) ? nullptr : &sections[name];
            continue;
        }
        // The first equals sign divides the line, so a value may contain further ones.
        const size_t eq = line.find('=');
        if (!current || eq == std::string::npos) continue;
        const std::string key = Lower(Trim(line.substr(0, eq)));
        if (!current->count(key)) (*current)[key] = Trim(line.substr(eq + 1));
    }
    std::vector<ShippedCamera> cameras;
    auto& list = sections["cameras"];
    // A missing section or count reads as an empty string, which atoi turns into 0, so the result
    // is then an empty list.
    const int count = std::atoi(list["count"].c_str());
    for (int i = 0; i < count; ++i) {
        const std::string name = list["cameraname" + std::to_string(i)];
        // A gap in the numbering is passed over and does not end the list.
        if (name.empty()) continue;
        // A listed camera without a section of its own gets an empty one here and so keeps all the
        // defaults.
        auto& s = sections[Lower(name)];
        auto integer = [&](const char* key, int def) {
            // Base 0 takes the notation from the text: "0x10" is 16, but "010" is octal and gives
            // 8.
            return s.count(key) ? static_cast<int>(std::strtol(s[key].c_str(), nullptr, 0)) : def;
        };
        auto real = [&](const char* key, double def) {
            return s.count(key) ? std::strtod(s[key].c_str(), nullptr) : def;
        };
        ShippedCamera c;
        c.name = name;
        if (s.count("firmware")) c.firmware = s["firmware"];
        c.dataModes600 = integer("datamodes600", -1);
        c.sortModes600 = integer("sortmodes600", -1);
        c.bayerStartWith = integer("bayerstartwith", -1);
        c.pixelClock = real("pixelclock", 10.0);
        c.minPixelClock = real("minpixelclock", 0.0);
        c.maxPixelClock = real("maxpixelclock", 0.0);
        // Zero means not given. The limits then lie one percent either side of the pixel clock,
        // which must have been read by now: 40 gives 39.6 and 40.4.
        if (c.minPixelClock == 0.0) c.minPixelClock = c.pixelClock * 0.99;
        if (c.maxPixelClock == 0.0) c.maxPixelClock = c.pixelClock * 1.01;
        c.alignX = integer("alignx", 4);
        c.alignY = integer("aligny", 1);
        c.pixMultipl = integer("pixmultipl", 1);
        cameras.push_back(c);
    }
    return cameras;
}

}  // namespace opentest
