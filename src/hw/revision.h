// Revision records of a grabber: what the library, the board, its PCI FPGA core, its memory
// module and the firmware being chosen are. The firmware dependency rules test them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// One module: a name ("Dll", "Grabber", "SO_DIMM" ...), a text (library file name, board
// identifier, "Y"/"N") and a list of numbers (major, minor, build).
class ModuleRevision {
public:
    ModuleRevision(const char* name, const char* text, const int32_t* numbers, int count);
    ModuleRevision(const char* name, const char* text, std::initializer_list<int32_t> numbers);
    ModuleRevision(const ModuleRevision&) = default;
    ModuleRevision& operator=(const ModuleRevision&) = default;
    virtual ~ModuleRevision() = default;

    virtual std::unique_ptr<ModuleRevision> Clone() const;

    // Copies the module text, cut to size - 1 characters and terminated; gives its length,
    // or -1 for a null `text` or a size below 1.
    virtual int GetModuleText(char* text, int size) const;

    const std::string& Name() const { return name_; }
    const std::string& Text() const { return text_; }
    const std::vector<int32_t>& Numbers() const { return numbers_; }
    // Number `index`, or -1 when the record has fewer numbers.
    int32_t Number(int index) const;
    // Size of the number list in bytes (12 for three numbers).
    int Size() const { return static_cast<int>(numbers_.size() * sizeof(int32_t)); }

private:
    std::string name_;
    std::string text_;
    std::vector<int32_t> numbers_;
};

// A board identifier such as "K-TARN-550A" taken apart.
struct BoardIdentifier {
    char prefix;     // index 0
    char number[4];  // three characters, terminated
    char variant;    // the variant letter
};

// Parses an identifier of exactly 11 characters with '-' at index 6: when index 7 is a digit
// the number is at 7..9 and the variant letter at 10, otherwise the variant letter is at 7
// and the number at 8..10. Raises code 0 for any other text.
BoardIdentifier ParseBoardIdentifier(const char* identifier);

// The board's record: name "Grabber", the identifier as text, numbers
// (0, revision digit - '0', revision letter - 'A').
class GrabberRevision : public ModuleRevision {
public:
    GrabberRevision(const char* identifier, char revisionDigit, char revisionLetter);

    std::unique_ptr<ModuleRevision> Clone() const override;

    // The display text: the identifier's first seven characters, its number and variant
    // letter, then " n.n.n" with each number in 0..9999, as far as the buffer allows.
    // Raises code 0 for a buffer that cannot hold the identifier part, or a malformed
    // identifier.
    int GetModuleText(char* text, int size) const override;
};

// The current revision in the identification memory's revision history: up to seven pairs
// (digit, letter); the current one is the pair before the first pair that begins with a zero
// byte. False when the first pair is already empty.
bool CurrentRevisionPair(const uint8_t* history, int length, char* digit, char* letter);

inline constexpr int kIdMemSignatureOffset = 0;    // "KORVEL"
inline constexpr int kIdMemIdentifierOffset = 16;  // 16 bytes, e.g. "K-TARN-550A"
inline constexpr int kIdMemIdentifierLength = 16;
inline constexpr int kIdMemHistoryOffset = 112;  // 14 bytes: seven (digit, letter) pairs
inline constexpr int kIdMemHistoryLength = 14;

// Slots of the revision list and the names of their records.
enum RevisionSlot : int {
    kRevSlotRev = 0,      // "Rev": version of the firmware entry being tested
    kRevSlotDll = 1,      // "Dll": "kvvix716.dll", library major, minor, -1
    kRevSlotGrabber = 2,  // "Grabber": GrabberRevision
    kRevSlotCore = 3,     // "Core": PCI FPGA core major, minor, -1
    kRevSlotSoDimm = 4,   // "SO_DIMM": "Y" when a memory module is fitted, else "N"
};
inline constexpr int kRevisionSlots = 5;

std::unique_ptr<ModuleRevision> MakeRevRevision(const int32_t (&version)[3]);
std::unique_ptr<ModuleRevision> MakeDllRevision(int32_t major, int32_t minor);
std::unique_ptr<ModuleRevision> MakeCoreRevision(int32_t major, int32_t minor);
std::unique_ptr<ModuleRevision> MakeSoDimmRevision(bool fitted);

// The five slots of one grabber, each owning at most one record.
class RevisionList {
public:
    RevisionList() = default;
    RevisionList(const RevisionList&) = delete;
    RevisionList& operator=(const RevisionList&) = delete;

    // Replaces the slot's record (null empties it); an index outside 0..4 is ignored.
    void Set(int slot, std::unique_ptr<ModuleRevision> record);
    void Clear(int slot) { Set(slot, nullptr); }
    void DeleteAll();

    // The record in the slot, or null (also for an index outside 0..4).
    const ModuleRevision* At(int slot) const;
    // The record whose name equals `name`; the record in slot 0 (maybe null) when none does.
    const ModuleRevision* Find(const char* name) const;

private:
    std::unique_ptr<ModuleRevision> slots_[kRevisionSlots];
};
