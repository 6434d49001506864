/*
 * kvvix716.h - C interface of the M4K2 grabber library (libkvvix716.so).
 *
 * Every function returns a 32-bit signed result unless a pointer is stated. On failure
 * the result is -1 (null for pointer results) and the reason is the calling thread's
 * last error, read with kv_GetErrorCode / kv_GetErrorCodeEx. `board` is the handle that
 * kv_OpenHW / kv_OpenHWEx gave (0..15).
 *
 * Functions named kv__Xxx are second entries of kv_Xxx: same parameters, same result.
 */
#ifndef KVVIX716_H
#define KVVIX716_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KV_API __attribute__((visibility("default")))
#else
#define KV_API
#endif

/* ---- public records ------------------------------------------------------------ */

/* Board-info record, 88 bytes, filled by kv_GetBoardInfo. */
typedef struct KV_BOARD_INFO {
    int32_t reserved;        /*  0: not written by discovery */
    int32_t boardNumber;     /*  4: hex switch (or position for device 17) */
    int32_t revision1;       /*  8: first revision character, e.g. '1' */
    int32_t revision2;       /* 12: second revision character, e.g. 'B' */
    char identifier[16];     /* 16: e.g. "K-M4K2-200A"; not terminated when all 16 are used */
    int32_t zero;            /* 32 */
    uint16_t deviceNumber;   /* 36: the driver's device number */
    uint16_t vendorId;       /* 38 */
    uint16_t deviceId;       /* 40 */
    uint16_t subVendorId;    /* 42 */
    uint16_t subSystemId;    /* 44 */
    uint16_t pad46;          /* 46 */
    uint32_t bar0Address;    /* 48: physical address of the first register window */
    uint32_t bar0Length;     /* 52 */
    uint64_t bar0Mapped;     /* 56: 0 in discovery results */
    uint32_t bar1Address;    /* 64 */
    uint32_t bar1Length;     /* 68 */
    uint64_t bar1Mapped;     /* 72: 0 in discovery results */
    uint8_t reserved80;      /* 80: 255 */
    uint8_t pad81[7];
} KV_BOARD_INFO;

/* Board-identifier entry of kv_GetBoardIdentifiers; the caller chooses the stride and at
 * most 40 bytes are written per entry. */
typedef struct KV_BOARD_IDENTIFIER {
    char name[32];           /* display name, NUL-terminated */
    int32_t boardNumber;
    int32_t instance;        /* 0 for a board with one instance */
} KV_BOARD_IDENTIFIER;

#pragma pack(push, 1)
/* Camera-features record, 129 bytes, packed, little-endian (kv_GetSupportedCamFeaturesEx). */
typedef struct KV_CAM_FEATURES {
    uint8_t index;           /*   0: camera index in the database */
    char name[32];           /*   1 */
    uint32_t pictureFormat;  /*  33 */
    uint32_t fixedClock;     /*  37 */
    double pixelClock;       /*  41: MHz */
    uint32_t areaCamera;     /*  49 */
    double minPixelClock;    /*  53: MHz */
    uint32_t one;            /*  61 */
    double maxPixelClock;    /*  65: MHz */
    uint32_t startX;         /*  73 */
    uint32_t startY;         /*  77 */
    uint32_t sizeX;          /*  81 */
    uint32_t linesPerFrame;  /*  85 */
    uint32_t zero89[4];      /*  89 */
    uint32_t pixelSize;      /* 105 */
    uint32_t sigStd;         /* 109 */
    uint32_t alignX;         /* 113 */
    uint32_t alignY;         /* 117 */
    uint32_t zero121[2];     /* 121 */
} KV_CAM_FEATURES;

/* Script parameter entry of kv_GetScriptPara, 44 bytes. */
typedef struct KV_SCRIPT_PARA {
    int32_t value;
    int32_t minimum;
    int32_t maximum;
    char description[32];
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

/* Callback of kv_EnableIRQ: global status word, event bits, user data. */
typedef void (*KV_IRQ_CALLBACK)(uint32_t status, uint32_t events, void* userData);

/* ---- kv_Acquire modes ----------------------------------------------------------- */
#define KV_ACQ_SINGLE     0
#define KV_ACQ_CONTINUOUS 1
#define KV_ACQ_STOP       3

/* ---- kv_EnableIRQ / kv_SetIrqEvents event bits ---------------------------------- */
#define KV_IRQ_FRAME_END   0x01 /* the last piece of a frame was written */
#define KV_IRQ_EVENT_02    0x02
#define KV_IRQ_EVENT_04    0x04
#define KV_IRQ_EVENT_10    0x10
#define KV_IRQ_ACQ_END     KV_IRQ_EVENT_02 /* a single acquisition wrote its last frame */
#define KV_IRQ_FRAME_START KV_IRQ_EVENT_04 /* the first bytes of a frame were written */
#define KV_IRQ_TRIGGER     KV_IRQ_EVENT_10 /* the trigger logic fired */

/* ---- setting numbers of kv_GetSetting ------------------------------------------- */
#define KV_ACQSIZEX            1   /* window width */
#define KV_ACQSIZEY            2   /* window height (doubled for field formats) */
#define KV_ACQORGX             3   /* window x origin */
#define KV_ACQORGY             4   /* window y origin (doubled for field formats) */
#define KV_CAMLINELENGTH       5   /* camera "LineLength" */
#define KV_CAMLINESPERFRAME    6   /* camera "LinesPerFrame" (4096 when not set) */
#define KV_CAMERAPORT          7
#define KV_ACQSTATE           21   /* acquisition state of the timing manager */
#define KV_EXTTRIGGER         24   /* low byte frame trigger mode, next byte line mode */
#define KV_ACQFORMAT          25   /* per channel */
#define KV_PIXELSIZE          27   /* per channel */
#define KV_ADDRESSWIDTH       28   /* always 32 */
#define KV_FRAMECOUNT         29   /* per channel */
#define KV_LINEPITCH          30   /* per channel, pixels */
#define KV_SYNCPORT           37
#define KV_SYNCGENENABLE      42
#define KV_SYNCGENVIDEONORM   43
#define KV_SYNCGENINTERLACE   44
#define KV_SYNCGENOUTPUTS     45
#define KV_MEMPIXELSIZE       48   /* per channel */
#define KV_PACKINGMODE        49   /* per channel */
#define KV_BUFFERSIZE         52   /* per channel */
#define KV_LINETRIGGERMODE    64
#define KV_FRAMETRIGGERMODE   65
#define KV_SWAPRGB            66

/* ---- functions without an open board -------------------------------------------- */
KV_API int kv_GetNumOfBoards(void);
KV_API int kv_GetBoardInfo(KV_BOARD_INFO* records, int maxRecords, int* count);
KV_API int kv_GetBoardIdentifiers(void* entries, int stride, int maxEntries, int* count);
KV_API int kv_OpenHW(int boardNumber, int unused);
KV_API int kv_OpenHWEx(int boardNumber, int unused, const char* firmwareName, int arg3, int arg4);
KV_API int kv_CloseHW(int board);
KV_API int kv_FreeMemBuffer(int unused, int bufferNumber);
KV_API int kv_GetErrorCode(void);
KV_API int kv_GetErrorCodeEx(char* text, int size);
KV_API const char* kv_GetSWRevision(int* major, int* minor);
KV_API const char* kv_GetDriverRevision(int* major, int* minor);
KV_API int kv_GetCamFeatures(int board, void* features);
KV_API int kv_GetCamFeaturesEx(int board, void* features, int size);
KV_API int kv_WriteRevisionInfo(int board, int offset, const void* buffer, int length);

/* ---- board functions -------------------------------------------------------------- */
KV_API int kv_InitContext(int board, const char* contextFileName);
KV_API uint64_t* kv_InitHW(int board, uint64_t* frameAddresses, int width, int height,
                           int frameCount, int pitch, int* bufferNumber);
KV_API int kv_SetInputRefLevel(int board, int a, int b, int c);
KV_API int kv_SetSyncInLevel(int board, int a, int b);
KV_API int kv_SetVideoInPort(int board, int port);
KV_API int kv_SetSyncInPort(int board, int port);
KV_API int kv_SetInputMux(int board, int a, int b, int c);
KV_API int kv_SetVideoFormat(int board, int format, void* data);
KV_API int kv_EnableExtPixelClock(int board, int a, int b, int c);
KV_API int kv_EnableExternalTrigger(int board, int a, int b);
KV_API int kv_SelectCamera(int board, const char* cameraName);
KV_API int kv_GetSelectedCamera(int board, char* name, int size);
KV_API int kv_WriteInLut(int board, int a, int b, int c, void* lut);
KV_API int kv_ReadInLut(int board, int a, int b, int c, void* lut);
KV_API int kv_InitSyncGenerator(int board, int a, int b, int c, int d);
KV_API int kv_EnableSyncGenerator(int board, int a, int b);
KV_API int kv_SetPackingMode(int board, int formatCode);
KV_API int kv_Acquire(int board, uint8_t mode);
KV_API uint64_t* kv_NewMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                 int frameCount, int pitch, int* bufferNumber);
KV_API uint64_t* kv_NewPhysMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                     int frameCount, int pitch, int* bufferNumber);
KV_API uint64_t* kv_NewMemBufferEx(int board, void* a, int b, int c, void* d, int e, void* f);
KV_API uint64_t* kv_CreateMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                    const int* frameCount, int pitch, int formatCode,
                                    int acqFormat, int* bufferNumber);
KV_API uint64_t* kv_AssignBuffer(int board, int channel, int bufferNumber, double zoomX,
                                 double zoomY, int a, int b);
KV_API int kv_SetAcqMemPos(int board, int a, int b);
KV_API int kv_SetAcqMemFormat(int board, uint8_t format);
KV_API int kv_WaitFrameEnd(int board);
KV_API int kv_WaitFrameStart(int board);
KV_API int kv_WaitAcqEnd(int board);
KV_API int kv_WaitFieldEnd(int board);
KV_API int kv_TestFrame(int board);
KV_API int kv_TestField(int board);
KV_API int kv_TestAcq(int board);
KV_API int kv_TestFrameCount(int board);
KV_API int kv_TestFrameCountEx(int board, int channel);
KV_API int kv_TestVSync(int board);
KV_API int kv_TestVideoLock(int board, int a, void* b, int c);
KV_API int kv_SetOutputs(int board, int bits);
KV_API int kv_ResetOutputs(int board, int bits);
KV_API int kv_GetSetting(int board, uint8_t setting, int channel);
KV_API int kv_WriteSetupFile(int board, const char* fileName, int flag);
KV_API const char* kv_GetHWRevision(int board, int* major, int* minor);
KV_API int kv_GetFirmwareRevision(int board, int* a, int* b, int* c, int* d);
KV_API int kv_ReadRevisionInfo(int board, int offset, void* buffer, int length);
KV_API int kv_GetInfoString(int board, int kind, char* text, int size);
KV_API int kv_ReadUserRom(int board, int offset, void* buffer, int length);
KV_API int kv_WriteUserRom(int board, int offset, const void* buffer, int length);
KV_API int kv_GetSupportedCamFeaturesEx(int board, int index, KV_CAM_FEATURES* features, int size);
KV_API int kv_GetVideoFormat(int board, int a, void* b, int c, void* d);
KV_API int kv_SetVideoPara(int board, int a, void* b, int c, void* d);
KV_API int kv_GetVideoPara(int board, int a, void* b, int c, void* d);
KV_API int kv_EnableTestGen(int board, int a);
KV_API int kv_SetIrqEvents(int board, const int* eventHandles, const int* eventMasks, int count,
                           int unused);
KV_API int kv_ResetIrqEvents(int board, void* a, int b, int c);
KV_API int kv_DisableIRQ(int board, int unused);
KV_API int kv_EnableIRQ(int board, int unused, int mask, int threadPriority,
                        KV_IRQ_CALLBACK callback, void* userData);
KV_API int kv_GetIRQEvent(int board, int unused);
KV_API int kv_SetAcqWindow(int board, int x, int y, int width, int height);
KV_API int kv_SetScriptPara(int board, const int32_t* values, int count);
KV_API int kv_GetScriptPara(int board, void* entries, int entrySize, int count);
KV_API int kv_SetRegister(int board, const char* name, int value, int flag);
KV_API int kv_SetPixelClock(int board, int hz, int a, int b);
KV_API int kv_SetExposureTime(int board, int microseconds, int a, int b);
KV_API int kv_SetCycleTime(int board, int microseconds, int a, int b);
KV_API int kv_GetPixelClock(int board, int which, int a);
KV_API int kv_GetExposureTime(int board, int which, int a);
KV_API int kv_GetCycleTime(int board, int which, int a);
KV_API int kv_SetTriggerModes(int board, int frameMode, int lineMode, int a);
KV_API int kv_SetExtTriggerInput(int board, int ignored, int input);
KV_API int kv_SendSoftLineTrigger(int board, int a);
KV_API int kv_SendSoftFrameTrigger(int board, int a);

/* ---- second entries ----------------------------------------------------------------- */
KV_API int kv__Acquire(int board, uint8_t mode);
KV_API uint64_t* kv__AssignBuffer(int board, int channel, int bufferNumber, double zoomX,
                                  double zoomY, int a, int b);
KV_API int kv__CloseHW(int board);
KV_API uint64_t* kv__CreateMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                     const int* frameCount, int pitch, int formatCode,
                                     int acqFormat, int* bufferNumber);
KV_API int kv__EnableExternalTrigger(int board, int a, int b);
KV_API int kv__EnableExtPixelClock(int board, int a, int b, int c);
KV_API int kv__EnableSyncGenerator(int board, int a, int b);
KV_API int kv__FreeMemBuffer(int unused, int bufferNumber);
KV_API int kv__GetBoardInfo(KV_BOARD_INFO* records, int maxRecords, int* count);
KV_API int kv__GetCamFeatures(int board, void* features);
KV_API int kv__GetCamFeaturesEx(int board, void* features, int size);
KV_API int kv__GetCycleTime(int board, int which, int a);
KV_API const char* kv__GetDriverRevision(int* major, int* minor);
KV_API int kv__GetErrorCode(void);
KV_API int kv__GetErrorCodeEx(char* text, int size);
KV_API int kv__GetExposureTime(int board, int which, int a);
KV_API int kv__GetFirmwareRevision(int board, int* a, int* b, int* c, int* d);
KV_API const char* kv__GetHWRevision(int board, int* major, int* minor);
KV_API int kv__GetInfoString(int board, int kind, char* text, int size);
KV_API int kv__GetNumOfBoards(void);
KV_API int kv__GetPixelClock(int board, int which, int a);
KV_API int kv__GetScriptPara(int board, void* entries, int entrySize, int count);
KV_API int kv__GetSelectedCamera(int board, char* name, int size);
KV_API int kv__GetSetting(int board, uint8_t setting, int channel);
KV_API int kv__GetSupportedCamFeaturesEx(int board, int index, KV_CAM_FEATURES* features, int size);
KV_API const char* kv__GetSWRevision(int* major, int* minor);
KV_API int kv__GetVideoFormat(int board, int a, void* b, int c, void* d);
KV_API int kv__GetVideoPara(int board, int a, void* b, int c, void* d);
KV_API int kv__InitContext(int board, const char* contextFileName);
KV_API uint64_t* kv__InitHW(int board, uint64_t* frameAddresses, int width, int height,
                            int frameCount, int pitch, int* bufferNumber);
KV_API int kv__InitSyncGenerator(int board, int a, int b, int c, int d);
KV_API uint64_t* kv__NewMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                  int frameCount, int pitch, int* bufferNumber);
KV_API uint64_t* kv__NewPhysMemBuffer(int board, uint64_t* frameAddresses, int width, int height,
                                      int frameCount, int pitch, int* bufferNumber);
KV_API int kv__OpenHW(int boardNumber, int unused);
KV_API int kv__ReadInLut(int board, int a, int b, int c, void* lut);
KV_API int kv__ReadRevisionInfo(int board, int offset, void* buffer, int length);
KV_API int kv__ReadUserRom(int board, int offset, void* buffer, int length);
KV_API int kv__ResetOutputs(int board, int bits);
KV_API int kv__SelectCamera(int board, const char* cameraName);
KV_API int kv__SendSoftFrameTrigger(int board, int a);
KV_API int kv__SendSoftLineTrigger(int board, int a);
KV_API int kv__SetAcqMemFormat(int board, uint8_t format);
KV_API int kv__SetAcqMemPos(int board, int a, int b);
KV_API int kv__SetAcqWindow(int board, int x, int y, int width, int height);
KV_API int kv__SetCycleTime(int board, int microseconds, int a, int b);
KV_API int kv__SetExposureTime(int board, int microseconds, int a, int b);
KV_API int kv__SetExtTriggerInput(int board, int ignored, int input);
KV_API int kv__SetInputMux(int board, int a, int b, int c);
KV_API int kv__SetInputRefLevel(int board, int a, int b, int c);
KV_API int kv__SetOutputs(int board, int bits);
KV_API int kv__SetPackingMode(int board, int formatCode);
KV_API int kv__SetPixelClock(int board, int hz, int a, int b);
KV_API int kv__SetRegister(int board, const char* name, int value, int flag);
KV_API int kv__SetScriptPara(int board, const int32_t* values, int count);
KV_API int kv__SetSyncInLevel(int board, int a, int b);
KV_API int kv__SetSyncInPort(int board, int port);
KV_API int kv__SetTriggerModes(int board, int frameMode, int lineMode, int a);
KV_API int kv__SetVideoFormat(int board, int format, void* data);
KV_API int kv__SetVideoInPort(int board, int port);
KV_API int kv__SetVideoPara(int board, int a, void* b, int c, void* d);
KV_API int kv__TestAcq(int board);
KV_API int kv__TestField(int board);
KV_API int kv__TestFrame(int board);
KV_API int kv__TestFrameCount(int board);
KV_API int kv__TestVideoLock(int board, int a, void* b, int c);
KV_API int kv__TestVSync(int board);
KV_API int kv__WaitAcqEnd(int board);
KV_API int kv__WaitFieldEnd(int board);
KV_API int kv__WaitFrameEnd(int board);
KV_API int kv__WaitFrameStart(int board);
KV_API int kv__WriteInLut(int board, int a, int b, int c, void* lut);
KV_API int kv__WriteRevisionInfo(int board, int offset, const void* buffer, int length);
KV_API int kv__WriteSetupFile(int board, const char* fileName, int flag);
KV_API int kv__WriteUserRom(int board, int offset, const void* buffer, int length);

/* ---- serial port of an open board ------------------------------------------------- */
/* Read *size bytes from the camera, waiting up to `timeout` ms; *size becomes the count
 * read, which is also the result. -1 on failure (time-out: last error -99). */
KV_API int SRead(int board, char* buffer, uint32_t* size, uint32_t timeout);
/* Send *size bytes within `timeout` ms; *size becomes the count sent. 0 or -1. */
KV_API int SWrite(int board, const char* buffer, uint32_t* size, uint32_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* KVVIX716_H */
