/**
 * @file clser.h
 * @brief The Camera Link serial API: types, functions, error codes and baud-rate bits.
 *
 * Implemented by the grabber library (libkvvix716.so) for its own boards and by the
 * forwarding library libclser_kv.so, which Camera Link software loads by file name and
 * which numbers the ports of every grabber library beside it in one sequence.
 *
 * Every function except clSerialClose returns a 32-bit status: CL_ERR_NO_ERR (0) or one of
 * the negative codes below; -1 is an unclassified failure. Sizes are in bytes and are
 * passed by pointer: in, the size of the caller's buffer; out, the size needed or used.
 * Port indexes count from 0. A serial reference names an open port; it is the value
 * clSerialInit stored and stays valid until clSerialClose. The ports need no open board
 * (kv_OpenHW); a port opens at 9600 bit/s. Functions of both libraries may be called from
 * several processes: each call holds a system-wide lock.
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
#define CLSER_API __attribute__((visibility("default"))) /**< marks the exported functions */
#else
#define CLSER_API
#endif

/** Serial reference of an open port (a small number, not a memory address). */
typedef void* hSerRef;

/* ---- status codes -------------------------------------------------------------- */

#define CL_ERR_NO_ERR 0 /**< success */
#define CL_ERR_BUFFER_TOO_SMALL (-10001) /**< the caller's buffer is too small; the size needed was stored */
#define CL_ERR_MANU_DOES_NOT_EXIST (-10002) /**< no such manufacturer */
#define CL_ERR_PORT_IN_USE (-10003) /**< the port is in use */
#define CL_ERR_TIMEOUT (-10004) /**< the transfer did not complete in time (or the port failed) */
#define CL_ERR_INVALID_INDEX (-10005) /**< no port with that index */
#define CL_ERR_INVALID_REFERENCE (-10006) /**< the serial reference names no open port */
#define CL_ERR_ERROR_NOT_FOUND (-10007) /**< no text for that error code */
#define CL_ERR_BAUD_RATE_NOT_SUPPORTED (-10008) /**< the port cannot run at that rate */
#define CL_ERR_OUT_OF_MEMORY (-10009) /**< out of memory */
#define CL_ERR_INVALID_PTR (-10011) /**< a null pointer where one is needed */
#define CL_ERR_UNABLE_TO_LOAD_DLL (-10098) /**< a grabber library cannot be loaded */
#define CL_ERR_FUNCTION_NOT_FOUND (-10099) /**< the grabber library lacks the function */

/* ---- baud-rate bits (clGetSupportedBaudRates, clSetBaudRate) ------------------- */

#define CL_BAUDRATE_9600 1u /**< 9600 bit/s */
#define CL_BAUDRATE_19200 2u /**< 19200 bit/s */
#define CL_BAUDRATE_38400 4u /**< 38400 bit/s */
#define CL_BAUDRATE_57600 8u /**< 57600 bit/s */
#define CL_BAUDRATE_115200 16u /**< 115200 bit/s */
#define CL_BAUDRATE_230400 32u /**< 230400 bit/s */
#define CL_BAUDRATE_460800 64u /**< 460800 bit/s (settable, not reported as supported) */
#define CL_BAUDRATE_921600 128u /**< 921600 bit/s (not supported by these boards) */

/* ---- interface versions reported by clGetManufacturerInfo ---------------------- */

#define CL_DLL_VERSION_NO_VERSION 1u /**< no version */
#define CL_DLL_VERSION_1_0 2u /**< version 1.0 of the standard */
#define CL_DLL_VERSION_1_1 3u /**< version 1.1 of the standard (what these libraries report) */

/* ---- functions ----------------------------------------------------------------- */

/**
 * Opens serial port @p serialIndex (0 .. clGetNumSerialPorts() - 1); a port already open
 * in this process is reused.
 * @param serialIndex  port index
 * @param serialRefPtr receives the serial reference for the other functions
 * @return CL_ERR_NO_ERR; -1 when there is no board with that port (or discovery fails);
 *         CL_ERR_INVALID_INDEX from the forwarding library for an index beyond all ports.
 */
CLSER_API int32_t clSerialInit(uint32_t serialIndex, hSerRef* serialRefPtr);

/**
 * Reads up to *bufferSize bytes received from the camera, waiting at most @p serialTimeout ms.
 * @param serialRef     reference from clSerialInit
 * @param buffer        receives the bytes
 * @param bufferSize    in: bytes wanted; out: bytes read
 * @param serialTimeout milliseconds to wait
 * @return CL_ERR_NO_ERR; CL_ERR_TIMEOUT when fewer bytes came in time; CL_ERR_INVALID_REFERENCE.
 */
CLSER_API int32_t clSerialRead(hSerRef serialRef, char* buffer, uint32_t* bufferSize,
                               uint32_t serialTimeout);

/**
 * Sends *bufferSize bytes to the camera within @p serialTimeout ms.
 * @param serialRef     reference from clSerialInit
 * @param buffer        the bytes
 * @param bufferSize    in: bytes to send; out: bytes sent
 * @param serialTimeout milliseconds to send them in
 * @return CL_ERR_NO_ERR; CL_ERR_TIMEOUT; CL_ERR_INVALID_REFERENCE.
 */
CLSER_API int32_t clSerialWrite(hSerRef serialRef, char* buffer, uint32_t* bufferSize,
                                uint32_t serialTimeout);

/** Closes the port; the reference is invalid afterwards. An invalid reference is ignored. */
CLSER_API void clSerialClose(hSerRef serialRef);

/**
 * Manufacturer name and the interface version.
 * @param manufacturerName receives the name, NUL-terminated
 * @param bufferSize       in: bytes of @p manufacturerName; out: bytes the name needs
 * @param version          receives CL_DLL_VERSION_1_1
 * @return CL_ERR_NO_ERR; CL_ERR_BUFFER_TOO_SMALL (also for a null name); -1 from the forwarding
 *         library when no grabber library was found.
 */
CLSER_API int32_t clGetManufacturerInfo(char* manufacturerName, uint32_t* bufferSize,
                                        uint32_t* version);

/**
 * Number of serial ports (boards with a Camera Link serial port; in the forwarding
 * library, of all grabber libraries beside it).
 * @param numSerialPorts receives the count
 * @return CL_ERR_NO_ERR.
 */
CLSER_API int32_t clGetNumSerialPorts(uint32_t* numSerialPorts);

/**
 * Identifier text of a port: the board identifier and its board number, e.g.
 * "K-M4K2-200A Hex: 0".
 * @param serialIndex port index
 * @param portId      receives the text, NUL-terminated
 * @param bufferSize  in: bytes of @p portId; out: bytes the text needs
 * @return CL_ERR_NO_ERR; CL_ERR_BUFFER_TOO_SMALL; CL_ERR_INVALID_INDEX; -1 when discovery fails.
 */
CLSER_API int32_t clGetSerialPortIdentifier(uint32_t serialIndex, char* portId,
                                            uint32_t* bufferSize);

/**
 * Bytes received from the camera and not yet read (does not wait).
 * @param serialRef reference from clSerialInit
 * @param numBytes  receives the count
 * @return CL_ERR_NO_ERR; -1 on a port failure; CL_ERR_INVALID_REFERENCE.
 */
CLSER_API int32_t clGetNumBytesAvail(hSerRef serialRef, uint32_t* numBytes);

/**
 * Drops everything received and not yet read.
 * @return CL_ERR_NO_ERR; -1 on a port failure; CL_ERR_INVALID_REFERENCE.
 */
CLSER_API int32_t clFlushPort(hSerRef serialRef);

/**
 * Rates the port supports.
 * @param serialRef reference from clSerialInit
 * @param baudRates receives a bit set of CL_BAUDRATE_* values (9600 to 230400)
 * @return CL_ERR_NO_ERR; CL_ERR_INVALID_REFERENCE.
 */
CLSER_API int32_t clGetSupportedBaudRates(hSerRef serialRef, uint32_t* baudRates);

/**
 * Sets the port's rate.
 * @param serialRef reference from clSerialInit
 * @param baudRate  one CL_BAUDRATE_* bit from 9600 to 460800 (1..64), or a rate in bit/s
 *                  (values above 100) that the port's divisor makes closely enough
 * @return CL_ERR_NO_ERR; CL_ERR_BAUD_RATE_NOT_SUPPORTED; -1 when the port cannot be set;
 *         CL_ERR_INVALID_REFERENCE.
 */
CLSER_API int32_t clSetBaudRate(hSerRef serialRef, uint32_t baudRate);

/**
 * Text of a status code; the grabber library has none.
 * @return CL_ERR_ERROR_NOT_FOUND; -1 from the forwarding library without a grabber library.
 */
CLSER_API int32_t clGetErrorText(int32_t errorCode, char* errorText, uint32_t* errorTextSize);

/**
 * Number of serial ports of all grabber libraries beside the forwarding library (same as
 * clGetNumSerialPorts).
 * @param numPorts receives the count
 * @return CL_ERR_NO_ERR.
 */
CLSER_API int32_t clGetNumPorts(uint32_t* numPorts);

/**
 * clGetManufacturerInfo and clGetSerialPortIdentifier for port @p portIndex in one call.
 * @param portIndex        port index
 * @param manufacturerName receives the manufacturer name; @param nameBytes in/out its size
 * @param portId           receives the port identifier; @param idBytes in/out its size
 * @param version          receives the interface version
 * @return CL_ERR_NO_ERR; CL_ERR_INVALID_INDEX (before any other failure); CL_ERR_BUFFER_TOO_SMALL.
 */
CLSER_API int32_t clGetPortInfo(uint32_t portIndex, char* manufacturerName, uint32_t* nameBytes,
                                char* portId, uint32_t* idBytes, uint32_t* version);

#ifdef __cplusplus
}
#endif

#endif /* CLSER_H */
