// kvgrab serial: sends a command to the camera on a board's Camera Link serial port and
// prints its reply, or runs a small terminal (-i). A reply is a line ended by CR LF and
// the prompt '>' (docs/simulated_camera_protocol.md); a '>' inside the line is text. A
// camera that ends its replies otherwise is done when it stays quiet for a while.
#include "serial_cmd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "clser.h"
#include "args.h"
#include "help.h"
#include "kvvix716.h"

namespace {
constexpr uint32_t kWriteTimeout_ms = 2000;
constexpr uint32_t kReplyTimeout_ms = 2000;  // wait for the first byte of a reply
constexpr uint32_t kQuiet_ms = 300;           // silence that ends a reply without prompt
constexpr const char kEndOfReply[] = "\r\n>";
// A camera that keeps sending without its prompt is cut off here.
constexpr auto kReplyLimit = std::chrono::seconds(10);
constexpr size_t kReplyLimitBytes = 64 * 1024;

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

enum class Reply { kComplete, kQuiet, kNone, kFailed, kCut };

bool EndsReply(const std::string& bytes) {
    if (bytes == ">") return true;  // an empty line is answered by the prompt alone
    const size_t n = sizeof kEndOfReply - 1;
    return bytes.size() >= n && bytes.compare(bytes.size() - n, n, kEndOfReply) == 0;
}

// Reads one whole reply: up to CR LF '>', or until the camera stays quiet after it
// started answering. Every byte of the reply is taken, so none is left for the next
// command. The prompt is not kept in `reply`. A reply that goes on past the time or
// length limit is cut there.
Reply ReadReply(hSerRef ref, std::string* reply) {
    std::string bytes;
    const auto end = std::chrono::steady_clock::now() + kReplyLimit;
    for (;;) {
        if (bytes.size() >= kReplyLimitBytes ||
            (!bytes.empty() && std::chrono::steady_clock::now() >= end)) {
            *reply = bytes;
            return Reply::kCut;
        }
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
    if (end == Reply::kCut) {
        std::fprintf(stderr,
                     "kvgrab: the reply was cut after %zu bytes: no prompt within %lld s or "
                     "%zu bytes\n",
                     reply.size(), static_cast<long long>(kReplyLimit.count()), kReplyLimitBytes);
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

int SerialCommand(int argc, char** argv) {
    using kvgrab::ArgError;
    unsigned long baud = 0;
    bool interactive = false;
    std::vector<const char*> args;
    const int parsed = kvtools::ParseOptions(
        "kvgrab", argc, argv, {{"baud", 0, true}, {"interactive", 'i', false}},
        [&](const kvtools::OptionRule& o, const char* value) {
            if (o.shortName == 'i') {
                interactive = true;
            } else if (!ParseNumber(value, 0xFFFFFFFFul, &baud) || baud == 0) {
                ArgError("serial", "--baud takes a rate in bit/s or a rate code, not '%s'", value);
                return false;
            }
            return true;
        },
        &args);
    if (parsed != 0) return parsed;
    if (args.empty()) return ArgError("serial", "needs a port number");
    const std::string portArg = args[0];
    unsigned long port = 0;
    if (!ParseNumber(portArg.c_str(), 255, &port))
        return ArgError("serial", "port number 0..255 expected, not '%s'", portArg.c_str());
    if (args.size() > 2) return ArgError("serial", "one command only; quote a command with blanks");
    const char* command = args.size() == 2 ? args[1] : nullptr;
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

std::vector<std::pair<unsigned, std::string>> SerialPorts() {
    std::vector<std::pair<unsigned, std::string>> found;
    uint32_t ports = 0;
    if (clGetNumSerialPorts(&ports) != CL_ERR_NO_ERR) return found;
    for (uint32_t i = 0; i < ports; ++i) {
        char id[64] = {};
        uint32_t size = sizeof id;
        if (clGetSerialPortIdentifier(i, id, &size) == CL_ERR_NO_ERR) found.emplace_back(i, id);
    }
    return found;
}

void ListSerialPorts() {
    const auto ports = SerialPorts();
    if (ports.empty()) return;
    std::printf("\n%-6s %s\n", "serial", "port identifier");
    for (const auto& [index, id] : ports) std::printf("%-6u %s\n", index, id.c_str());
}
