/*
 * Builds and stores the revision records that firmware selection tests. A record holds a name, a
 * text and a number list; the Make functions fill these for the individual modules, and
 * GrabberRevision derives its numbers from the board's revision characters. RevisionList owns the
 * records by slot and hands out borrowed pointers, which stay valid until that slot is replaced or
 * cleared.
 */
#include "hw/revision.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/grabber_err.h"

ModuleRevision::ModuleRevision(const char* name, const char* text, const int32_t* numbers,
                               int count)
    : name_(name ? name : ""), text_(text ? text : "") {
    // A null pointer or a count below 1 leaves the list empty, so Number then gives -1 for any
    // index.
    if (numbers && count > 0) numbers_.assign(numbers, numbers + count);
}

ModuleRevision::ModuleRevision(const char* name, const char* text,
                               std::initializer_list<int32_t> numbers)
    : name_(name ? name : ""), text_(text ? text : ""), numbers_(numbers) {}

std::unique_ptr<ModuleRevision> ModuleRevision::Clone() const {
    return std::make_unique<ModuleRevision>(*this);
}

// The result -1 is ambiguous: the "Dll" and "Core" records store -1 as their third number.
int32_t ModuleRevision::Number(int index) const {
    if (index < 0 || index >= static_cast<int>(numbers_.size())) return -1;
    return numbers_[static_cast<size_t>(index)];
}

// With size 5, "kvvix716.dll" is cut to "kvvi" and 4 is returned; the terminator is not counted.
int ModuleRevision::GetModuleText(char* text, int size) const {
    if (!text || size < 1) return -1;
    const size_t n = std::min(text_.size(), static_cast<size_t>(size - 1));
    std::memcpy(text, text_.data(), n);
    text[n] = '\0';
    return static_cast<int>(n);
}

// Both layouts give the same parts: "K-TARN-550A" and "K-TARN-A550" yield number "550" and variant
// 'A'. The length test comes before any indexing, which reaches index 10.
BoardIdentifier ParseBoardIdentifier(const char* identifier) {
    if (!identifier || std::strlen(identifier) != 11 || identifier[6] != '-') KV_RAISE(0);
    BoardIdentifier id{};
    id.prefix = identifier[0];
    const bool digitAt7 = identifier[7] >= '0' && identifier[7] <= '9';
    const char* number = digitAt7 ? identifier + 7 : identifier + 8;
    std::memcpy(id.number, number, 3);
    id.number[3] = '\0';
    id.variant = digitAt7 ? identifier[10] : identifier[7];
    return id;
}

// Revision '2', 'C' is stored as 0, 2, 2.
GrabberRevision::GrabberRevision(const char* identifier, char revisionDigit, char revisionLetter)
    : ModuleRevision("Grabber", identifier, {0, revisionDigit - '0', revisionLetter - 'A'}) {}

// Overridden so that a copy made through the base class keeps this class's GetModuleText.
std::unique_ptr<ModuleRevision> GrabberRevision::Clone() const {
    return std::make_unique<GrabberRevision>(*this);
}

int GrabberRevision::GetModuleText(char* text, int size) const {
    // The identifier part alone is eleven characters; with its terminator it needs twelve.
    if (!text || size < 12) KV_RAISE(0);
    const BoardIdentifier id = ParseBoardIdentifier(Text().c_str());
    std::string out(Text(), 0, 7);
    out += id.number;
    out += id.variant;

    const char* separator = " ";
    for (int32_t number : Numbers()) {
        if (number < 0 || number > 9999) continue;
        char piece[16];
        std::snprintf(piece, sizeof piece, "%s%ld", separator, static_cast<long>(number));
        // Stops before a piece that would leave no room for the terminator. With size 16,
        // "K-TARN-550A 0.2" fits at 15 characters and the next ".2" is dropped.
        if (out.size() + std::strlen(piece) >= static_cast<size_t>(size)) break;
        out += piece;
        // Changes only after a number was printed, so the first one shown follows a space even
        // when earlier ones were skipped.
        separator = ".";
    }
    std::memcpy(text, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size());
}

// The bytes '1','A','2','B',0 give '2' and 'B'. An odd last byte is ignored, a full history yields
// its seventh pair, and the outputs may be null and stay untouched on false.
bool CurrentRevisionPair(const uint8_t* history, int length, char* digit, char* letter) {
    if (!history) return false;
    const int pairs = std::min(length, kIdMemHistoryLength) / 2;
    int current = -1;
    for (int i = 0; i < pairs && history[2 * i] != 0; ++i) current = i;
    if (current < 0) return false;
    if (digit) *digit = static_cast<char>(history[2 * current]);
    if (letter) *letter = static_cast<char>(history[2 * current + 1]);
    return true;
}

std::unique_ptr<ModuleRevision> MakeRevRevision(const int32_t (&version)[3]) {
    return std::make_unique<ModuleRevision>("Rev", "", version, 3);
}

std::unique_ptr<ModuleRevision> MakeDllRevision(int32_t major, int32_t minor) {
    return std::make_unique<ModuleRevision>("Dll", "kvvix716.dll",
                                            std::initializer_list<int32_t>{major, minor, -1});
}

std::unique_ptr<ModuleRevision> MakeCoreRevision(int32_t major, int32_t minor) {
    return std::make_unique<ModuleRevision>("Core", "",
                                            std::initializer_list<int32_t>{major, minor, -1});
}

std::unique_ptr<ModuleRevision> MakeSoDimmRevision(bool fitted) {
    return std::make_unique<ModuleRevision>("SO_DIMM", fitted ? "Y" : "N",
                                            std::initializer_list<int32_t>{});
}

// Destroys the previous record, so pointers obtained from At or Find for this slot become invalid.
// A record passed with a bad index is destroyed too.
void RevisionList::Set(int slot, std::unique_ptr<ModuleRevision> record) {
    if (slot < 0 || slot >= kRevisionSlots) return;
    slots_[slot] = std::move(record);
}

void RevisionList::DeleteAll() {
    for (auto& slot : slots_) slot.reset();
}

const ModuleRevision* RevisionList::At(int slot) const {
    if (slot < 0 || slot >= kRevisionSlots) return nullptr;
    return slots_[slot].get();
}

// Because a miss falls back to slot 0, callers that need an exact match must compare the returned
// record's name.
const ModuleRevision* RevisionList::Find(const char* name) const {
    if (name) {
        for (const auto& slot : slots_) {
            if (slot && slot->Name() == name) return slot.get();
        }
    }
    return slots_[0].get();
}
