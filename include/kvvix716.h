/**
 * @file kvvix716.h
 * @brief C interface of the M4K2 grabber library (libkvvix716.so).
 *
 * Every function returns a 32-bit signed result unless a pointer is stated. On failure
 * the result is -1 (null for pointer results) and the reason is the calling thread's
 * last error, read with kv_GetErrorCode / kv_GetErrorCodeEx. `board` is the handle that
 * kv_OpenHW / kv_OpenHWEx gave (0..15); every board function fails with last error -1
 * for a handle outside 0..15 and -13 for a board that is not open.
 *
 * Functions named kv__Xxx are second entries of kv_Xxx: same parameters, same result.
 *
 * Units: pixel clock in Hz (MHz in the camera features record), exposure and cycle
 * time in microseconds, window and frame sizes in pixels and lines.
 *
 * Error codes an application meets (kv_GetErrorCode):
 * | code | meaning |
 * |---|---|
 * | 4, 3, 2 | archive file: no valid memory, invalid file size, file cannot be opened |
 * | 1 | the board is open in another process (or already in this one) |
 * | 0 | unclassified failure (board table full, hardware layer, timing out of range) |
 * | -1 | board handle outside 0..15; no board with the requested number |
 * | -4 | no grabber board present |
 * | -6 | a frame buffer or its memory cannot be made |
 * | -7 | kv_InitHW before a context was loaded |
 * | -10 | out of memory |
 * | -12, -37 | the image does not fit the buffer (bytes per frame, frames) |
 * | -13 | the handle names no open board |
 * | -15 | empty, missing or unwritable file |
 * | -16 | a context file value that does not fit its setting |
 * | -18 | context file of an unsupported version |
 * | -19, -29 | no such buffer |
 * | -21 | unsupported acquisition memory format |
 * | -22 | "Function not implemented" on these boards |
 * | -23 | a wait for the hardware timed out |
 * | -24 | invalid argument (null pointer, value out of range, array too small) |
 * | -25 | missing event handle or callback |
 * | -28 | the board's identification memory does not answer |
 * | -38 | a DMA channel did not reach the requested state |
 * | -40 | channel of a setting out of range |
 * | -41 | kernel driver not present ("Driver not present") |
 * | -44 | an object of the library cannot be made |
 * | -45 | two boards carry the same board number |
 * | -46 | pixel clock outside the camera's or synthesizer's range |
 * | -48 | camera type not in the camera database (or not supported) |
 * | -97 | timing configuration beyond the fourth channel |
 * | -98 | camera database made for another board type |
 * | -99 | hardware did not answer (I2C, clock synthesizer, serial time-out) |
 * | -101, -102 | FPGA configuration failed; firmware file missing or name too long |
 * | -300 .. -307 | interrupt events: not in the driver, already active, none active, invalid mask, invalid priority, cannot be made, thread not started |
 */
#ifndef KVVIX716_H
#define KVVIX716_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KV_API __attribute__((visibility("default"))) /**< marks the exported functions */
#else
#define KV_API
#endif

/* ---- public records ------------------------------------------------------------ */

/** Board-info record, 88 bytes, filled by kv_GetBoardInfo: one per board. @ingroup boards */
typedef struct KV_BOARD_INFO {
    int32_t reserved;        /**<  0: not written by discovery */
    int32_t boardNumber;     /**<  4: hex switch (or position for device 17) */
    int32_t revision1;       /**<  8: first revision character, e.g. '1' */
    int32_t revision2;       /**< 12: second revision character, e.g. 'B' */
    char identifier[16];     /**< 16: e.g. "K-M4K2-200A"; not terminated when all 16 are used */
    int32_t zero;            /**< 32: 0 */
    uint16_t deviceNumber;   /**< 36: the driver's device number */
    uint16_t vendorId;       /**< 38: PCI vendor identifier */
    uint16_t deviceId;       /**< 40: PCI device identifier */
    uint16_t subVendorId;    /**< 42: PCI subsystem vendor identifier */
    uint16_t subSystemId;    /**< 44: PCI subsystem identifier */
    uint16_t pad46;          /**< 46: padding */
    uint32_t bar0Address;    /**< 48: physical address of the first register window */
    uint32_t bar0Length;     /**< 52: length of the first register window */
    uint64_t bar0Mapped;     /**< 56: 0 in discovery results */
    uint32_t bar1Address;    /**< 64: physical address of the second register window */
    uint32_t bar1Length;     /**< 68: length of the second register window */
    uint64_t bar1Mapped;     /**< 72: 0 in discovery results */
    uint8_t reserved80;      /**< 80: 255 */
    uint8_t pad81[7];        /**< 81: padding */
} KV_BOARD_INFO;

/** Board-identifier entry of kv_GetBoardIdentifiers; the caller chooses the stride and at
 *  most 40 bytes are written per entry. @ingroup boards */
typedef struct KV_BOARD_IDENTIFIER {
    char name[32];           /**< display name, NUL-terminated */
    int32_t boardNumber;     /**< hex switch, for kv_OpenHW */
    int32_t instance;        /**< 0 for a board with one instance */
} KV_BOARD_IDENTIFIER;

#pragma pack(push, 1)
/** Camera-features record, 129 bytes, packed, little-endian (kv_GetSupportedCamFeaturesEx).
 *  @ingroup camera */
typedef struct KV_CAM_FEATURES {
    uint8_t index;           /**<   0: camera index in the database */
    char name[32];           /**<   1: camera name, its first 31 characters, zero-filled */
    uint32_t pictureFormat;  /**<  33: "PictureFormat" of the database */
    uint32_t fixedClock;     /**<  37: 1 when the pixel clock cannot be changed */
    double pixelClock;       /**<  41: default pixel clock, MHz */
    uint32_t areaCamera;     /**<  49: 1 area camera, 0 line camera */
    double minPixelClock;    /**<  53: lowest pixel clock, MHz */
    uint32_t one;            /**<  61: 1 */
    double maxPixelClock;    /**<  65: highest pixel clock, MHz */
    uint32_t startX;         /**<  73: first pixel of a line the camera sends */
    uint32_t startY;         /**<  77: first line of a frame */
    uint32_t sizeX;          /**<  81: pixels per line */
    uint32_t linesPerFrame;  /**<  85: lines per frame (0 for line cameras) */
    uint32_t zero89[4];      /**<  89: 0 */
    uint32_t pixelSize;      /**< 105: significant bits per pixel (24 RGB) */
    uint32_t sigStd;         /**< 109: "SigStd" of the database */
    uint32_t alignX;         /**< 113: window width and x steps, pixels */
    uint32_t alignY;         /**< 117: window height and y steps, lines */
    uint32_t zero121[2];     /**< 121: 0 */
} KV_CAM_FEATURES;

/** Script parameter entry of kv_GetScriptPara, 44 bytes. @ingroup camera */
typedef struct KV_SCRIPT_PARA {
    int32_t value;           /**< value in force */
    int32_t minimum;         /**< lowest value the camera takes (0 and 0: no limits) */
    int32_t maximum;         /**< highest value */
    char description[32];    /**< what the camera's timing formulas use it for */
} KV_SCRIPT_PARA;
#pragma pack(pop)

#if defined(__cplusplus)
static_assert(sizeof(KV_BOARD_INFO) == 88, "board-info record is 88 bytes");
static_assert(offsetof(KV_BOARD_INFO, bar0Address) == 48, "board-info layout");
static_assert(offsetof(KV_BOARD_INFO, bar1Mapped) == 72, "board-info layout");
static_assert(offsetof(KV_BOARD_INFO, reserved80) == 80, "board-info layout");
static_assert(sizeof(KV_BOARD_IDENTIFIER) == 40, "board-identifier entry is 40 bytes");
static_assert(sizeof(KV_CAM_FEATURES) == 129, "camera-features record is 129 bytes");
static_assert(offsetof(KV_CAM_FEATURES, alignY) == 117, "camera-features layout");
static_assert(sizeof(KV_SCRIPT_PARA) == 44, "script parameter entry is 44 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(KV_BOARD_INFO) == 88, "board-info record is 88 bytes");
_Static_assert(offsetof(KV_BOARD_INFO, bar1Mapped) == 72, "board-info layout");
_Static_assert(sizeof(KV_BOARD_IDENTIFIER) == 40, "board-identifier entry is 40 bytes");
_Static_assert(sizeof(KV_CAM_FEATURES) == 129, "camera-features record is 129 bytes");
_Static_assert(sizeof(KV_SCRIPT_PARA) == 44, "script parameter entry is 44 bytes");
#endif

/** Callback of kv_EnableIRQ, called on the library's event thread: the board's global
 *  status word, the event bits (channel c at bits 8c..8c+7) and the user data. @ingroup events */
typedef void (*KV_IRQ_CALLBACK)(uint32_t status, uint32_t events, void* userData);

/** @addtogroup acquisition
 *  @{ */
/* ---- kv_Acquire modes ----------------------------------------------------------- */
#define KV_ACQ_SINGLE     0 /**< fill each frame of the buffer once, then stop */
#define KV_ACQ_CONTINUOUS 1 /**< fill the ring of frames over and over */
#define KV_ACQ_STOP       3 /**< stop and reset every channel */
/** @} */

/** @addtogroup events
 *  @{ */
/* ---- kv_EnableIRQ / kv_SetIrqEvents event bits ---------------------------------- */
#define KV_IRQ_FRAME_END   0x01 /**< the last piece of a frame was written */
#define KV_IRQ_EVENT_02    0x02 /**< event bit 1 (KV_IRQ_ACQ_END) */
#define KV_IRQ_EVENT_04    0x04 /**< event bit 2 (KV_IRQ_FRAME_START) */
#define KV_IRQ_EVENT_10    0x10 /**< event bit 4 (KV_IRQ_TRIGGER) */
#define KV_IRQ_ACQ_END     KV_IRQ_EVENT_02 /**< a single acquisition wrote its last frame */
#define KV_IRQ_FRAME_START KV_IRQ_EVENT_04 /**< the first bytes of a frame were written */
#define KV_IRQ_TRIGGER     KV_IRQ_EVENT_10 /**< the trigger logic fired */
/** @} */

/** @addtogroup camera
 *  @{ */
/* ---- setting numbers of kv_GetSetting ------------------------------------------- */
#define KV_ACQSIZEX            1   /**< window width */
#define KV_ACQSIZEY            2   /**< window height (doubled for field formats) */
#define KV_ACQORGX             3   /**< window x origin */
#define KV_ACQORGY             4   /**< window y origin (doubled for field formats) */
#define KV_CAMLINELENGTH       5   /**< camera "LineLength" */
#define KV_CAMLINESPERFRAME    6   /**< camera "LinesPerFrame" (4096 when not set) */
#define KV_CAMERAPORT          7 /**< camera port of the settings */
#define KV_ACQSTATE           21   /**< acquisition state of the timing manager */
#define KV_EXTTRIGGER         24   /**< low byte frame trigger mode, next byte line mode */
#define KV_ACQFORMAT          25   /**< acquisition format (kv_SetAcqMemFormat), per channel */
#define KV_PIXELSIZE          27   /**< significant bits per pixel, per channel */
#define KV_ADDRESSWIDTH       28   /**< always 32 */
#define KV_FRAMECOUNT         29   /**< frames of the channel's buffer, per channel */
#define KV_LINEPITCH          30   /**< pixels from line to line, per channel */
#define KV_SYNCPORT           37 /**< trigger input (kv_SetExtTriggerInput); 4 after board set-up */
#define KV_SYNCGENENABLE      42 /**< sync generator enable (analog boards; kept in the settings) */
#define KV_SYNCGENVIDEONORM   43 /**< sync generator video norm (analog boards) */
#define KV_SYNCGENINTERLACE   44 /**< sync generator interlace (analog boards) */
#define KV_SYNCGENOUTPUTS     45 /**< sync generator outputs (analog boards) */
#define KV_MEMPIXELSIZE       48   /**< bits a pixel takes in memory (8, 16, 24 RGB, 32), per channel */
#define KV_PACKINGMODE        49   /**< format code (kv_SetPackingMode), per channel */
#define KV_BUFFERSIZE         52   /**< bytes of the channel's buffer; 0 without one, per channel */
#define KV_LINETRIGGERMODE    64 /**< line trigger mode 1..3 (kv_SetTriggerModes) */
#define KV_FRAMETRIGGERMODE   65 /**< frame trigger mode 1..3 (kv_SetTriggerModes) */
#define KV_SWAPRGB            66 /**< 1 when the camera sends RGB in swapped order */
/** @} */

/**
 * Number of grabber boards in the machine (runs board discovery).
 * @return the number of boards, 0 when there are none or discovery itself fails;
 *         -1 with last error -41 (no driver) or -45 (two boards set to the same board number).
 * @ingroup boards
 */
KV_API int kv_GetNumOfBoards(void);

/**
 * Discovers the boards and fills one board-info record per board.
 * @param records    caller's array of @p maxRecords records
 * @param maxRecords size of the array
 * @param count      receives the number of boards found
 * @return 0; -1 with last error -41 (no driver), -24 (null pointer, or more boards than
 *         @p maxRecords), -28 (a board's identification memory does not answer).
 * @ingroup boards
 */
KV_API int kv_GetBoardInfo(KV_BOARD_INFO* records, int maxRecords, int* count);

/**
 * Fills one entry (display name, board number, instance) per board, for selection lists.
 * @param entries    caller's memory for @p maxEntries entries, @p stride bytes apart
 * @param stride     bytes from one entry to the next; min(stride, 40) bytes are written per entry
 * @param maxEntries entries the memory holds, 1 or more
 * @param count      receives the number of entries written (may be null)
 * @return bytes written per entry, min(@p stride, 40); -1 with last error -41 (no driver) or
 *         -24 (null @p entries, @p stride or @p maxEntries below 1), or -1 when discovery fails.
 * @ingroup boards
 */
KV_API int kv_GetBoardIdentifiers(void* entries, int stride, int maxEntries, int* count);

/**
 * Opens the board whose hex switch is set to @p boardNumber; same as
 * kv_OpenHWEx(boardNumber, unused, "", 0, 0).
 * @return the board handle (0..15) for all board functions; -1 on failure (see kv_OpenHWEx).
 * @ingroup boards
 */
KV_API int kv_OpenHW(int boardNumber, int unused);

/**
 * Opens a board: configures its application FPGA from the firmware container, makes its
 * timing manager and opens the camera database "kvvix716.cam" beside the library (or the
 * built-in copy). Boards open in one process are refused to every other process.
 * @param boardNumber  hex switch of the board; 0 takes the board numbered 0, else the first board
 * @param unused       ignored
 * @param firmwareName firmware container file beside the library (null or "": "m4k2.frw",
 *                     or the built-in copy when that file is missing)
 * @param arg3,arg4    no effect on these boards
 * @return the board handle 0..15; -1 with last error -41 (no driver), -4 (no board at all),
 *         -1 (no board with that number), 1 (board open in another process or already here),
 *         0 (all 16 board-table entries taken), -102 (firmware file missing or its name of 260
 *         characters or more), -101 (FPGA configuration failed), -98 (camera database of
 *         another board type), -44 (out of memory).
 * @ingroup boards
 */
KV_API int kv_OpenHWEx(int boardNumber, int unused, const char* firmwareName, int arg3, int arg4);

/**
 * Closes a board: stops acquisition and interrupt events, frees every buffer made for it
 * (frame-address arrays become invalid) and releases it for other processes.
 * @return 0; -1 with last error -1 (handle outside 0..15), -13 (board not open), -41 (no driver).
 * @ingroup boards
 */
KV_API int kv_CloseHW(int board);

/**
 * Frees a buffer made by kv_InitHW, kv_NewMemBuffer, kv_NewPhysMemBuffer or
 * kv_CreateMemBuffer. A channel still writing into it is stopped first.
 * @param unused       ignored (any board)
 * @param bufferNumber number the buffer function gave
 * @return 0; -1 with last error -19 (no such buffer), -41 (no driver).
 * @ingroup buffers
 */
KV_API int kv_FreeMemBuffer(int unused, int bufferNumber);

/**
 * Code of the calling thread's last error. The last error is kept per thread and changed
 * only by a failing function.
 * @return the last error code; 0 before any error.
 * @ingroup errors
 */
KV_API int kv_GetErrorCode(void);

/**
 * Code and text of the calling thread's last error.
 * @param text receives the text (code, message, source file and line); may be null
 * @param size bytes of @p text including the terminating NUL; nothing is written below 1
 * @return the last error code.
 * @ingroup errors
 */
KV_API int kv_GetErrorCodeEx(char* text, int size);

/**
 * Library revision, e.g. "DLL Version V. 2.7 (Build 1)".
 * @param major,minor receive the version numbers (each may be null)
 * @return a library-owned text, overwritten by the next call; never null.
 * @ingroup errors
 */
KV_API const char* kv_GetSWRevision(int* major, int* minor);

/**
 * Kernel driver revision, e.g. "Device Driver V. 1.0 (Build 3)".
 * @param major,minor receive the version numbers (each may be null; 0 when unknown)
 * @return a library-owned text overwritten by the next call; null when no driver is present.
 * @ingroup errors
 */
KV_API const char* kv_GetDriverRevision(int* major, int* minor);

/**
 * Camera features of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented"; use kv_GetSupportedCamFeaturesEx.
 * @ingroup camera
 */
KV_API int kv_GetCamFeatures(int board, void* features);

/**
 * Camera features of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented"; use kv_GetSupportedCamFeaturesEx.
 * @ingroup camera
 */
KV_API int kv_GetCamFeaturesEx(int board, void* features, int size);

/**
 * Would write the identification memory; the interface does not allow it.
 * @return always -1, without a last error.
 * @ingroup boards
 */
KV_API int kv_WriteRevisionInfo(int board, int offset, const void* buffer, int length);

/**
 * Loads a context file: the settings (window, channels' memory formats, trigger,
 * timing, script parameters) and the camera type it names. May be repeated; each call
 * replaces the requested settings. Takes effect with kv_InitHW.
 * @param contextFileName the file (plain or gzip-compressed); null or "" does nothing
 * @return 0; -1 with last error 2 (file missing, or no regular file such as a FIFO, device
 *         or directory: "Can't open file"), -15 (file cannot be read), -16 (not a context
 *         file, or a value that does not fit its setting or the board's 16-bit geometry),
 *         -18 (unsupported version), -48 (camera not in the camera database).
 * @ingroup camera
 */
KV_API int kv_InitContext(int board, const char* contextFileName);

/**
 * Makes channel 0's buffer (and those of channels 1..3 the context names) in library
 * memory and programs the board with the settings: pixel clock, timing, triggers, DMA.
 * @param frameAddresses null (the library allocates the frames)
 * @param width,height   frame size in pixels and lines; 0 keeps the context's window
 * @param frameCount     frames in the buffer (a ring for continuous acquisition), 1 or more
 * @param pitch          pixels from line to line; 0: @p width
 * @param bufferNumber   receives the buffer's number (for kv_AssignBuffer, kv_FreeMemBuffer)
 * @return the frame-address array: one 64-bit host address per frame, valid until the
 *         buffer is freed or the board closed; null with last error -7 (no context loaded),
 *         -6 (memory for the frames cannot be had), -46 (pixel clock outside the camera's
 *         range), -24 (bad argument), -1/-13 (bad handle).
 * @ingroup buffers
 */
KV_API uint64_t* kv_InitHW(int board, uint64_t* frameAddresses, int width, int height,
                           int frameCount, int pitch, int* bufferNumber);

/**
 * Analog input reference levels of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_SetInputRefLevel(int board, int a, int b, int c);

/**
 * Analog sync input levels of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_SetSyncInLevel(int board, int a, int b);

/**
 * Analog video input port of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_SetVideoInPort(int board, int port);

/**
 * Analog sync input port of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_SetSyncInPort(int board, int port);

/**
 * Analog input multiplexer of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_SetInputMux(int board, int a, int b, int c);

/**
 * Analog video format of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_SetVideoFormat(int board, int format, void* data);

/**
 * External pixel clock of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_EnableExtPixelClock(int board, int a, int b, int c);

/**
 * External trigger of the older board generations; use kv_SetTriggerModes.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup timing
 */
KV_API int kv_EnableExternalTrigger(int board, int a, int b);

/**
 * Selects a camera type of the camera database (see kv_GetSupportedCamFeaturesEx) and
 * applies its defaults: window, memory format, pixel clock, timing.
 * @param cameraName name as in the database (at most 255 characters)
 * @return 0; -1 with last error -48 (no such camera, or not supported by the loaded firmware),
 *         -46 (its pixel clock cannot be made), -1/-13 (bad handle).
 * @ingroup camera
 */
KV_API int kv_SelectCamera(int board, const char* cameraName);

/**
 * Name of the selected camera type.
 * @param name receives the name, NUL-terminated
 * @param size bytes of @p name
 * @return 0; -1 with last error -24 when the name does not fit (it is cut to @p size - 1).
 * @ingroup camera
 */
KV_API int kv_GetSelectedCamera(int board, char* name, int size);

/**
 * Input look-up table of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_WriteInLut(int board, int a, int b, int c, void* lut);

/**
 * Input look-up table of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_ReadInLut(int board, int a, int b, int c, void* lut);

/**
 * Analog sync generator of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_InitSyncGenerator(int board, int a, int b, int c, int d);

/**
 * Analog sync generator of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_EnableSyncGenerator(int board, int a, int b);

/**
 * Memory format of channel 0 by format code, applied at once.
 * @param formatCode 0x40000000 + memory bits per pixel * 256 + significant bits (e.g.
 *        0x40000808 8-bit, 0x4000100C 12 bits in 16, 0x40001818 RGB), or one of the older codes
 *        0 (32/24), 1 (24/24), 2, 8 (8/8), 3, 9, 67 (16/16), 7, 71 (16/15), 128 (32/32)
 * @return 0; -1 with last error -24 (unknown code), -12 (frame no longer fits the buffer).
 * @ingroup buffers
 */
KV_API int kv_SetPackingMode(int board, int formatCode);

/**
 * Starts or stops acquisition on the channels that have a buffer.
 * @param mode KV_ACQ_SINGLE: fill each frame of the buffer once, then stop (wait with
 *             kv_WaitAcqEnd); KV_ACQ_CONTINUOUS: fill the ring of frames over and over (a second
 *             call while running changes nothing); KV_ACQ_STOP: stop and reset every channel
 * @return 0; -1 with last error -24 (other mode, no channel with a buffer, or no data mode
 *         for the camera's pixel size on the channels with buffers), -97 (buffers on channels
 *         that do not start at channel 0 without a gap), -38 (a DMA channel did not start or
 *         stop).
 * @ingroup acquisition
 */
KV_API int kv_Acquire(int board, uint8_t mode);

/**
 * Makes channel 0's buffer in library memory (or gives an existing buffer to channel 0)
 * and applies the settings; a new buffer also sets the window to its size.
 * @param frameAddresses null
 * @param width,height   frame size in pixels and lines; 0 keeps channel 0's format
 * @param frameCount     frames, 1 or more; 0 keeps channel 0's format
 * @param pitch          pixels from line to line; 0: @p width
 * @param bufferNumber   in: 0 for a new buffer, or the number of an existing one; out: the number
 * @return the frame-address array (one 64-bit host address per frame); null with last error
 *         -6 (fewer frames could be had than asked for), -29 (no buffer with that number),
 *         -12/-37 (the format does not fit the buffer).
 * @ingroup buffers
 */
KV_API uint64_t* kv_NewMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                 int frameCount, int pitch, int* bufferNumber);

/**
 * As kv_NewMemBuffer, with each frame physically contiguous memory.
 * @return the frame-address array; null with last error -6 when contiguous memory cannot be had.
 * @ingroup buffers
 */
KV_API uint64_t* kv_NewPhysMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                     int frameCount, int pitch, int* bufferNumber);

/**
 * Buffer of the older board generations.
 * Not implemented on M4K2 boards: always null with last error -22 "Function not implemented".
 * @ingroup buffers
 */
KV_API uint64_t* kv_NewMemBufferEx(int board, void* a, int b, int c, void* d, int e, void* f);

/**
 * Makes a buffer that no channel uses yet, for kv_AssignBuffer; the format follows channel 0's.
 * @param frameAddresses null (library memory), or an array of @p *frameCount addresses of the
 *                       caller's frames (4-byte aligned, any page offset; locked while the buffer lives)
 * @param width,height   frame size in pixels and lines (below 1 counts as 1; aligned to the camera's steps)
 * @param frameCount     points to the number of frames (read only)
 * @param pitch          pixels from line to line; 0: @p width
 * @param formatCode     ignored on M4K2 boards (channel 0's memory and pixel size are used)
 * @param acqFormat      ignored on M4K2 boards (0)
 * @param bufferNumber   receives the buffer's number (may be null)
 * @return the frame-address array; null with last error -6 (memory cannot be had or locked),
 *         -24 (bad argument), -10 (out of memory).
 * @ingroup buffers
 */
KV_API uint64_t* kv_CreateMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                    const int* frameCount, int pitch, int formatCode,
                                    int acqFormat, int* bufferNumber);

/**
 * Gives a buffer to an acquisition channel (or takes it away) and applies the settings.
 * @param channel      0..15 (channels 0..3 exist on M4K2 boards)
 * @param bufferNumber a buffer's number; 0 detaches the channel
 * @param zoomX,zoomY  scale factors kept with the channel (1.0)
 * @param a,b          no effect
 * @return the buffer's frame-address array; null when the channel was detached (no error) or
 *         with last error -24 (channel above 15), -29 (no such buffer), -12/-37 (the channel's
 *         format does not fit the buffer).
 * @ingroup buffers
 */
KV_API uint64_t* kv_AssignBuffer(int board, int channel, int bufferNumber, double zoomX,
                                 double zoomY, int a, int b);

/**
 * Acquisition memory position of the older board generations.
 * Not implemented on M4K2 boards: always 0, last error -22.
 * @ingroup buffers
 */
KV_API int kv_SetAcqMemPos(int board, int a, int b);

/**
 * Acquisition format of channel 0 (frames or fields), applied at once.
 * @param format 0..5 or 16 (1 and 16: fields, which double the heights of settings 2 and 4)
 * @return 0; -1 with last error -21 for any other value.
 * @ingroup buffers
 */
KV_API int kv_SetAcqMemFormat(int board, uint8_t format);

/**
 * Waits for a frame end on older board generations; use kv_SetIrqEvents.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup acquisition
 */
KV_API int kv_WaitFrameEnd(int board);

/**
 * Waits for a frame start on older board generations; use kv_SetIrqEvents.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup acquisition
 */
KV_API int kv_WaitFrameStart(int board);

/**
 * Waits until a single acquisition (KV_ACQ_SINGLE) has written its last frame. Polls the
 * board every millisecond, for at most the frame count times the cycle time (limited to
 * 1.5..30 s per frame).
 * @return 1 when the acquisition ended; -1 with last error -23 when it did not end in time
 *         (also at once when no channel has a buffer).
 * @ingroup acquisition
 */
KV_API int kv_WaitAcqEnd(int board);

/**
 * Waits for a field end on older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup acquisition
 */
KV_API int kv_WaitFieldEnd(int board);

/**
 * Frame state of the older board generations; use kv_TestFrameCountEx.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup acquisition
 */
KV_API int kv_TestFrame(int board);

/**
 * Field state of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup acquisition
 */
KV_API int kv_TestField(int board);

/**
 * Whether an acquisition runs.
 * @return non-zero while the board acquires, 0 when it is stopped; -1 on failure.
 * @ingroup acquisition
 */
KV_API int kv_TestAcq(int board);

/**
 * Frame counters in 8 bits: the low 8 bits of the counter of the first channel with a
 * buffer; with several channel groups running, channel c's low 8 bits at bits 8c..8c+7.
 * Field formats count frames (halved counter).
 * @return the counters; -1 with last error 0 when no channel has a buffer. Prefer kv_TestFrameCountEx.
 * @ingroup acquisition
 */
KV_API int kv_TestFrameCount(int board);

/**
 * Frames one channel has written since the acquisition started (31-bit counter; fields
 * counted as frames). In a ring of n frames the newest is frame (count - 1) % n.
 * @param channel 0..3, a channel with a buffer
 * @return the counter (0 or more); -1 with last error -24 (channel out of range or without buffer).
 * @ingroup acquisition
 */
KV_API int kv_TestFrameCountEx(int board, int channel);

/**
 * Vertical sync state of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup acquisition
 */
KV_API int kv_TestVSync(int board);

/**
 * Video lock state of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup acquisition
 */
KV_API int kv_TestVideoLock(int board, int a, void* b, int c);

/**
 * Switches digital output lines on (the bits set in @p bits; others unchanged).
 * @param bits bits 0..3: the board's output group A; bits 8..11: the camera control lines
 *             (CC1..CC4) the selected camera allows ("ModCtrOut" of its database entry)
 * @return 0; -1 with last error -24 when bits 8..11 name a line the camera does not allow
 *         (group A has already been set).
 * @ingroup timing
 */
KV_API int kv_SetOutputs(int board, int bits);

/**
 * Switches digital output lines off (the bits set in @p bits); bits as for kv_SetOutputs.
 * @return 0; -1 with last error -24 as for kv_SetOutputs.
 * @ingroup timing
 */
KV_API int kv_ResetOutputs(int board, int bits);

/**
 * Reads one setting of the board (KV_ACQSIZEX ... KV_SWAPRGB below).
 * @param setting a setting number
 * @param channel acquisition channel 0..3, for the settings kept per channel
 * @return the setting's value; -1 with last error -40 for a channel above 3 on a per-channel
 *         setting, -24 for a value that does not fit 32 bits (never wrapped); -1 with the
 *         last error unchanged for an unknown setting number.
 * @ingroup camera
 */
KV_API int kv_GetSetting(int board, uint8_t setting, int channel);

/**
 * Writes the board's requested settings and the selected camera as a context file, for
 * kv_InitContext and the configuration program. The file is replaced only once it is complete.
 * @param fileName the context file (".dat"); null or "" writes nothing and gives 0
 * @param flag     non-zero: create the file when it does not exist; 0: only an existing file is updated
 * @return 0; -1 with last error -15 (file cannot be created, opened or written).
 * @ingroup camera
 */
KV_API int kv_WriteSetupFile(int board, const char* fileName, int flag);

/**
 * Board revision.
 * @param major,minor receive the revision digit and letter (letter - 'A'); each may be null
 * @return the constant text "Framegrabber"; null on failure.
 * @ingroup boards
 */
KV_API const char* kv_GetHWRevision(int board, int* major, int* minor);

/**
 * Revisions of the board's two FPGAs.
 * @param a,b revision registers of the PCI FPGA; @param c,d those of the application FPGA
 *            (each may be null)
 * @return 0; -1 on failure.
 * @ingroup boards
 */
KV_API int kv_GetFirmwareRevision(int board, int* a, int* b, int* c, int* d);

/**
 * Reads the board's identification memory (256 bytes: "KORVEL" signature, identifier at 16,
 * revision history at 112).
 * @param offset,length byte range, offset + length at most 256
 * @param buffer        receives the bytes
 * @return @p length; -1 with last error -24 (range outside 0..256), -1 without a last error
 *         when the memory does not answer.
 * @ingroup boards
 */
KV_API int kv_ReadRevisionInfo(int board, int offset, void* buffer, int length);

/**
 * Display text of the board, e.g. the identifier followed by its revision numbers.
 * @param kind 0: the board's display text; 1: none (gives -1 without a last error)
 * @param text receives the text; @param size its bytes, 11 or more
 * @return the text's length; -1 with last error -24 (other kind, null text), 0 (size below 11).
 * @ingroup boards
 */
KV_API int kv_GetInfoString(int board, int kind, char* text, int size);

/**
 * Reads the board's user memory, 256 bytes free for the application.
 * @param offset,length byte range, offset + length at most 256
 * @param buffer        receives the bytes
 * @return @p length; -1 with last error -24 (range outside 0..256), -1 without a last error
 *         when the memory does not answer.
 * @ingroup boards
 */
KV_API int kv_ReadUserRom(int board, int offset, void* buffer, int length);

/**
 * Writes the board's user memory (10 ms per byte).
 * @param offset,length byte range, offset + length at most 256
 * @param buffer        the bytes
 * @return @p length; -1 as for kv_ReadUserRom.
 * @ingroup boards
 */
KV_API int kv_WriteUserRom(int board, int offset, const void* buffer, int length);

/**
 * Features of a camera type the board's firmware supports; enumerates the camera database.
 * @param index    -1: the first supported camera; -2: the next one after the last call;
 *                 -3: the camera named in @p features->name; 0 or more: database index
 * @param features receives the 129-byte record (geometry, pixel size, pixel clock range in MHz)
 * @param size     bytes of @p features, at least 129
 * @return 129; -1 without a new last error at the end of an enumeration with -2; -1 with
 *         last error -48 (no such camera, or not supported), -24 (@p size below 129).
 * @ingroup camera
 */
KV_API int kv_GetSupportedCamFeaturesEx(int board, int index, KV_CAM_FEATURES* features, int size);

/**
 * Analog video format of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_GetVideoFormat(int board, int a, void* b, int c, void* d);

/**
 * Analog video parameters of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_SetVideoPara(int board, int a, void* b, int c, void* d);

/**
 * Analog video parameters of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_GetVideoPara(int board, int a, void* b, int c, void* d);

/**
 * Test pattern generator of the older board generations.
 * Not implemented on M4K2 boards: always -1 with last error -22 "Function not implemented" (-1 for an index outside 0..15, -13 for a board that is not open).
 * @ingroup analog
 */
KV_API int kv_EnableTestGen(int board, int a);

/**
 * Lets the board signal the application's own eventfd on board events (once per event;
 * the eventfd's counter adds up events the application has not read yet).
 * @param eventHandles points to one eventfd descriptor, owned by the application
 * @param eventMasks   points to its event bits: KV_IRQ_FRAME_END, KV_IRQ_ACQ_END,
 *                     KV_IRQ_FRAME_START, KV_IRQ_TRIGGER (or-ed)
 * @param count        1
 * @param unused       ignored
 * @return 0; -1 with last error -25 (null pointer), -24 (@p count not 1, or the descriptor
 *         is not an eventfd: a pipe or file would block the board), -304 (invalid mask),
 *         -301 (events or the event thread already active), -300 (driver without interrupt
 *         events). Stop with kv_ResetIrqEvents.
 * @ingroup events
 */
KV_API int kv_SetIrqEvents(int board, const int* eventHandles, const int* eventMasks, int count,
                           int unused);

/**
 * Stops the events of kv_SetIrqEvents (the eventfd stays the application's).
 * @param a,b,c no effect
 * @return 0; -1 with last error -302 when no events were set.
 * @ingroup events
 */
KV_API int kv_ResetIrqEvents(int board, void* a, int b, int c);

/**
 * Stops the event thread of kv_EnableIRQ (waits up to 1 s for it to end). Must not be called
 * from the callback.
 * @param unused no effect
 * @return 0; -1 with last error -302 when the event thread is not running, -303 when called
 *         from the callback.
 * @ingroup events
 */
KV_API int kv_DisableIRQ(int board, int unused);

/**
 * Starts an event thread of the library that calls @p callback for each board event.
 * @param unused         no effect
 * @param mask           event bits KV_IRQ_FRAME_END, KV_IRQ_ACQ_END, KV_IRQ_FRAME_START, KV_IRQ_TRIGGER
 * @param threadPriority -15 (idle), -2, -1, 0, 1, 2 or 15 (time critical)
 * @param callback       called on the event thread with the board's status word, the event bits
 *                       (channel c's bits at bits 8c..8c+7) and @p userData
 * @param userData       passed to the callback
 * @return 0; -307 when the thread cannot be started; -1 with last error -25 (null callback),
 *         -301 (already running), -305 (priority), -304 (mask), -306 (events cannot be made),
 *         -300 (driver without interrupt events). Stop with kv_DisableIRQ.
 * @ingroup events
 */
KV_API int kv_EnableIRQ(int board, int unused, int mask, int threadPriority,
                        KV_IRQ_CALLBACK callback, void* userData);

/**
 * The event bits the board shows now, as the event thread would pass them (nothing is counted).
 * @param unused no effect
 * @return the event bits (0 when none); -1 with last error -302 when no events are enabled.
 * @ingroup events
 */
KV_API int kv_GetIRQEvent(int board, int unused);

/**
 * Acquisition window, in camera pixels and lines, applied at once to all four channels'
 * memory formats (width aligned to the camera's step).
 * @param x,y           origin on the sensor
 * @param width,height  size, 1 or more
 * @return 0; -1 with last error -24 (window outside what the board's input stage takes, or
 *         it does not fit a channel's buffer: -12/-37).
 * @ingroup camera
 */
KV_API int kv_SetAcqWindow(int board, int x, int y, int width, int height);

/**
 * Script parameters read by the camera's timing formulas; they take effect with the next
 * change of pixel clock, exposure or cycle time, or the next context.
 * @param values array of @p count 32-bit values, each within the camera's limits
 *               (kv_GetScriptPara gives them)
 * @param count  1..6
 * @return 0; -1 with last error -24 (count above 6, a value outside its limits).
 * @ingroup camera
 */
KV_API int kv_SetScriptPara(int board, const int32_t* values, int count);

/**
 * Script parameters with their limits and descriptions.
 * @param entries   caller's memory for @p count entries, 44 bytes apart (KV_SCRIPT_PARA)
 * @param entrySize bytes written per entry (at most 44), 1 or more
 * @param count     1..6
 * @return 0; -1 with last error -24 (count outside 1..6, entrySize below 1).
 * @ingroup camera
 */
KV_API int kv_GetScriptPara(int board, void* entries, int entrySize, int count);

/**
 * Writes a named register field the selected camera's database entry defines.
 * @param name  field name (case-sensitive)
 * @param value value to write
 * @param flag  write mode of the field
 * @return 0; -1 with last error 0 when the camera defines no field of that name.
 * @ingroup camera
 */
KV_API int kv_SetRegister(int board, const char* name, int value, int flag);

/**
 * Pixel clock, applied at once.
 * @param hz   frequency in Hz, within the camera's range (kv_GetSupportedCamFeaturesEx, MHz)
 * @param a,b  no effect
 * @return 0; -1 with last error -46 (outside the camera's range; the previous clock stays),
 *         -99 (the clock synthesizer does not answer).
 * @ingroup timing
 */
KV_API int kv_SetPixelClock(int board, int hz, int a, int b);

/**
 * Exposure time, applied at once through the camera's timing formulas.
 * @param microseconds exposure time in µs
 * @param a,b          no effect
 * @return 0; -1 on failure (last error of the timing, e.g. -24).
 * @ingroup timing
 */
KV_API int kv_SetExposureTime(int board, int microseconds, int a, int b);

/**
 * Cycle time (frame period of the board's timing generator), applied at once.
 * @param microseconds cycle time in µs
 * @param a,b          no effect
 * @return 0; -1 on failure.
 * @ingroup timing
 */
KV_API int kv_SetCycleTime(int board, int microseconds, int a, int b);

/**
 * Pixel clock in Hz.
 * @param which 0: what the hardware runs; 1: what was asked for
 * @param a     no effect
 * @return the frequency in Hz; -1 on failure.
 * @ingroup timing
 */
KV_API int kv_GetPixelClock(int board, int which, int a);

/**
 * Exposure time in µs.
 * @param which 0: what the timing runs (0 for cameras without computed exposure); 1: what was asked for
 * @param a     no effect
 * @return the time in µs; -1 on failure.
 * @ingroup timing
 */
KV_API int kv_GetExposureTime(int board, int which, int a);

/**
 * Cycle time in µs.
 * @param which 0: what the timing runs; 1: what was asked for
 * @param a     no effect
 * @return the time in µs; -1 on failure.
 * @ingroup timing
 */
KV_API int kv_GetCycleTime(int board, int which, int a);

/**
 * Trigger modes, applied at once.
 * @param frameMode 1 automatic, 2 external (one frame per pulse of the input chosen with
 *                  kv_SetExtTriggerInput), 3 software
 * @param lineMode  1 automatic, 2 external, 3 software
 * @param a         no effect
 * @return 0; -1 with last error -24 (a mode outside 1..3, or a combination the board cannot
 *         run: only (1,1) the board's own timing generator, (1,2), (2,1) and (2,2) are taken).
 * @ingroup timing
 */
KV_API int kv_SetTriggerModes(int board, int frameMode, int lineMode, int a);

/**
 * Trigger input for external trigger modes, applied at once.
 * @param ignored no effect
 * @param input   0..6
 * @return 0; -1 with last error -24 for another input.
 * @ingroup timing
 */
KV_API int kv_SetExtTriggerInput(int board, int ignored, int input);

/**
 * Software line trigger; no effect on M4K2 boards.
 * @return 0.
 * @ingroup timing
 */
KV_API int kv_SendSoftLineTrigger(int board, int a);

/**
 * Software frame trigger; no effect on M4K2 boards.
 * @return 0.
 * @ingroup timing
 */
KV_API int kv_SendSoftFrameTrigger(int board, int a);

/** @addtogroup second
 *  @{ */
/** Second entry of kv_Acquire(): same parameters and result. */
KV_API int kv__Acquire(int board, uint8_t mode);
/** Second entry of kv_AssignBuffer(): same parameters and result. */
KV_API uint64_t* kv__AssignBuffer(int board, int channel, int bufferNumber, double zoomX,
                                  double zoomY, int a, int b);
/** Second entry of kv_CloseHW(): same parameters and result. */
KV_API int kv__CloseHW(int board);
/** Second entry of kv_CreateMemBuffer(): same parameters and result. */
KV_API uint64_t* kv__CreateMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                     const int* frameCount, int pitch, int formatCode,
                                     int acqFormat, int* bufferNumber);
/** Second entry of kv_EnableExternalTrigger(): same parameters and result. */
KV_API int kv__EnableExternalTrigger(int board, int a, int b);
/** Second entry of kv_EnableExtPixelClock(): same parameters and result. */
KV_API int kv__EnableExtPixelClock(int board, int a, int b, int c);
/** Second entry of kv_EnableSyncGenerator(): same parameters and result. */
KV_API int kv__EnableSyncGenerator(int board, int a, int b);
/** Second entry of kv_FreeMemBuffer(): same parameters and result. */
KV_API int kv__FreeMemBuffer(int unused, int bufferNumber);
/** Second entry of kv_GetBoardInfo(): same parameters and result. */
KV_API int kv__GetBoardInfo(KV_BOARD_INFO* records, int maxRecords, int* count);
/** Second entry of kv_GetCamFeatures(): same parameters and result. */
KV_API int kv__GetCamFeatures(int board, void* features);
/** Second entry of kv_GetCamFeaturesEx(): same parameters and result. */
KV_API int kv__GetCamFeaturesEx(int board, void* features, int size);
/** Second entry of kv_GetCycleTime(): same parameters and result. */
KV_API int kv__GetCycleTime(int board, int which, int a);
/** Second entry of kv_GetDriverRevision(): same parameters and result. */
KV_API const char* kv__GetDriverRevision(int* major, int* minor);
/** Second entry of kv_GetErrorCode(): same parameters and result. */
KV_API int kv__GetErrorCode(void);
/** Second entry of kv_GetErrorCodeEx(): same parameters and result. */
KV_API int kv__GetErrorCodeEx(char* text, int size);
/** Second entry of kv_GetExposureTime(): same parameters and result. */
KV_API int kv__GetExposureTime(int board, int which, int a);
/** Second entry of kv_GetFirmwareRevision(): same parameters and result. */
KV_API int kv__GetFirmwareRevision(int board, int* a, int* b, int* c, int* d);
/** Second entry of kv_GetHWRevision(): same parameters and result. */
KV_API const char* kv__GetHWRevision(int board, int* major, int* minor);
/** Second entry of kv_GetInfoString(): same parameters and result. */
KV_API int kv__GetInfoString(int board, int kind, char* text, int size);
/** Second entry of kv_GetNumOfBoards(): same parameters and result. */
KV_API int kv__GetNumOfBoards(void);
/** Second entry of kv_GetPixelClock(): same parameters and result. */
KV_API int kv__GetPixelClock(int board, int which, int a);
/** Second entry of kv_GetScriptPara(): same parameters and result. */
KV_API int kv__GetScriptPara(int board, void* entries, int entrySize, int count);
/** Second entry of kv_GetSelectedCamera(): same parameters and result. */
KV_API int kv__GetSelectedCamera(int board, char* name, int size);
/** Second entry of kv_GetSetting(): same parameters and result. */
KV_API int kv__GetSetting(int board, uint8_t setting, int channel);
/** Second entry of kv_GetSupportedCamFeaturesEx(): same parameters and result. */
KV_API int kv__GetSupportedCamFeaturesEx(int board, int index, KV_CAM_FEATURES* features, int size);
/** Second entry of kv_GetSWRevision(): same parameters and result. */
KV_API const char* kv__GetSWRevision(int* major, int* minor);
/** Second entry of kv_GetVideoFormat(): same parameters and result. */
KV_API int kv__GetVideoFormat(int board, int a, void* b, int c, void* d);
/** Second entry of kv_GetVideoPara(): same parameters and result. */
KV_API int kv__GetVideoPara(int board, int a, void* b, int c, void* d);
/** Second entry of kv_InitContext(): same parameters and result. */
KV_API int kv__InitContext(int board, const char* contextFileName);
/** Second entry of kv_InitHW(): same parameters and result. */
KV_API uint64_t* kv__InitHW(int board, uint64_t* frameAddresses, int width, int height,
                            int frameCount, int pitch, int* bufferNumber);
/** Second entry of kv_InitSyncGenerator(): same parameters and result. */
KV_API int kv__InitSyncGenerator(int board, int a, int b, int c, int d);
/** Second entry of kv_NewMemBuffer(): same parameters and result. */
KV_API uint64_t* kv__NewMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                  int frameCount, int pitch, int* bufferNumber);
/** Second entry of kv_NewPhysMemBuffer(): same parameters and result. */
KV_API uint64_t* kv__NewPhysMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                      int frameCount, int pitch, int* bufferNumber);
/** Second entry of kv_OpenHW(): same parameters and result. */
KV_API int kv__OpenHW(int boardNumber, int unused);
/** Second entry of kv_ReadInLut(): same parameters and result. */
KV_API int kv__ReadInLut(int board, int a, int b, int c, void* lut);
/** Second entry of kv_ReadRevisionInfo(): same parameters and result. */
KV_API int kv__ReadRevisionInfo(int board, int offset, void* buffer, int length);
/** Second entry of kv_ReadUserRom(): same parameters and result. */
KV_API int kv__ReadUserRom(int board, int offset, void* buffer, int length);
/** Second entry of kv_ResetOutputs(): same parameters and result. */
KV_API int kv__ResetOutputs(int board, int bits);
/** Second entry of kv_SelectCamera(): same parameters and result. */
KV_API int kv__SelectCamera(int board, const char* cameraName);
/** Second entry of kv_SendSoftFrameTrigger(): same parameters and result. */
KV_API int kv__SendSoftFrameTrigger(int board, int a);
/** Second entry of kv_SendSoftLineTrigger(): same parameters and result. */
KV_API int kv__SendSoftLineTrigger(int board, int a);
/** Second entry of kv_SetAcqMemFormat(): same parameters and result. */
KV_API int kv__SetAcqMemFormat(int board, uint8_t format);
/** Second entry of kv_SetAcqMemPos(): same parameters and result. */
KV_API int kv__SetAcqMemPos(int board, int a, int b);
/** Second entry of kv_SetAcqWindow(): same parameters and result. */
KV_API int kv__SetAcqWindow(int board, int x, int y, int width, int height);
/** Second entry of kv_SetCycleTime(): same parameters and result. */
KV_API int kv__SetCycleTime(int board, int microseconds, int a, int b);
/** Second entry of kv_SetExposureTime(): same parameters and result. */
KV_API int kv__SetExposureTime(int board, int microseconds, int a, int b);
/** Second entry of kv_SetExtTriggerInput(): same parameters and result. */
KV_API int kv__SetExtTriggerInput(int board, int ignored, int input);
/** Second entry of kv_SetInputMux(): same parameters and result. */
KV_API int kv__SetInputMux(int board, int a, int b, int c);
/** Second entry of kv_SetInputRefLevel(): same parameters and result. */
KV_API int kv__SetInputRefLevel(int board, int a, int b, int c);
/** Second entry of kv_SetOutputs(): same parameters and result. */
KV_API int kv__SetOutputs(int board, int bits);
/** Second entry of kv_SetPackingMode(): same parameters and result. */
KV_API int kv__SetPackingMode(int board, int formatCode);
/** Second entry of kv_SetPixelClock(): same parameters and result. */
KV_API int kv__SetPixelClock(int board, int hz, int a, int b);
/** Second entry of kv_SetRegister(): same parameters and result. */
KV_API int kv__SetRegister(int board, const char* name, int value, int flag);
/** Second entry of kv_SetScriptPara(): same parameters and result. */
KV_API int kv__SetScriptPara(int board, const int32_t* values, int count);
/** Second entry of kv_SetSyncInLevel(): same parameters and result. */
KV_API int kv__SetSyncInLevel(int board, int a, int b);
/** Second entry of kv_SetSyncInPort(): same parameters and result. */
KV_API int kv__SetSyncInPort(int board, int port);
/** Second entry of kv_SetTriggerModes(): same parameters and result. */
KV_API int kv__SetTriggerModes(int board, int frameMode, int lineMode, int a);
/** Second entry of kv_SetVideoFormat(): same parameters and result. */
KV_API int kv__SetVideoFormat(int board, int format, void* data);
/** Second entry of kv_SetVideoInPort(): same parameters and result. */
KV_API int kv__SetVideoInPort(int board, int port);
/** Second entry of kv_SetVideoPara(): same parameters and result. */
KV_API int kv__SetVideoPara(int board, int a, void* b, int c, void* d);
/** Second entry of kv_TestAcq(): same parameters and result. */
KV_API int kv__TestAcq(int board);
/** Second entry of kv_TestField(): same parameters and result. */
KV_API int kv__TestField(int board);
/** Second entry of kv_TestFrame(): same parameters and result. */
KV_API int kv__TestFrame(int board);
/** Second entry of kv_TestFrameCount(): same parameters and result. */
KV_API int kv__TestFrameCount(int board);
/** Second entry of kv_TestVideoLock(): same parameters and result. */
KV_API int kv__TestVideoLock(int board, int a, void* b, int c);
/** Second entry of kv_TestVSync(): same parameters and result. */
KV_API int kv__TestVSync(int board);
/** Second entry of kv_WaitAcqEnd(): same parameters and result. */
KV_API int kv__WaitAcqEnd(int board);
/** Second entry of kv_WaitFieldEnd(): same parameters and result. */
KV_API int kv__WaitFieldEnd(int board);
/** Second entry of kv_WaitFrameEnd(): same parameters and result. */
KV_API int kv__WaitFrameEnd(int board);
/** Second entry of kv_WaitFrameStart(): same parameters and result. */
KV_API int kv__WaitFrameStart(int board);
/** Second entry of kv_WriteInLut(): same parameters and result. */
KV_API int kv__WriteInLut(int board, int a, int b, int c, void* lut);
/** Second entry of kv_WriteRevisionInfo(): same parameters and result. */
KV_API int kv__WriteRevisionInfo(int board, int offset, const void* buffer, int length);
/** Second entry of kv_WriteSetupFile(): same parameters and result. */
KV_API int kv__WriteSetupFile(int board, const char* fileName, int flag);
/** Second entry of kv_WriteUserRom(): same parameters and result. */
KV_API int kv__WriteUserRom(int board, int offset, const void* buffer, int length);
/** @} */

/* ---- serial port of an open board ------------------------------------------------- */
/**
 * Reads from the camera on the board's Camera Link serial port (opened at 9600 bit/s).
 * @param board   board handle
 * @param buffer  receives the bytes
 * @param size    in: bytes wanted; out: bytes read
 * @param timeout milliseconds to wait for them
 * @return the count read; -1 with last error -99 on a time-out.
 * @ingroup serial
 */
KV_API int SRead(int board, char* buffer, uint32_t* size, uint32_t timeout);

/**
 * Sends bytes to the camera on the board's Camera Link serial port.
 * @param board   board handle
 * @param buffer  the bytes
 * @param size    in: bytes to send; out: bytes sent
 * @param timeout milliseconds to send them in
 * @return 0; -1 on failure.
 * @ingroup serial
 */
KV_API int SWrite(int board, const char* buffer, uint32_t* size, uint32_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* KVVIX716_H */
