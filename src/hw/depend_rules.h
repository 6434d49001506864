// Firmware dependency rules: which bitstream of a container a board may load.
//
// The dependency table (a KvArchive text) has a section per bitstream name without its
// version ("m4k2_cl.bin"). Keys named after the revision categories hold rule values; every
// other key is a remark. A value is a list of items separated by "," (same node) or ":"
// (the next item starts an alternative node of the same category):
//
//   +name min-max   include: the record's text matches the name pattern and its numbers
//                   lie in [min, max]
//   -name min-max   exclude
//   >section        merge the rules of another section here
//
// The name is left out when the item goes on with a digit. A version is up to three
// components: a number, "*" (any; reading stops after it) or absent. A minimum without a
// maximum means exactly that version in the components given.
//
// The rules are read into a tree (BuildDependTree) and the tree is tested against the
// grabber's revision list (CheckDependTree). A table that cannot be evaluated soundly
// (a reference cycle, a reference to a section without rules, an item of unknown kind, an
// absurd size) makes the entry not fit rather than fit everything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KvArchive;
class ModuleRevision;
class RevisionList;

inline constexpr int kDependNameLength = 80;   // names keep at most 79 characters
inline constexpr int kDependValueLength = 80;  // a rule value is read into this many bytes

// The categories in the order they are read. "CamSpeed" has no record: read, never tested.
inline constexpr const char* kDependCategories[] = {"Rev",  "Dll",     "Grabber",
                                                    "Core", "SO_DIMM", "CamSpeed"};

// Version components: a number >= 0, or one of these.
inline constexpr int32_t kVersionAny = -2;     // "*"
inline constexpr int32_t kVersionAbsent = -1;  // not given

// Reads "1.*.*"-style text: 1, -2, -1.
void ParseRuleVersion(std::string_view text, int32_t (&version)[3]);

// One rule item.
struct RevSpan {
    enum : uint32_t { Exclude = 0, Include = 1 };

    RevSpan(uint32_t kind, const char* name, const int32_t (&minimum)[3],
            const int32_t (&maximum)[3]);
    ~RevSpan();  // also deletes the items after it
    RevSpan(const RevSpan&) = delete;
    RevSpan& operator=(const RevSpan&) = delete;

    // The version v lies in [minimum, maximum] as the rules define it.
    bool InRange(const int32_t (&v)[3]) const;
    // Name pattern and range both match the record.
    bool Matches(const ModuleRevision& record) const;

    uint32_t kind;
    char name[kDependNameLength];
    int32_t minimum[3];
    int32_t maximum[3];  // maximum[0] == -1: no maximum given
    std::unique_ptr<RevSpan> next;
};

// One node of the rule tree: a category (or the entry, at the root) with its items. Nodes of
// one category under one parent follow each other in the sibling chain as alternatives.
struct DependNode {
    explicit DependNode(const char* name, DependNode* parent = nullptr);
    ~DependNode();  // deletes its children, the siblings after it and its items
    DependNode(const DependNode&) = delete;
    DependNode& operator=(const DependNode&) = delete;

    // A node without items passes; otherwise the last item that matches the record must be
    // an include. A null record matches no item.
    bool Test(const ModuleRevision* record) const;

    char name[kDependNameLength];
    DependNode* parent;
    std::unique_ptr<DependNode> firstChild;
    std::unique_ptr<DependNode> nextSibling;
    std::unique_ptr<RevSpan> items;
};

// Adds the rules of `section` of `table` to `node`. Gives the last node it worked on, or null
// when the section holds no rule (or the rules cannot be evaluated, see above).
DependNode* BuildDependTree(DependNode* node, KvArchive& table, const char* section);

// Tests the tree against the revision list.
bool CheckDependTree(const DependNode* node, const RevisionList& list);

// Whether the container entry named `baseName` (without version, e.g. "m4k2_cl.bin") with
// `version` fits: its rules exist and pass with `version` as record "Rev" in slot 0. On
// success slot 0 keeps that record; otherwise slot 0 is cleared.
bool FirmwareEntryFits(KvArchive& table, const char* baseName, const int32_t (&version)[3],
                       RevisionList& list);

struct FirmwareCandidate {
    std::string baseName;  // "m4k2_cl.bin"
    int32_t version[3];    // 0, 1, 4
};

// The index of the first candidate that fits (slot 0 then holds its version), or -1.
int ChooseFirmwareEntry(KvArchive& table, const std::vector<FirmwareCandidate>& candidates,
                        RevisionList& list);
