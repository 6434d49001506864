// The Camera Link serial port of a board: the UART in the application FPGA, reached
// through fields of the second window's readable register set, with a receive ring in
// host memory that collects what the UART handed out and the caller has not read yet.
#pragma once

#include <cstdint>
#include <functional>

#include "hw/log_reg.h"

class HardwareAccess;

// Taken by the standard serial functions of every process and by baud-rate changes.
constexpr const char* kCameraLinkMutex = "KV_CAMERA_LINK_MUTEX";

// Result of BaudFromCode for a code that names no rate the port can make.
constexpr int32_t kBaudNotSupported = -10008;

// The operations of a serial port, in slot order.
class CameraLink {
public:
    CameraLink() = default;
    CameraLink(const CameraLink&) = delete;
    CameraLink& operator=(const CameraLink&) = delete;
    virtual ~CameraLink() = default;

    // `rate` is a baud code or a rate (BaudFromCode); raises -24 when neither.
    /* 0 */ virtual void SetBaudRate(uint32_t rate) = 0;
    // Bits per second of a code of the standard (1 = 9600 … 64 = 460800) or of a value
    // above 100 taken as the rate itself; kBaudNotSupported otherwise.
    /* 1 */ virtual int32_t BaudFromCode(uint32_t code) = 0;
    // Sends 1..8 bytes. `budget_us` is the waiting time left to the caller, counted down
    // while the transmitter is busy. 0, or -1 when the budget ran out.
    /* 2 */ virtual int WriteChunk(const uint8_t* data, int count, int64_t* budget_us) = 0;
    // Sends *count bytes within `timeout_ms`; *count becomes the bytes sent. Raises -99
    // when the transmitter stays busy.
    /* 3 */ virtual void Write(const uint8_t* data, uint32_t* count, int64_t timeout_ms) = 0;
    // Moves up to `count` bytes from the UART into the ring. `timeout` -1: only what is
    // there; otherwise up to timeout + 1 empty polls 1 ms apart (none apart for 0), after
    // which -99 is raised. 0, or -1 when the ring filled up first.
    /* 4 */ virtual int FillRing(uint32_t count, int64_t timeout) = 0;
    /* 5 */ virtual int BytesInRing() const = 0;
    // Copies up to `count` bytes out of the ring; gives the bytes copied.
    /* 6 */ virtual uint32_t TakeFromRing(uint8_t* buffer, uint32_t count) = 0;
    // Reads *count bytes, waiting up to `timeout` (FillRing) for what the ring lacks; at
    // most the ring's capacity per call. *count becomes and the result is the bytes read.
    // Raises -99 (with *count 0, the bytes staying in the ring) on a time-out.
    /* 7 */ virtual uint32_t Read(uint8_t* buffer, uint32_t* count, int64_t timeout) = 0;
    // Drops the ring and what the UART holds.
    /* 8 */ virtual void Flush() = 0;
};

class CameraLink7 : public CameraLink {
public:
    static constexpr uint32_t kRingBytes = 1024;

    // The port on the readable register set of a board's second window (borrowed; it must
    // outlive the port); enables the UART and sets `baud`. Raises -99 when the UART does
    // not answer (application FPGA not configured), -24 for a rate it cannot make.
    // `boardLocation` (the board's first window's physical address) names the board whose
    // other ports get the bytes this port's start-up and baud changes take from the UART
    // (serial/kept_bytes.h); 0 keeps them in this port's ring.
    CameraLink7(HardwareAccess* registers, uint32_t baud, int32_t boardLocation = 0);

    void SetBaudRate(uint32_t rate) override;
    int32_t BaudFromCode(uint32_t code) override;
    int WriteChunk(const uint8_t* data, int count, int64_t* budget_us) override;
    void Write(const uint8_t* data, uint32_t* count, int64_t timeout_ms) override;
    int FillRing(uint32_t count, int64_t timeout) override;
    int BytesInRing() const override;
    uint32_t TakeFromRing(uint8_t* buffer, uint32_t count) override;
    uint32_t Read(uint8_t* buffer, uint32_t* count, int64_t timeout) override;
    void Flush() override;

    int32_t Baud() const { return baud_; }

    // What a receive does between two empty polls instead of the driver's 1 ms wait (null:
    // that wait). The grabber's port gets one that lets go of the board's gate meanwhile;
    // it may raise when the board was closed, and then nothing of the port is touched again.
    void SetWaitPause(std::function<void()> pause) { pause_ = std::move(pause); }
    uint32_t Divisor() const { return divisor_; }

private:
    bool RingFull() const { return (writeIndex_ + 1) % kRingBytes == readIndex_; }
    void Put(uint8_t byte);
    // Reads the line-control register into the shadow and keeps the byte the read took
    // for the board's next receive.
    void ReadLineControl();
    // Writes a field of the line-control register composed in the shadow just read, so
    // that the write does not read the register again and take a byte.
    void WriteLineControl(LongLogReg& field, uint32_t value);
    // Nanoseconds `bytes` take on the wire at the programmed divisor.
    int64_t WireTime_ns(int bytes) const;

    LongLogReg control_;
    LongLogReg txDataLow_;
    LongLogReg txDataHigh_;
    LongLogReg txStart_;
    LongLogReg txCount_;
    LongLogReg enable_;
    LongLogReg reset_;
    LongLogReg flag29_;
    LongLogReg flag28_;
    LongLogReg divisorField_;
    LongLogReg receive_;
    LongLogReg lineWord_;  // the whole line-control register

    uint8_t ring_[kRingBytes] = {};
    uint32_t writeIndex_ = 0;
    uint32_t readIndex_ = 0;
    int32_t location_ = 0;  // the board, for the bytes kept for its next receive
    std::function<void()> pause_;
    int32_t baud_ = 0;      // the rate last set
    uint32_t divisor_ = 0;  // the divisor last programmed
};
