// A temporary directory holding a copy of libclser_kv.so and fake grabber libraries under
// the names the forwarding library loads, with the functions of both reached by dlsym.
#pragma once

#include <string>
#include <vector>

#include "clser.h"
#include "fake/fake_control.h"
#include "test_util.h"

namespace clsertest {

// The forwarding library's exported functions.
struct ClApi {
    decltype(&clSerialInit) serialInit = nullptr;
    decltype(&clSerialRead) serialRead = nullptr;
    decltype(&clSerialWrite) serialWrite = nullptr;
    decltype(&clSerialClose) serialClose = nullptr;
    decltype(&clGetManufacturerInfo) getManufacturerInfo = nullptr;
    decltype(&clGetNumSerialPorts) getNumSerialPorts = nullptr;
    decltype(&clGetSerialPortIdentifier) getSerialPortIdentifier = nullptr;
    decltype(&clGetNumBytesAvail) getNumBytesAvail = nullptr;
    decltype(&clFlushPort) flushPort = nullptr;
    decltype(&clGetSupportedBaudRates) getSupportedBaudRates = nullptr;
    decltype(&clSetBaudRate) setBaudRate = nullptr;
    decltype(&clGetErrorText) getErrorText = nullptr;
    decltype(&clGetNumPorts) getNumPorts = nullptr;
    decltype(&clGetPortInfo) getPortInfo = nullptr;
};

// Control of one loaded fake grabber library.
struct FakeApi {
    FakeConfigureFn configure = nullptr;
    FakeSetResultFn setResult = nullptr;
    FakeCallCountFn callCount = nullptr;
    FakeGetCallFn getCall = nullptr;
    FakeClearCallsFn clearCalls = nullptr;

    std::vector<FakeCall> Calls() const;
};

enum class Fake { kNone, kFull, kPartial };

inline constexpr const char* k716 = "libkvvix716.so";
inline constexpr const char* k616 = "libkvvix616.so";

// A fresh directory below the build tree (a place from which libraries may be mapped
// executable), removed with everything in it by the destructor.
class ScratchDir : public kvtest::TempDir {
public:
    ScratchDir() : TempDir(std::string(KV_TEST_BINARY_DIR) + "/tests/clser_scratch") {}
};

class ForwardingDir {
public:
    // Copies libclser_kv.so and the chosen fakes as libkvvix716.so and libkvvix616.so.
    ForwardingDir(Fake lib716, Fake lib616);
    ~ForwardingDir();
    ForwardingDir(const ForwardingDir&) = delete;
    ForwardingDir& operator=(const ForwardingDir&) = delete;

    const std::string& Path() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }

    // Loads the fake named `name` ahead of the forwarding library, which then finds it
    // already loaded: its port count can be set before the forwarding library counts.
    FakeApi Grabber(const char* name);
    // Loads the copy of the forwarding library, or the file `path` that leads to it.
    ClApi LoadForwarder(const std::string& path = "");
    void UnloadForwarder();

private:
    ScratchDir dir_;
    void* forwarder_ = nullptr;
    std::vector<void*> grabbers_;
};

// Whether the file is mapped in this process now.
bool IsLoaded(const std::string& path);

}  // namespace clsertest
