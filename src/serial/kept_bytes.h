// Received bytes that a read of a board's line-control register took outside a port's
// receive (a port's start-up, a baud change: the register hands out a byte whatever field
// the read was for). They are kept per board in memory shared by every process, and the
// next receive of any port of that board, in any process, takes them first, as it would
// have taken them from the UART: making a port never loses a byte another port waits for.
//
// All of it under "KV_CAMERA_LINK_MUTEX" (which a port's start-up and baud changes hold).
#pragma once

#include <cstdint>

constexpr const char* kKeptBytesName = "KV_SERIAL_KEPT_kvvix716";

// Keeps `byte` for the board at `location` (its first window's physical address); a byte
// beyond the room is lost like one the UART overran.
void KeepReceivedByte(int32_t location, uint8_t byte);
// Moves up to `room` kept bytes of the board, oldest first, to `out`; gives how many.
// Cheap when nothing is kept: the mutex is taken only when there is something to take.
uint32_t TakeKeptBytes(int32_t location, uint8_t* out, uint32_t room);
// Drops what is kept for the board (a flush).
void DropKeptBytes(int32_t location);
