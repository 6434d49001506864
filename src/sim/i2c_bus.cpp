/*
 * Carries bytes between a master and the device records of a borrowed bus state. A start idles
 * every device and clears the selection, the address byte then selects at most one device and sets
 * its direction, and data bytes act on that device as its phase allows. Transfer runs these steps
 * in the order they need; register pointers outlive starts and stops, which lets a write place the
 * pointer for a later read.
 */
#include "sim/i2c_bus.h"

#include <cstring>

void SimI2cBus::Start() {
    for (SimI2cDeviceState& d : state_.devices) d.phase = static_cast<uint8_t>(SimI2cPhase::Idle);
    state_.selected = 0;
}

SimI2cDeviceState* SimI2cBus::Selected() {
    // Index + 1 is stored, so zero means nobody; a value beyond the device count also gives null
    // instead of an index outside the array.
    if (state_.selected == 0 || state_.selected > kSimI2cMaxDevices) return nullptr;
    return &state_.devices[state_.selected - 1];
}

SimI2cDeviceState* SimI2cBus::Find(uint8_t address) {
    for (SimI2cDeviceState& d : state_.devices) {
        if (d.kind != static_cast<uint8_t>(SimI2cDeviceKind::None) &&
            d.address == (address & 0xFEu))
            return &d;
    }
    return nullptr;
}

bool SimI2cBus::Address(uint8_t address) {
    state_.selected = 0;
    SimI2cDeviceState* d = Find(address);
    if (!d) {
        ++state_.nacks;
        return false;
    }
    ++d->addressPhases;
    // The count already includes this phase: with ackFromAttempt 3, phases 1 and 2 are refused and
    // the third is acknowledged.
    if (d->addressPhases < d->ackFromAttempt) {
        ++state_.nacks;
        return false;
    }
    state_.selected = static_cast<uint8_t>(d - state_.devices + 1);
    d->phase =
        static_cast<uint8_t>((address & 1u) ? SimI2cPhase::Reading : SimI2cPhase::AwaitPointer);
    return true;
}

bool SimI2cBus::Write(uint8_t value) {
    SimI2cDeviceState* d = Selected();
    if (!d) {
        ++state_.nacks;
        return false;
    }
    switch (static_cast<SimI2cPhase>(d->phase)) {
        case SimI2cPhase::AwaitPointer:
            d->pointer = value;
            d->phase = static_cast<uint8_t>(SimI2cPhase::Writing);
            return true;
        case SimI2cPhase::Writing:
            // EEPROM and the synthesizer's register file both store and move on; the
            // synthesizer's reaction to its registers is modelled by its own block.
            d->bytes[d->pointer] = value;
            d->pointer = static_cast<uint8_t>(d->pointer + 1);
            ++d->bytesWritten;
            return true;
        default:
            // A slave transmitter does not take data.
            ++state_.nacks;
            return false;
    }
}

uint8_t SimI2cBus::Read() {
    SimI2cDeviceState* d = Selected();
    if (!d || d->phase != static_cast<uint8_t>(SimI2cPhase::Reading)) return 0xFF;
    const uint8_t value = d->bytes[d->pointer];
    d->pointer = static_cast<uint8_t>(d->pointer + 1);
    return value;
}

void SimI2cBus::Stop() { Start(); }

// wireBytes counts address bytes and a refused byte too: one byte written and two read make 2 + 3
// = 5.
bool SimI2cBus::Transfer(uint8_t device, const uint8_t* write, int writeCount, uint8_t* read,
                         int readCount, int* wireBytes) {
    int wire = 0;
    bool ok = true;
    if (writeCount > 0) {
        Start();
        ++wire;
        ok = Address(static_cast<uint8_t>(device & 0xFEu));
        for (int i = 0; ok && i < writeCount; ++i) {
            ++wire;
            ok = Write(write[i]);
        }
    }
    // Skipped after a refusal in the write part. With writeCount 0 the read begins at the pointer
    // left by an earlier transfer.
    if (ok && readCount > 0) {
        Start();
        ++wire;
        ok = Address(static_cast<uint8_t>(device | 1u));
        for (int i = 0; ok && i < readCount; ++i) {
            ++wire;
            read[i] = Read();
        }
    }
    Stop();
    if (wireBytes) *wireBytes = wire;
    return ok;
}

SimI2cDeviceState* SimI2cBus::Add(SimI2cDeviceKind kind, uint8_t address) {
    // Find compares write forms, so 0xA1 counts as taken when 0xA0 is present.
    if (kind == SimI2cDeviceKind::None || Find(address)) return nullptr;
    for (SimI2cDeviceState& d : state_.devices) {
        if (d.kind != static_cast<uint8_t>(SimI2cDeviceKind::None)) continue;
        std::memset(&d, 0, sizeof d);
        d.kind = static_cast<uint8_t>(kind);
        d.address = static_cast<uint8_t>(address & 0xFEu);
        // An erased EEPROM reads all ones; a register file starts cleared.
        if (kind == SimI2cDeviceKind::Eeprom) std::memset(d.bytes, 0xFF, sizeof d.bytes);
        return &d;
    }
    return nullptr;
}

void SimI2cBus::Clear() { std::memset(&state_, 0, sizeof state_); }
