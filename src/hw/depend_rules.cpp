#include "hw/depend_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "camera/kv_archive.h"
#include "camera/wildcard.h"
#include "hw/revision.h"

namespace {

// Bounds on what one entry's rules may grow to; a table beyond them is broken, not slow.
constexpr int kMaxSectionsPerBuild = 256;
// Compared with BuildState::parts, which counts nodes and items together.
constexpr int kMaxNodesAndItems = 4096;

// Cuts the name to fit and always terminates it, since the nodes are later compared with strcmp.
void CopyName(char (&field)[kDependNameLength], std::string_view name) {
    const size_t n = std::min(name.size(), sizeof field - 1);
    std::memcpy(field, name.data(), n);
    field[n] = '\0';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsVersionChar(char c) { return IsDigit(c) || c == '.' || c == '*'; }

struct ParsedItem {
    char sign = 0;  // 0: an empty item
    std::string name;
    int32_t minimum[3] = {kVersionAbsent, kVersionAbsent, kVersionAbsent};
    int32_t maximum[3] = {kVersionAbsent, kVersionAbsent, kVersionAbsent};
};

// Reads a sign, an optional name, a minimum, one separator character and a maximum. "+abc 1.2-2"
// gives '+', "abc", minimum 1, 2, absent and maximum 2, absent, absent. A blank item keeps sign 0.
ParsedItem ParseItem(std::string_view item) {
    ParsedItem p;
    size_t i = 0;
    while (i < item.size() && IsBlank(item[i])) ++i;
    if (i == item.size()) return p;
    p.sign = item[i++];
    // A digit right after the sign means there is no name. Otherwise the name runs to the next
    // blank, digits included, so "+abc1.2" is all name and carries no version.
    if (i < item.size() && !IsDigit(item[i])) {
        const size_t start = i;
        while (i < item.size() && !IsBlank(item[i])) ++i;
        p.name.assign(item.substr(start, std::min<size_t>(i - start, kDependNameLength - 1)));
    }
    while (i < item.size() && IsBlank(item[i])) ++i;
    size_t start = i;
    while (i < item.size() && IsVersionChar(item[i])) ++i;
    ParseRuleVersion(item.substr(start, i - start), p.minimum);
    // Any one character serves as separator, and the maximum must follow it directly: in "1.2 - 2"
    // the blank is the separator and the maximum stays absent.
    if (i < item.size()) {
        start = ++i;  // the separator between minimum and maximum
        while (i < item.size() && IsVersionChar(item[i])) ++i;
        ParseRuleVersion(item.substr(start, i - start), p.maximum);
    }
    return p;
}

DependNode* FindNamed(DependNode* first, const char* name) {
    for (DependNode* n = first; n; n = n->nextSibling.get()) {
        if (std::strcmp(n->name, name) == 0) return n;
    }
    return nullptr;
}

// Walks to the empty link at the end, so head may be a firstChild or any nextSibling. The chain
// owns the new node; the returned pointer is only borrowed.
DependNode* AppendToChain(std::unique_ptr<DependNode>& head, const char* name, DependNode* parent) {
    std::unique_ptr<DependNode>* link = &head;
    while (*link) link = &(*link)->nextSibling;
    *link = std::make_unique<DependNode>(name, parent);
    return link->get();
}

// Keeps the order of the rule text, which matters because the last matching item decides in
// DependNode::Test.
void AppendItem(DependNode* node, std::unique_ptr<RevSpan> item) {
    std::unique_ptr<RevSpan>* link = &node->items;
    while (*link) link = &(*link)->next;
    *link = std::move(item);
}

struct BuildState {
    std::vector<std::string> path;  // sections being read, to catch reference cycles
    // Never decremented, so a section reached by several references counts each time.
    int sections = 0;
    int parts = 0;
    bool broken = false;
};

// Adds the rules of one section at node and returns the last category node it touched. Null means
// that the rules are broken or that no category had a value.
DependNode* Build(BuildState& st, DependNode* node, KvArchive& table, const std::string& section) {
    if (st.broken) return nullptr;
    if (++st.sections > kMaxSectionsPerBuild ||
        std::find(st.path.begin(), st.path.end(), section) != st.path.end()) {
        st.broken = true;
        return nullptr;
    }
    st.path.push_back(section);

    DependNode* result = nullptr;
    for (const char* category : kDependCategories) {
        char buffer[kDependValueLength];
        table.ReadString(section.c_str(), category, "", buffer, sizeof buffer);
        std::string_view value(buffer);
        // Only the first line of a value counts.
        value = value.substr(0, value.find('\n'));
        if (value.empty()) continue;

        // The search starts at node itself, so a referenced section that has rules for the
        // category it was referenced from extends that node's chain. Other categories become
        // children of the node.
        DependNode* current = FindNamed(node, category);
        if (!current) current = FindNamed(node->firstChild.get(), category);
        if (!current) {
            current = AppendToChain(node->firstChild, category, node);
            ++st.parts;
        }
        result = current;

        // A comma adds to the current node and a colon starts an alternative: "+a,-b:+c" gives one
        // node with two items and a sibling with one. The flag survives empty items, so the new
        // node is made only when a real item follows.
        bool alternative = false;
        size_t pos = 0;
        while (pos <= value.size() && !st.broken) {
            const size_t end = value.find_first_of(",:", pos);
            const std::string_view text = value.substr(
                pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            const ParsedItem item = ParseItem(text);
            if (item.sign != 0) {
                if (alternative) {
                    // A new alternative of the same category, at the end of the chain.
                    current = AppendToChain(current->nextSibling, current->name, current->parent);
                    result = current;
                    ++st.parts;
                    alternative = false;
                }
                switch (item.sign) {
                    case '+':
                    case '-':
                        AppendItem(current,
                                   std::make_unique<RevSpan>(
                                       item.sign == '+' ? RevSpan::Include : RevSpan::Exclude,
                                       item.name.c_str(), item.minimum, item.maximum));
                        ++st.parts;
                        break;
                    case '>':
                        // A reference that brings no rules would leave the node open to
                        // every board.
                        if (!Build(st, current, table, item.name)) st.broken = true;
                        break;
                    // An unknown sign rejects the whole entry instead of being skipped.
                    default:
                        st.broken = true;
                        break;
                }
            }
            if (end == std::string_view::npos) break;
            if (value[end] == ':') alternative = true;
            pos = end + 1;
        }
        if (st.parts > kMaxNodesAndItems) st.broken = true;
        if (st.broken) break;
    }

    // Only sections still being read are on the path, so two separate references to one section
    // are allowed.
    st.path.pop_back();
    return st.broken ? nullptr : result;
}

}  // namespace

// Components that are not given stay absent, and '*' ends the parse: "1.*" gives 1, any, absent.
// Text after the third component is ignored.
void ParseRuleVersion(std::string_view text, int32_t (&version)[3]) {
    version[0] = version[1] = version[2] = kVersionAbsent;
    size_t i = 0;
    for (int k = 0; k < 3 && i < text.size(); ++k) {
        if (text[i] == '*') {
            version[k] = kVersionAny;
            break;
        }
        if (!IsDigit(text[i])) break;
        int64_t number = 0;
        while (i < text.size() && IsDigit(text[i])) {
            // Clamping at every digit keeps the 64-bit product from overflowing, however long the
            // number is.
            number = std::min<int64_t>(number * 10 + (text[i] - '0'), INT32_MAX);
            ++i;
        }
        version[k] = static_cast<int32_t>(number);
        if (i >= text.size() || text[i] != '.') break;
        ++i;
    }
}

RevSpan::RevSpan(uint32_t k, const char* n, const int32_t (&min)[3], const int32_t (&max)[3])
    : kind(k) {
    CopyName(name, n ? n : "");
    std::copy(min, min + 3, minimum);
    std::copy(max, max + 3, maximum);
}

RevSpan::~RevSpan() {
    // Unlinked one by one so that a long list does not recurse.
    std::unique_ptr<RevSpan> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

// Without a maximum, the given components must match exactly: minimum 1.2 accepts 1.2.7 but not
// 1.3.0. With maximum 1.5, 1.3.0 passes, and so does 1.5.9, because the maximum's third component
// is absent. Components the record lacks are not compared.
bool RevSpan::InRange(const int32_t (&v)[3]) const {
    const bool hasMaximum = maximum[0] != kVersionAbsent;
    for (int k = 0; k < 3; ++k) {
        if (v[k] < 0) break;
        if (minimum[k] < 0) continue;
        if (v[k] != minimum[k]) {
            // A higher component settles the minimum only when a maximum exists to limit it.
            if (v[k] < minimum[k] || !hasMaximum) return false;
            break;
        }
    }
    if (!hasMaximum) return true;
    for (int k = 0; k < 3; ++k) {
        if (v[k] < 0) break;
        if (maximum[k] < 0) continue;
        if (v[k] != maximum[k]) return v[k] < maximum[k];
    }
    return true;
}

bool RevSpan::Matches(const ModuleRevision& record) const {
    const int32_t v[3] = {record.Number(0), record.Number(1), record.Number(2)};
    return WildcardMatch(record.Text().c_str(), name) && InRange(v);
}

DependNode::DependNode(const char* n, DependNode* p) : parent(p) { CopyName(name, n ? n : ""); }

DependNode::~DependNode() {
    std::unique_ptr<DependNode> rest = std::move(nextSibling);
    while (rest) rest = std::move(rest->nextSibling);
}

// A node without items passes even with no record; one with items needs a record. The last
// matching item wins, and since the result starts as false, a list of excludes alone never passes.
bool DependNode::Test(const ModuleRevision* record) const {
    if (!items) return true;
    bool include = false;
    if (record) {
        for (const RevSpan* item = items.get(); item; item = item->next.get()) {
            if (item->Matches(*record)) include = item->kind == RevSpan::Include;
        }
    }
    return include;
}

// On failure the node may already hold part of the tree, so the caller should discard it.
DependNode* BuildDependTree(DependNode* node, KvArchive& table, const char* section) {
    if (!node || !section) return nullptr;
    BuildState st;
    return Build(st, node, table, section);
}

// The node's own items must pass, and then, for each record in the list whose category has child
// nodes, at least one of those alternatives must pass with its whole subtree. A category without
// children sets no condition.
bool CheckDependTree(const DependNode* node, const RevisionList& list) {
    if (!node) return false;
    if (!node->Test(list.Find(node->name))) return false;
    if (!node->firstChild) return true;
    // Every slot is looked at: a missing record must not hide the categories after it.
    for (int slot = 0; slot < kRevisionSlots; ++slot) {
        const ModuleRevision* record = list.At(slot);
        if (!record) continue;
        const char* category = record->Name().c_str();
        const DependNode* first = FindNamed(node->firstChild.get(), category);
        if (!first) continue;
        bool passes = false;
        for (const DependNode* n = first; n && !passes; n = n->nextSibling.get()) {
            // The sibling chain mixes categories, so the name is compared again for each node.
            passes = std::strcmp(n->name, category) == 0 && CheckDependTree(n, list);
        }
        if (!passes) return false;
    }
    return true;
}

bool FirmwareEntryFits(KvArchive& table, const char* baseName, const int32_t (&version)[3],
                       RevisionList& list) {
    DependNode root(baseName);
    if (!BuildDependTree(&root, table, baseName)) {
        // Also removes a version left in the slot by an earlier candidate.
        list.Clear(kRevSlotRev);
        return false;
    }
    // Must come before the check, which looks records up in the list. It stays there when the
    // entry fits.
    list.Set(kRevSlotRev, MakeRevRevision(version));
    const bool fits = CheckDependTree(&root, list);
    if (!fits) list.Clear(kRevSlotRev);
    return fits;
}

// Order is priority: the first fit wins and its version remains in the list. Returns -1 when none
// fits.
int ChooseFirmwareEntry(KvArchive& table, const std::vector<FirmwareCandidate>& candidates,
                        RevisionList& list) {
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (FirmwareEntryFits(table, candidates[i].baseName.c_str(), candidates[i].version, list)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
