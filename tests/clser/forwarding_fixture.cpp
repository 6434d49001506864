/*
 * Builds a directory in which the forwarding library finds fake grabber libraries, loads both
 * kinds with dlopen and hands their functions to the tests as structs of pointers. The directory
 * object owns the module handles, so those pointers are usable only while their module stays
 * loaded.
 */
#include "forwarding_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace clsertest {

namespace {

// F is deduced from the slot, so each symbol is cast to its field's own type. A missing symbol
// leaves null in the slot and marks the test as failed without stopping it.
template <typename F>
void Resolve(void* module, const char* name, F* slot) {
    *slot = reinterpret_cast<F>(dlsym(module, name));
    EXPECT_NE(*slot, nullptr) << "no symbol " << name;
}

// Gives the partial fake for anything but kFull, so callers must sort out kNone first.
const char* FakeFile(Fake fake) {
    return fake == Fake::kFull ? CLSER_FAKE_FULL_PATH : CLSER_FAKE_PARTIAL_PATH;
}

}  // namespace

// The records are copied by value and outlive a later clearCalls.
std::vector<FakeCall> FakeApi::Calls() const {
    std::vector<FakeCall> calls;
    for (int i = 0; i < callCount(); ++i) calls.push_back(getCall(i));
    return calls;
}

ForwardingDir::ForwardingDir(Fake lib716, Fake lib616) {
    namespace fs = std::filesystem;
    fs::copy_file(CLSER_LIBRARY_PATH, File("libclser_kv.so"));
    if (lib716 != Fake::kNone) fs::copy_file(FakeFile(lib716), File(k716));
    if (lib616 != Fake::kNone) fs::copy_file(FakeFile(lib616), File(k616));
}

// The handles are closed in the body; the directory member removes the files only afterwards.
ForwardingDir::~ForwardingDir() {
    UnloadForwarder();
    for (void* module : grabbers_) dlclose(module);
}

FakeApi ForwardingDir::Grabber(const char* name) {
    FakeApi api;
    void* module = dlopen(File(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    // The caller then gets a struct of null pointers, which must not be called.
    if (!module) return api;
    grabbers_.push_back(module);
    Resolve(module, "fake_Configure", &api.configure);
    Resolve(module, "fake_SetResult", &api.setResult);
    Resolve(module, "fake_CallCount", &api.callCount);
    Resolve(module, "fake_GetCall", &api.getCall);
    Resolve(module, "fake_ClearCalls", &api.clearCalls);
    return api;
}

ClApi ForwardingDir::LoadForwarder(const std::string& path) {
    ClApi api;
    // Drops the earlier load first, since dlopen on a library still mapped would return the same
    // module with its state kept. Pointers from an earlier ClApi are stale from here on.
    UnloadForwarder();
    forwarder_ =
        dlopen((path.empty() ? File("libclser_kv.so") : path).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(forwarder_, nullptr) << dlerror();
    if (!forwarder_) return api;
    Resolve(forwarder_, "clSerialInit", &api.serialInit);
    Resolve(forwarder_, "clSerialRead", &api.serialRead);
    Resolve(forwarder_, "clSerialWrite", &api.serialWrite);
    Resolve(forwarder_, "clSerialClose", &api.serialClose);
    Resolve(forwarder_, "clGetManufacturerInfo", &api.getManufacturerInfo);
    Resolve(forwarder_, "clGetNumSerialPorts", &api.getNumSerialPorts);
    Resolve(forwarder_, "clGetSerialPortIdentifier", &api.getSerialPortIdentifier);
    Resolve(forwarder_, "clGetNumBytesAvail", &api.getNumBytesAvail);
    Resolve(forwarder_, "clFlushPort", &api.flushPort);
    Resolve(forwarder_, "clGetSupportedBaudRates", &api.getSupportedBaudRates);
    Resolve(forwarder_, "clSetBaudRate", &api.setBaudRate);
    Resolve(forwarder_, "clGetErrorText", &api.getErrorText);
    Resolve(forwarder_, "clGetNumPorts", &api.getNumPorts);
    Resolve(forwarder_, "clGetPortInfo", &api.getPortInfo);
    return api;
}

void ForwardingDir::UnloadForwarder() {
    if (forwarder_) dlclose(forwarder_);
    // The null makes a second unload harmless, as when the destructor follows an explicit one.
    forwarder_ = nullptr;
}

bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD maps nothing new, but success still adds a reference, which the dlclose below
    // gives back.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return false;
    dlclose(module);
    return true;
}

}  // namespace clsertest
