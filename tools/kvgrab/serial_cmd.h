// kvgrab's Camera Link serial commands.
#pragma once

#include <string>
#include <utility>
#include <vector>

// `kvgrab serial <port> [--baud N] ("command" | -i)`; `args` are the words from
// "serial" and begin with it. Gives the exit status.
int SerialCommand(int argc, char** args);

// Prints the Camera Link serial ports (kvgrab list).
void ListSerialPorts();

// The Camera Link serial ports: index and identifier.
std::vector<std::pair<unsigned, std::string>> SerialPorts();
