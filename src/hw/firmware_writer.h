// Writing firmware containers: used by kvfw, which makes the built-in image at build
// time, and by tests that need containers of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct FwWriterEntry {
    std::string name;  // stored name, with version; at most 100 characters
    std::vector<uint8_t> data;
    uint32_t mtime = 0;
};

// A ustar archive of the entries in the given order, closed by two zero blocks and padded
// to whole records of 20 blocks, as tar writes them. Raises 0 for a name that is empty or
// longer than 100 characters.
std::vector<uint8_t> FwBuildArchive(const std::vector<FwWriterEntry>& entries);

// One gzip member with the 'OL' extra subfield, deflated at the best compression.
// `comment` (if not empty) goes into the comment field, `fileName` (if not empty) into
// the name field.
std::vector<uint8_t> FwWrapMember(std::span<const uint8_t> data, uint32_t mtime,
                                  std::string_view comment = {}, std::string_view fileName = {});

// The checksum as the container's comment carries it: eight upper-case hex digits.
std::string FwChecksumText(uint32_t checksum);

// The "depend" entry for a dependency table: line ends become CR LF (KvArchive splits
// lines at CR only), trailing line breaks go, the stored size header is put in front and
// the whole is wrapped as a member.
std::vector<uint8_t> FwMakeDependEntry(std::string_view tableText, uint32_t mtime);

// A complete container: archive of the entries, wrapped with its checksum as comment.
std::vector<uint8_t> FwWriteContainer(const std::vector<FwWriterEntry>& entries, uint32_t mtime);
