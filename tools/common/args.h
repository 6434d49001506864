// Command-line options of the package's tools through getopt_long, with the tools' own
// way of reporting a wrong command line: one line on standard error naming the bad
// argument, and exit status 2. Options may stand before, between or after the positional
// arguments; "--" ends the options.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvtools {

struct OptionRule {
    const char* longName;  // without the dashes
    char shortName;        // 0: none
    bool takesValue;
};

// Parses argv[1..argc-1] (argv[0] names the command in messages). For each option calls
// `on(rule, value)` (value null without one), which gives false after reporting an error
// itself. Positional arguments land in `positional`. Gives 0, or 2 after one line on
// standard error: "<tool> <command>: unknown <unknown> 'X'" or "... -o needs a value",
// each followed by " (<tool> <command> --help)".
inline int ParseOptions(const char* tool, int argc, char** argv,
                        std::initializer_list<OptionRule> rules,
                        const std::function<bool(const OptionRule&, const char*)>& on,
                        std::vector<const char*>* positional, const char* unknown = "argument") {
    const char* command = argv[0];
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "%s %s: %s (%s %s --help)\n", tool, command, message.c_str(), tool,
                     command);
        return 2;
    };
    std::string shorts = ":";  // ':' first: a missing value is told apart from an unknown option
    std::vector<option> longs;
    std::vector<const OptionRule*> bySlot;
    for (const OptionRule& s : rules) {
        if (s.shortName) {
            shorts += s.shortName;
            if (s.takesValue) shorts += ':';
        }
        longs.push_back(option{s.longName, s.takesValue ? required_argument : no_argument,
                               nullptr, 0x100 + static_cast<int>(bySlot.size())});
        bySlot.push_back(&s);
    }
    longs.push_back(option{nullptr, 0, nullptr, 0});
    opterr = 0;
    optind = 0;  // glibc: a full restart of the scan
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), &index);
        if (c == -1) break;
        const char* word = argv[optind - 1];
        if (c == '?') return fail(std::string("unknown ") + unknown + " '" + word + "'");
        if (c == ':') {
            // The option word itself, without a value glued to it.
            std::string name = word;
            const size_t eq = name.find('=');
            if (eq != std::string::npos) name.resize(eq);
            return fail(name + " needs a value");
        }
        const OptionRule* rule = nullptr;
        if (c >= 0x100) {
            rule = bySlot[static_cast<size_t>(c - 0x100)];
        } else {
            for (const OptionRule* s : bySlot)
                if (s->shortName == c) rule = s;
        }
        if (!rule) return fail(std::string("unknown ") + unknown + " '" + word + "'");
        if (!on(*rule, rule->takesValue ? optarg : nullptr)) return 2;
    }
    for (int i = optind; i < argc; ++i) positional->push_back(argv[i]);
    return 0;
}

}  // namespace kvtools
