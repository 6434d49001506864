// kvgrab's help texts and the handling of wrong command lines: a wrong argument gets one
// line on standard error and exit status 2.
#pragma once

#include <cstddef>

namespace kvgrab {

// "-h" or "--help".
bool IsHelp(const char* arg);

// The help of `command` (nullptr: kvgrab's own) on standard output; false when there is no
// such command.
bool PrintHelp(const char* command);

// "kvgrab <command>: <message> (kvgrab <command> --help)" on standard error; gives 2.
int ArgError(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A whole decimal number from `min` to `max`; false for anything else.
bool ParseNumber(const char* text, long long min, long long max, long long* value);

// The command line of a command that takes `--json` and `operands` operands (list: none;
// info and cameras: a board number, given back in `board` when asked for). 0, or the exit
// status of a wrong command line after its message.
int ParseJsonCommand(int argc, char** argv, size_t operands, bool* json, int* board = nullptr);

}  // namespace kvgrab
