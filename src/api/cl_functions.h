// Bodies of the Camera Link serial functions that libkvvix716.so exports. The exported
// cl* names only forward to these: an application may have loaded another library that
// exports the same names globally (the forwarding library, for one), so the library
// never calls the exported names itself.
//
// Serial references are the port index + 1 (1 … 16), stored in the caller's pointer.
#pragma once

#include <cstdint>
#include <vector>

#include "kvvix716.h"

// Boards that carry a Camera Link serial port, sorted by board number. False when
// discovery fails.
bool SerialPortBoards(std::vector<KV_BOARD_INFO>* boards);

// Whether a board identifier names a board with a Camera Link serial port.
bool HasCameraLinkPort(const char* identifier);

int32_t SerialGetNumPorts(uint32_t* count);
int32_t SerialGetPortIdentifier(uint32_t index, char* id, uint32_t* size);
int32_t SerialGetManufacturerInfo(char* name, uint32_t* size, uint32_t* version);
int32_t SerialInit(uint32_t index, void** serialRef);
void SerialClose(void* serialRef);
int32_t SerialRead(void* serialRef, char* buffer, uint32_t* size, uint32_t timeout);
int32_t SerialWrite(void* serialRef, const char* buffer, uint32_t* size, uint32_t timeout);
int32_t SerialGetSupportedBaudRates(void* serialRef, uint32_t* rates);
int32_t SerialSetBaudRate(void* serialRef, uint32_t code);
int32_t SerialFlushPort(void* serialRef);
int32_t SerialGetNumBytesAvail(void* serialRef, uint32_t* count);
int32_t SerialGetErrorText(int32_t code, char* text, uint32_t* size);
