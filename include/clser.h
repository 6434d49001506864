/*
 * clser.h - the Camera Link serial API: types, functions, error codes and baud-rate bits.
 *
 * Implemented by the grabber library (libkvvix716.so) for its own boards and by the
 * forwarding library libclser_kv.so, which Camera Link software loads by file name and
 * which numbers the ports of every grabber library beside it in one sequence.
 *
 * Every function except clSerialClose returns a 32-bit status: CL_ERR_NO_ERR (0) or one of
 * the negative codes below; -1 is an unclassified failure. Sizes are in bytes and are
 * passed by pointer: in, the size of the caller's buffer; out, the size needed or used.
 * Port indexes count from 0. A serial reference names an open port; it is the value
 * clSerialInit stored and stays valid until clSerialClose.
 *
 * clGetNumPorts and clGetPortInfo are offered by the forwarding library only.
 */
#ifndef CLSER_H
#define CLSER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CLSER_API __attribute__((visibility("default")))
#else
#define CLSER_API
#endif

/* Serial reference of an open port. */
typedef void* hSerRef;

/* ---- status codes -------------------------------------------------------------- */

#define CL_ERR_NO_ERR 0
#define CL_ERR_BUFFER_TOO_SMALL (-10001)
#define CL_ERR_MANU_DOES_NOT_EXIST (-10002)
#define CL_ERR_PORT_IN_USE (-10003)
#define CL_ERR_TIMEOUT (-10004)
#define CL_ERR_INVALID_INDEX (-10005)
#define CL_ERR_INVALID_REFERENCE (-10006)
#define CL_ERR_ERROR_NOT_FOUND (-10007)
#define CL_ERR_BAUD_RATE_NOT_SUPPORTED (-10008)
#define CL_ERR_OUT_OF_MEMORY (-10009)
#define CL_ERR_INVALID_PTR (-10011)
#define CL_ERR_UNABLE_TO_LOAD_DLL (-10098)
#define CL_ERR_FUNCTION_NOT_FOUND (-10099)

/* ---- baud-rate bits (clGetSupportedBaudRates, clSetBaudRate) ------------------- */

#define CL_BAUDRATE_9600 1u
#define CL_BAUDRATE_19200 2u
#define CL_BAUDRATE_38400 4u
#define CL_BAUDRATE_57600 8u
#define CL_BAUDRATE_115200 16u
#define CL_BAUDRATE_230400 32u
#define CL_BAUDRATE_460800 64u
#define CL_BAUDRATE_921600 128u

/* ---- interface versions reported by clGetManufacturerInfo ---------------------- */

#define CL_DLL_VERSION_NO_VERSION 1u
#define CL_DLL_VERSION_1_0 2u
#define CL_DLL_VERSION_1_1 3u

/* ---- functions ----------------------------------------------------------------- */

/* Opens port `serialIndex` and stores its reference through `serialRefPtr`. */
CLSER_API int32_t clSerialInit(uint32_t serialIndex, hSerRef* serialRefPtr);
/* Reads up to *bufferSize bytes, waiting at most `serialTimeout` ms; *bufferSize becomes
 * the count read. */
CLSER_API int32_t clSerialRead(hSerRef serialRef, char* buffer, uint32_t* bufferSize,
                               uint32_t serialTimeout);
/* Writes *bufferSize bytes within `serialTimeout` ms; *bufferSize becomes the count
 * written. */
CLSER_API int32_t clSerialWrite(hSerRef serialRef, char* buffer, uint32_t* bufferSize,
                                uint32_t serialTimeout);
/* Closes the port; the reference is invalid afterwards. */
CLSER_API void clSerialClose(hSerRef serialRef);

/* Manufacturer name (NUL-terminated) and the interface version (CL_DLL_VERSION_*). */
CLSER_API int32_t clGetManufacturerInfo(char* manufacturerName, uint32_t* bufferSize,
                                        uint32_t* version);
CLSER_API int32_t clGetNumSerialPorts(uint32_t* numSerialPorts);
/* Identifier text of port `serialIndex`, NUL-terminated. */
CLSER_API int32_t clGetSerialPortIdentifier(uint32_t serialIndex, char* portId,
                                            uint32_t* bufferSize);
/* Bytes received and not yet read. */
CLSER_API int32_t clGetNumBytesAvail(hSerRef serialRef, uint32_t* numBytes);
/* Drops everything received and not yet read. */
CLSER_API int32_t clFlushPort(hSerRef serialRef);
/* Bit set of CL_BAUDRATE_* values the port supports. */
CLSER_API int32_t clGetSupportedBaudRates(hSerRef serialRef, uint32_t* baudRates);
/* `baudRate` is one CL_BAUDRATE_* bit. */
CLSER_API int32_t clSetBaudRate(hSerRef serialRef, uint32_t baudRate);
CLSER_API int32_t clGetErrorText(int32_t errorCode, char* errorText, uint32_t* errorTextSize);

CLSER_API int32_t clGetNumPorts(uint32_t* numPorts);
/* clGetManufacturerInfo and clGetSerialPortIdentifier for port `portIndex` in one call. */
CLSER_API int32_t clGetPortInfo(uint32_t portIndex, char* manufacturerName, uint32_t* nameBytes,
                                char* portId, uint32_t* idBytes, uint32_t* version);

#ifdef __cplusplus
}
#endif

#endif /* CLSER_H */
