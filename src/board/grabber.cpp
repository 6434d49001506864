/*
 * Gives the base grabber class a body for each operation defined here, so that a board class
 * replaces only what it supports. Apart from the two alignment helpers, the functions ignore their
 * arguments and end in the not-implemented error. Such a call fails by a raise and not by its
 * return value, so callers must be ready for the error even where a function returns a pointer or
 * a plain number.
 */
#include "board/grabber.h"

#include "base/grabber_err.h"

// The file and line come from the caller, so the error can name the place that was reached and not
// this helper.
void RaiseNotImplemented(const char* sourceFile, int line) {
    RaiseGrabberErr(-22, sourceFile, line, "Function not implemented");
}

// With x = 7 and y = 5 the result is 4 and 4. For x = 3 and y = 1 it is 0 and 0 without the flag,
// 4 and 2 with it; a true 0 stays 0 either way. Both values are read and written in place, so
// neither pointer may be null.
void Grabber::AlignWindowOrigin(int* x, int* y, bool atLeastOneStep) {
    // Rounds towards zero to 4 (x) and 2 (y); with the step flag a non-zero value never
    // becomes 0.
    const int ax = *x / 4 * 4;
    const int ay = *y / 2 * 2;
    *x = (atLeastOneStep && *x != 0 && ax == 0) ? 4 : ax;
    *y = (atLeastOneStep && *y != 0 && ay == 0) ? 2 : ay;
}

// The step keeps a small window from vanishing: 639 by 479 becomes 636 by 478, but 2 by 1 grows to
// 4 by 2, more than was asked for.
void Grabber::AlignWindowSize(int* x, int* y) { AlignWindowOrigin(x, y, true); }

// The bodies below that have a result contain no return after the macro, so the macro must not
// fall through; running off the end of such a function is undefined behaviour.
void Grabber::Reserved6() { KV_NOT_IMPLEMENTED(); }
int Grabber::InitContext(const char*) { KV_NOT_IMPLEMENTED(); }
uint64_t* Grabber::InitHW(uint64_t*, int, int, int, int, int*) { KV_NOT_IMPLEMENTED(); }
void Grabber::Reserved9() { KV_NOT_IMPLEMENTED(); }
int Grabber::SetInputRefLevel(int, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetSyncInLevel(int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetVideoInPort(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetSyncInPort(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetInputMux(int, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetVideoFormat(int, void*) { KV_NOT_IMPLEMENTED(); }
int Grabber::EnableExtPixelClock(int, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::EnableExternalTrigger(int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SelectCamera(const char*) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetSelectedCamera(char*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::WriteInLut(int, int, int, void*) { KV_NOT_IMPLEMENTED(); }
int Grabber::ReadInLut(int, int, int, void*) { KV_NOT_IMPLEMENTED(); }
int Grabber::InitSyncGenerator(int, int, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::EnableSyncGenerator(int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetPackingMode(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetWindow(int, int, int, int) { KV_NOT_IMPLEMENTED(); }
uint64_t* Grabber::NewMemBuffer(uint64_t*, int, int, int, int, int*, int) { KV_NOT_IMPLEMENTED(); }
uint64_t* Grabber::NewMemBufferEx(void*, int, int, void*, int, void*) { KV_NOT_IMPLEMENTED(); }
uint64_t* Grabber::CreateMemBuffer(uint64_t*, int, int, const int*, int, int, int, int*) { KV_NOT_IMPLEMENTED(); }
uint64_t* Grabber::AssignBuffer(int, int, double, double, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::FreeMemBuffer(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetAcqMemPos(int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetAcqMemFormat(uint8_t) { KV_NOT_IMPLEMENTED(); }
int Grabber::WaitFrameEnd() { KV_NOT_IMPLEMENTED(); }
int Grabber::WaitFrameStart() { KV_NOT_IMPLEMENTED(); }
int Grabber::WaitAcqEnd() { KV_NOT_IMPLEMENTED(); }
int Grabber::WaitFieldEnd() { KV_NOT_IMPLEMENTED(); }
// For a polling loop the raise matters: a returned 0 could pass for "not yet" and the loop would
// never end.
int Grabber::TestFrame() { KV_NOT_IMPLEMENTED(); }
int Grabber::TestField() { KV_NOT_IMPLEMENTED(); }
int Grabber::TestAcq() { KV_NOT_IMPLEMENTED(); }
int Grabber::TestFrameCount() { KV_NOT_IMPLEMENTED(); }
int Grabber::TestFrameCountEx(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::TestVSync() { KV_NOT_IMPLEMENTED(); }
int Grabber::TestVideoLock(int, void*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetOutputs(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::ResetOutputs(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetSetting(uint8_t, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::WriteSetupFile(const char*, int) { KV_NOT_IMPLEMENTED(); }
const char* Grabber::GetHWRevision(int*, int*) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetFirmwareRevision(int*, int*, int*, int*) { KV_NOT_IMPLEMENTED(); }
int Grabber::ReadI2C(int, int, void*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::WriteI2C(int, int, const void*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::ReadRevisionInfo(int, void*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetInfoString(int, char*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::WriteRevisionInfo(int, const void*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::ReadUserRom(int, void*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::WriteUserRom(int, const void*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetSupportedCamFeaturesEx(int, KV_CAM_FEATURES*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetVideoFormat(int, void*, int, void*) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetVideoPara(int, void*, int, void*) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetVideoPara(int, void*, int, void*) { KV_NOT_IMPLEMENTED(); }
void Grabber::Reserved62() { KV_NOT_IMPLEMENTED(); }
void Grabber::Reserved63() { KV_NOT_IMPLEMENTED(); }
int Grabber::EnableTestGen(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetIrqEvents(const int*, const int*, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::ResetIrqEvents(void*, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::DisableIRQ(int) { KV_NOT_IMPLEMENTED(); }
void Grabber::Reserved68() { KV_NOT_IMPLEMENTED(); }
void Grabber::Reserved69() { KV_NOT_IMPLEMENTED(); }
// The callback and its argument are not kept, so neither has to outlive the failed call.
int Grabber::EnableIRQ(int, int, int, KV_IRQ_CALLBACK, void*) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetIRQEvent(int) { KV_NOT_IMPLEMENTED(); }
// Grabber7::SetupBoard calls this with 0 or 1, so a class derived from this one has to replace it;
// with this body the raise would end the board's construction.
int Grabber::SetChannelMode(int) { KV_NOT_IMPLEMENTED(); }
void Grabber::SetupBoard() { KV_NOT_IMPLEMENTED(); }
uint64_t Grabber::ChannelRegisterAddress(int) { KV_NOT_IMPLEMENTED(); }
void Grabber::TraceHardwareState(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::FillCameraFeatures(KV_CAM_FEATURES*, const void*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetAcqWindow(int, int, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetScriptPara(const int32_t*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetScriptPara(void*, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetRegister(const char*, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetPixelClock(int, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetExposureTime(int, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetCycleTime(int, int, int) { KV_NOT_IMPLEMENTED(); }
// The result is the value itself, so an error code returned here could be taken for a clock rate;
// a raise cannot.
int Grabber::GetPixelClock(int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetExposureTime(int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::GetCycleTime(int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::AcquireChannels(int) { KV_NOT_IMPLEMENTED(); }
int Grabber::DigCameraFeatures(int, void*, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetTriggerModes(int, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SetExtTriggerInput(int, int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SendSoftLineTrigger(int, int) { KV_NOT_IMPLEMENTED(); }
int Grabber::SendSoftFrameTrigger(int, int) { KV_NOT_IMPLEMENTED(); }
// A raise leaves the question open; it must not be read as a camera that does not fit.
int Grabber::CameraFitsBoard(const void*) { KV_NOT_IMPLEMENTED(); }
