// The grabber object of one open board. Grabber declares the operations of every board
// generation in their slot order; an operation a board cannot do raises -22
// "Function not implemented". Derived classes (GrabberBase, GrabberDig, Grabber7) fill
// in what their boards do.
#pragma once

#include <cstdint>

#include "board/pci_device.h"
#include "kvvix716.h"

// The three classes are used here only through pointers, so declarations are enough; code that
// calls into them needs their own headers.
class CameraLink7;
class FrameManager;
class RevisionList;

// Callers hold a Grabber pointer and reach the board's own version of an operation by virtual
// dispatch. Most defaults raise -22, but a few answer quietly: ApplySettings and Acquire return 0,
// StopInterrupts does nothing, EepromAddress gives 0xA0 and SerialPort gives null. The numbers
// beside the functions follow the declaration order, so a new virtual function placed between them
// would shift the slots after it. An override must match its signature exactly, or the call stays
// with the default; the override keyword makes the compiler check this.
class Grabber : public PCIDevice {
public:
    // `revisions` and `frameManager` are borrowed (may be null): the revision list is the
    // derived class's, the frame manager the process's.
    explicit Grabber(int handle, RevisionList* revisions = nullptr,
                     FrameManager* frameManager = nullptr)
        : handle_(handle), revisions_(revisions), frameManager_(frameManager) {}
    // A copy would carry the same handle and the same borrowed pointers, leaving two objects
    // acting for one open board. Derived classes lose their implicit copy constructor through this
    // as well.
    Grabber(const Grabber&) = delete;
    // With both copy operations declared, the compiler makes no move operations either, so a
    // grabber stays at one address. It is passed around by pointer, as in the unique_ptr that
    // CreateGrabber returns, and parts that keep a reference to it, such as the timing manager,
    // rely on that address.
    Grabber& operator=(const Grabber&) = delete;

    /*  0 */ ~Grabber() override = default;
    /*  1 */ virtual void AlignWindowOrigin(int* x, int* y, bool atLeastOneStep);
    /*  2 */ virtual void AlignWindowSize(int* x, int* y);
    /*  3 */ virtual int ApplySettings() { return 0; }
    /*  4 */ virtual void StopInterrupts() {}
    /*  5 */ virtual int EepromAddress() { return 0xA0; }
    /*  6 */ virtual void Reserved6();
    /*  7 */ virtual int InitContext(const char* contextFileName);
    /*  8 */ virtual uint64_t* InitHW(uint64_t* frameAddresses, int width, int height,
                                      int frameCount, int pitch, int* bufferNumber);
    /*  9 */ virtual void Reserved9();
    /* 10 */ virtual int SetInputRefLevel(int a, int b, int c);
    /* 11 */ virtual int SetSyncInLevel(int a, int b);
    /* 12 */ virtual int SetVideoInPort(int port);
    /* 13 */ virtual int SetSyncInPort(int port);
    /* 14 */ virtual int SetInputMux(int a, int b, int c);
    /* 15 */ virtual int SetVideoFormat(int format, void* data);
    /* 16 */ virtual int EnableExtPixelClock(int a, int b, int c);
    /* 17 */ virtual int EnableExternalTrigger(int a, int b);
    /* 18 */ virtual int SelectCamera(const char* cameraName);
    /* 19 */ virtual int GetSelectedCamera(char* name, int size);
    /* 20 */ virtual int WriteInLut(int a, int b, int c, void* lut);
    /* 21 */ virtual int ReadInLut(int a, int b, int c, void* lut);
    /* 22 */ virtual int InitSyncGenerator(int a, int b, int c, int d);
    /* 23 */ virtual int EnableSyncGenerator(int a, int b);
    /* 24 */ virtual int SetPackingMode(int formatCode);
    /* 25 */ virtual int Acquire(uint8_t mode) {
        (void)mode;
        // Reports success for every mode without starting anything. A class whose board can
        // acquire has to override this, because the caller cannot tell the default from a real
        // start by the result.
        return 0;
    }
    /* 26 */ virtual int SetWindow(int x, int y, int width, int height);
    /* 27 */ virtual uint64_t* NewMemBuffer(uint64_t* frameAddresses, int width, int height,
                                            int frameCount, int pitch, int* bufferNumber,
                                            int physical);
    /* 28 */ virtual uint64_t* NewMemBufferEx(void* a, int b, int c, void* d, int e, void* f);
    /* 29 */ virtual uint64_t* CreateMemBuffer(uint64_t* frameAddresses, int width, int height,
                                               const int* frameCount, int pitch, int formatCode,
                                               int acqFormat, int* bufferNumber);
    /* 30 */ virtual uint64_t* AssignBuffer(int channel, int bufferNumber, double zoomX,
                                            double zoomY, int a, int b);
    /* 31 */ virtual int FreeMemBuffer(int bufferNumber);
    /* 32 */ virtual int SetAcqMemPos(int a, int b);
    /* 33 */ virtual int SetAcqMemFormat(uint8_t format);
    /* 34 */ virtual int WaitFrameEnd();
    /* 35 */ virtual int WaitFrameStart();
    /* 36 */ virtual int WaitAcqEnd();
    /* 37 */ virtual int WaitFieldEnd();
    /* 38 */ virtual int TestFrame();
    /* 39 */ virtual int TestField();
    /* 40 */ virtual int TestAcq();
    /* 41 */ virtual int TestFrameCount();
    /* 42 */ virtual int TestFrameCountEx(int channel);
    /* 43 */ virtual int TestVSync();
    /* 44 */ virtual int TestVideoLock(int a, void* b, int c);
    /* 45 */ virtual int SetOutputs(int bits);
    /* 46 */ virtual int ResetOutputs(int bits);
    /* 47 */ virtual int GetSetting(uint8_t setting, int channel);
    /* 48 */ virtual int WriteSetupFile(const char* fileName, int flag);
    /* 49 */ virtual const char* GetHWRevision(int* major, int* minor);
    /* 50 */ virtual int GetFirmwareRevision(int* a, int* b, int* c, int* d);
    /* 51 */ virtual int ReadI2C(int address, int offset, void* buffer, int length);
    /* 52 */ virtual int WriteI2C(int address, int offset, const void* buffer, int length);
    /* 53 */ virtual int ReadRevisionInfo(int offset, void* buffer, int length);
    /* 54 */ virtual int GetInfoString(int kind, char* text, int size);
    /* 55 */ virtual int WriteRevisionInfo(int offset, const void* buffer, int length);
    /* 56 */ virtual int ReadUserRom(int offset, void* buffer, int length);
    /* 57 */ virtual int WriteUserRom(int offset, const void* buffer, int length);
    /* 58 */ virtual int GetSupportedCamFeaturesEx(int index, KV_CAM_FEATURES* features, int size);
    /* 59 */ virtual int GetVideoFormat(int a, void* b, int c, void* d);
    /* 60 */ virtual int SetVideoPara(int a, void* b, int c, void* d);
    /* 61 */ virtual int GetVideoPara(int a, void* b, int c, void* d);
    /* 62 */ virtual void Reserved62();
    /* 63 */ virtual void Reserved63();
    /* 64 */ virtual int EnableTestGen(int a);
    /* 65 */ virtual int SetIrqEvents(const int* eventHandles, const int* eventMasks, int count,
                                      int unused);
    /* 66 */ virtual int ResetIrqEvents(void* a, int b, int c);
    /* 67 */ virtual int DisableIRQ(int unused);
    /* 68 */ virtual void Reserved68();
    /* 69 */ virtual void Reserved69();
    /* 70 */ virtual int EnableIRQ(int unused, int mask, int threadPriority,
                                   KV_IRQ_CALLBACK callback, void* userData);
    /* 71 */ virtual int GetIRQEvent(int unused);
    /* 72 */ virtual int SetChannelMode(int mode);

    // Slots 73 to 75 belong to GrabberBase and 76 to 93 to GrabberDig; they are declared
    // here so that the exported functions reach them through any grabber, and a grabber
    // without them answers -22.
    /* 73 */ virtual void SetupBoard();
    /* 74 */ virtual uint64_t ChannelRegisterAddress(int channel);
    /* 75 */ virtual void TraceHardwareState(int level);
    /* 76 */ virtual int FillCameraFeatures(KV_CAM_FEATURES* record, const void* cameraRecord,
                                            int size);
    /* 77 */ virtual int SetAcqWindow(int x, int y, int width, int height);
    /* 78 */ virtual int SetScriptPara(const int32_t* values, int count);
    /* 79 */ virtual int GetScriptPara(void* entries, int entrySize, int count);
    /* 80 */ virtual int SetRegister(const char* name, int value, int flag);
    /* 81 */ virtual int SetPixelClock(int hz, int a, int b);
    /* 82 */ virtual int SetExposureTime(int microseconds, int a, int b);
    /* 83 */ virtual int SetCycleTime(int microseconds, int a, int b);
    /* 84 */ virtual int GetPixelClock(int which, int a);
    /* 85 */ virtual int GetExposureTime(int which, int a);
    /* 86 */ virtual int GetCycleTime(int which, int a);
    /* 87 */ virtual int AcquireChannels(int mode);
    /* 88 */ virtual int DigCameraFeatures(int index, void* features, int size);
    /* 89 */ virtual int SetTriggerModes(int frameMode, int lineMode, int a);
    /* 90 */ virtual int SetExtTriggerInput(int board, int ignored, int input);
    /* 91 */ virtual int SendSoftLineTrigger(int board, int a);
    /* 92 */ virtual int SendSoftFrameTrigger(int board, int a);
    /* 93 */ virtual int CameraFitsBoard(const void* cameraRecord);

    // The Camera Link port of the board's input stage (SRead, SWrite); null while the
    // board has none.
    virtual CameraLink7* SerialPort() { return nullptr; }

    // The board table uses the index of an entry as the board handle, so a handle from that table
    // lies between 0 and 15. The value is stored as given, with no range check here.
    int Handle() const { return handle_; }
    // Null when the constructor got no list. The caller must not delete the list or keep the
    // pointer longer than the grabber, since the list belongs to the derived object.
    RevisionList* Revisions() const { return revisions_; }
    // Null when none was given. The manager serves the whole process, so closing one board must
    // leave it alive for the others.
    FrameManager* Frames() const { return frameManager_; }
    // The board's revision characters, for example '1' and 'B'.
    char RevisionDigit() const { return revision_[0]; }
    // The digit and the letter are read separately because the pair has no terminator and cannot
    // be passed on as a string.
    char RevisionLetter() const { return revision_[1]; }

protected:
    // Set once by the constructor and not changed by any code in this class; derived classes can
    // reach it and should keep it stable while the board is registered under it.
    int handle_;
    // Holds '0' and 'A' until a derived class stores the revision of the actual board, so reading
    // it earlier gives this placeholder pair and not an error.
    char revision_[2] = {'0', 'A'};
    // Only stored by the constructor, never followed: a list that is a member of the derived class
    // is not yet constructed at that point. For the same reason it must not be used in this
    // class's destructor, which runs after the derived members are gone.
    RevisionList* revisions_;
    // A plain pointer because ownership stays with the process; the defaulted destructor leaves
    // the manager untouched.
    FrameManager* frameManager_;
};

// Raises -22 "Function not implemented".
[[noreturn]] void RaiseNotImplemented(const char* sourceFile, int line);
// This has to be a macro so that the file and line are those of the place of use. As the function
// behind it is noreturn, a body with a return type can consist of this alone and needs no return
// statement.
#define KV_NOT_IMPLEMENTED() RaiseNotImplemented(__FILE__, __LINE__)
