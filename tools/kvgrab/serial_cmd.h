// kvgrab's Camera Link serial commands.
#pragma once

// `kvgrab serial <port> [--baud N] ("command" | -i)`; `args` are the words after
// "serial". Gives the exit status.
int SerialCommand(int argc, char** args);

// Prints the Camera Link serial ports (kvgrab list).
void ListSerialPorts();
