// kvgrab serial: sends a command to the camera on a board's Camera Link serial port and
// prints its reply, or runs a small terminal (-i). A reply is a line ended by CR LF and
// the prompt '>' (docs/simulated_camera_protocol.md); a '>' inside the line is text. A
// camera that ends its replies otherwise is done when it stays quiet for a while.
#include "serial_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "clser.h"
#include "help.h"
#include "kvvix716.h"

namespace {
constexpr uint32_t kWriteTimeout_ms = 2000;
constexpr uint32_t kReplyTimeout_ms = 2000;  // wait for the first byte of a reply
constexpr uint32_t kQuiet_ms = 300;           // silence that ends a reply without prompt
constexpr const char kEndOfReply[] = "\r\n>";

bool ParseNumber(const char* text, unsigned long max, unsigned long* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0' || text[0] == '-' || v > max) return false;
    *value = v;
    return true;
}

// Prints the bytes of a reply as text lines: CR LF and lone CRs become line ends.
void PrintReply(const std::string& reply) {
    std::string text;
    for (size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        if (c == '\r') {
            text += '\n';
            if (i + 1 < reply.size() && reply[i + 1] == '\n') ++i;
        } else {
            text += c;
        }
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

enum class Reply { kComplete, kQuiet, kNone, kFailed };

bool EndsReply(const std::string& bytes) {
    if (bytes == ">") return true;  // an empty line is answered by the prompt alone
    const size_t n = sizeof kEndOfReply - 1;
    return bytes.size() >= n && bytes.compare(bytes.size() - n, n, kEndOfReply) == 0;
}

// Reads one whole reply: up to CR LF '>', or until the camera stays quiet after it
// started answering. Every byte of the reply is taken, so none is left for the next
// command. The prompt is not kept in `reply`.
Reply ReadReply(hSerRef ref, std::string* reply) {
    std::string bytes;
    for (;;) {
        char c = 0;
        uint32_t size = 1;
        const int32_t status =
            clSerialRead(ref, &c, &size, bytes.empty() ? kReplyTimeout_ms : kQuiet_ms);
        if (status == CL_ERR_TIMEOUT || (status == CL_ERR_NO_ERR && size == 0)) {
            *reply = bytes;
            return bytes.empty() ? Reply::kNone : Reply::kQuiet;
        }
        if (status != CL_ERR_NO_ERR) {
            std::fprintf(stderr, "kvgrab: reading the serial port failed (result %d)\n", status);
            *reply = bytes;
            return Reply::kFailed;
        }
        bytes += c;
        if (EndsReply(bytes)) {
            bytes.pop_back();
            *reply = bytes;
            return Reply::kComplete;
        }
    }
}

// Sends one command line; gives the exit status.
int Exchange(hSerRef ref, std::string command) {
    if (command.empty() || command.back() != '\r') command += '\r';
    uint32_t size = static_cast<uint32_t>(command.size());
    const int32_t status = clSerialWrite(ref, command.data(), &size, kWriteTimeout_ms);
    if (status != CL_ERR_NO_ERR) {
        std::fprintf(stderr, "kvgrab: writing to the serial port failed (result %d)\n", status);
        return 1;
    }
    std::string reply;
    const Reply end = ReadReply(ref, &reply);
    PrintReply(reply);
    if (end == Reply::kNone) {
        std::fprintf(stderr, "kvgrab: no reply from the camera within %u ms\n", kReplyTimeout_ms);
        return 1;
    }
    return end == Reply::kFailed ? 1 : 0;
}

// The board number (hex switch) of serial port `port`, from its identifier
// "<identifier> Hex: <number>"; -1 when there is no such port.
int BoardOfPort(uint32_t port) {
    char id[64] = {};
    uint32_t size = sizeof id;
    if (clGetSerialPortIdentifier(port, id, &size) != CL_ERR_NO_ERR) return -1;
    const char* hex = std::strstr(id, " Hex: ");
    if (!hex) return -1;
    char* end = nullptr;
    const long n = std::strtol(hex + 6, &end, 10);
    return (end == hex + 6 || n < 0 || n > 15) ? -1 : static_cast<int>(n);
}

int Interactive(hSerRef ref) {
    std::string line;
    int status = 0;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Whatever the camera sent unasked since the last command comes first.
        uint32_t waiting = 0;
        if (clGetNumBytesAvail(ref, &waiting) == CL_ERR_NO_ERR && waiting > 0) {
            std::string early(waiting, '\0');
            if (clSerialRead(ref, early.data(), &waiting, 0) == CL_ERR_NO_ERR) {
                early.resize(waiting);
                PrintReply(early);
            }
        }
        status = Exchange(ref, line);
    }
    return status;
}
}  // namespace

int SerialCommand(int argc, char** args) {
    using kvgrab::ArgError;
    unsigned long port = 0;
    if (argc < 1) return ArgError("serial", "needs a port number");
    if (!ParseNumber(args[0], 255, &port))
        return ArgError("serial", "port number 0..255 expected, not '%s'", args[0]);
    unsigned long baud = 0;
    bool interactive = false;
    const char* command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = args[i];
        if (a == "--baud") {
            if (i + 1 >= argc || !ParseNumber(args[i + 1], 0xFFFFFFFFul, &baud) || baud == 0)
                return ArgError("serial", "--baud takes a rate in bit/s or a rate code");
            ++i;
        } else if (a == "-i") {
            interactive = true;
        } else if (!command) {
            command = args[i];
        } else {
            return ArgError("serial", "one command only; quote a command with blanks");
        }
    }
    if (interactive && command) return ArgError("serial", "either a command or -i, not both");
    if (!interactive && !command) return ArgError("serial", "needs a command or -i");

    hSerRef ref = nullptr;
    int32_t opened = clSerialInit(static_cast<uint32_t>(port), &ref);
    const int board = opened == CL_ERR_NO_ERR ? -1 : BoardOfPort(static_cast<uint32_t>(port));
    // The port lives in the board's application FPGA, which is configured when a program
    // opens the board; on a fresh machine no program has yet.
    if (board >= 0) {
        const int handle = kv_OpenHW(board, 0);
        if (handle >= 0) {
            kv_CloseHW(handle);
            opened = clSerialInit(static_cast<uint32_t>(port), &ref);
        }
    }
    if (opened != CL_ERR_NO_ERR) {
        uint32_t ports = 0;
        if (clGetNumSerialPorts(&ports) == CL_ERR_NO_ERR && port >= ports)
            std::fprintf(stderr, "kvgrab: no serial port %lu (%u port%s)\n", port, ports,
                         ports == 1 ? "" : "s");
        else
            std::fprintf(stderr,
                         "kvgrab: serial port %lu cannot be opened (result %d): board %d could "
                         "not be opened to configure its application FPGA; close the program "
                         "that holds it, or run kvgrab cameras %d once\n",
                         port, opened, board, board);
        return 1;
    }
    int status = 0;
    if (baud != 0) {
        const int32_t set = clSetBaudRate(ref, static_cast<uint32_t>(baud));
        if (set != CL_ERR_NO_ERR) {
            std::fprintf(stderr, "kvgrab: %lu bit/s is not possible on this port (result %d)\n",
                         baud, set);
            status = 1;
        }
    }
    if (status == 0) {
        clFlushPort(ref);  // nothing stale in front of the reply
        status = interactive ? Interactive(ref) : Exchange(ref, command);
    }
    clSerialClose(ref);
    return status;
}

void ListSerialPorts() {
    uint32_t ports = 0;
    if (clGetNumSerialPorts(&ports) != CL_ERR_NO_ERR || ports == 0) return;
    std::printf("\n%-6s %s\n", "serial", "port identifier");
    for (uint32_t i = 0; i < ports; ++i) {
        char id[64] = {};
        uint32_t size = sizeof id;
        if (clGetSerialPortIdentifier(i, id, &size) != CL_ERR_NO_ERR) continue;
        std::printf("%-6u %s\n", i, id);
    }
}
