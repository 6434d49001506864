// An INF file read as an initialisation file, with the package's INI reader and the INF
// rules (no '#' comments, a header without ']' still names its section): section names
// in the order they first appear, and the lines of a section.
#pragma once

#include <string>
#include <vector>

#include "util/ini_text.h"

class IniFile {
public:
    // Reads `path`, a regular file of at most 1 MiB; false with errno when it cannot be
    // read, is no regular file (a FIFO is refused, not waited for) or is larger (EFBIG).
    // Nothing is kept then.
    bool Load(const std::string& path);

    // Section names as written, each once, in the order of their first appearance.
    const std::vector<std::string>& SectionNames() const { return names_; }

    // The lines of the named section (name compared without regard to case), trimmed, in
    // file order, without blank lines and comments; sections of the same name are joined.
    // Empty when no such section exists.
    std::vector<std::string> SectionLines(const std::string& name) const;

    // Value of `key` (compared without regard to case) in `section`: the text after the
    // first '=' of its line, trimmed and without surrounding double quotes; empty when
    // absent.
    std::string Value(const std::string& section, const std::string& key) const;

private:
    struct Section {
        std::string name;
        std::vector<IniLine> lines;
    };
    const std::vector<IniLine>* Find(const std::string& name) const;

    std::vector<std::string> names_;
    std::vector<Section> sections_;
};
