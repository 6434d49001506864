/*
 * kv_hard.h - C interface of the hardware access library (libkv_hard.so).
 *
 * Raw access to PCI hardware from user programs: PCI configuration space, I/O ports,
 * physical memory, page tables, a bit-banged I2C bus behind a memory-mapped register, a
 * CRC and precise waits.
 *
 * Result codes (int32_t):
 *   0                 success
 *   255               the library is not initialised (kvH_InitDriverLib)
 *   positive errno    the failing system call's error, e.g. EACCES (13) or EPERM (1)
 *                     when the caller lacks the rights; nothing has been changed then
 *   KVH_ERR_*         the library's own negative codes below
 *   0x86, 0x87        PCI results: device not found, bad register number
 *
 * Addresses in the caller's process are pointers; handles are pointers to library-owned
 * records. A physical address or page-table entry that does not fit a 32-bit field is
 * refused with KVH_ERR_TOO_WIDE, never cut.
 *
 * Paths the library touches can be moved with environment variables (ignored in
 * set-user-id programs): KVH_SYSFS (default /sys), KVH_DEVMEM (/dev/mem), KVH_PAGEMAP
 * (/proc/self/pagemap), KVH_DEV_DIR (/dev), KVH_MODULES_DIR
 * (/lib/modules/<release>/extra), KVH_MODULES_LOAD_DIR (/etc/modules-load.d). Values
 * that are not absolute paths are refused (EINVAL); nothing below them is written through
 * a link that leads out of them (EXDEV).
 *
 * Memory of kvH_Alloc, kvH_LockMemory and kvH_GetContiguousMemPointer is pinned until it is
 * released, so its page table stays true (no migration; the parent keeps its frames
 * across fork); where the kernel grants no pin the call gives KVH_ERR_NOT_PINNED.
 */
#ifndef KV_HARD_H
#define KV_HARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KVH_API __attribute__((visibility("default")))
#else
#define KVH_API
#endif

#define KVH_NOT_INITIALISED 255
#define KVH_ERR_NO_DEVICE (-1)   /* no driver connection */
#define KVH_ERR_NOT_OFFERED (-4) /* not offered by this driver flavour */
#define KVH_ERR_NO_RECORD (-5)   /* a handle record could not be allocated */
#define KVH_ERR_NOT_LOCKED (-6)  /* the memory was not locked */
#define KVH_ERR_NULL (-7)        /* null handle or null output pointer */
#define KVH_ERR_SIZE (-8)        /* an answer of another size than requested */
#define KVH_ERR_TOO_WIDE (-9)    /* a value does not fit the caller's 32-bit field */
#define KVH_ERR_NOT_PINNED (-10) /* the kernel would not keep the pages where they are */
#define KVH_ERR_I2C_LOCK (-11)   /* the I2C bus's named mutex could not be taken */

#define KVH_PCI_DEVICE_NOT_FOUND 0x86
#define KVH_PCI_BAD_REGISTER 0x87

/* Configuration-access methods of kvH_PCIBiosPresent. */
#define KVH_PCI_METHOD_SYSTEM 1     /* the operating system's configuration space */
#define KVH_PCI_METHOD_MECHANISM1 2 /* configuration mechanism 1 through ports 0CF8h/0CFCh */
#define KVH_PCI_METHOD_MECHANISM2 3 /* configuration mechanism 2 through ports 0CF8h/0CFAh */

/* A memory handle of kvH_Alloc, kvH_LockMemory or kvH_GetContiguousMemPointer. */
typedef struct KVH_MEMORY_HANDLE* KVH_HANDLE;

/* ---- library and driver ------------------------------------------------------- */

KVH_API int32_t kvH_InitDriverLib(void);
KVH_API int32_t kvH_CloseDriverLib(void);
KVH_API int32_t kvH_DriverInstall(const char* directory, const char* name);
KVH_API int32_t kvH_DriverDeinstall(const char* directory, const char* name);
KVH_API int32_t kvH_DriverStart(const char* name);
KVH_API int32_t kvH_DriverStop(const char* name);
KVH_API int32_t kvH_DriverIsInstalled(const char* name, int32_t* installed);
KVH_API int32_t kvH_DriverIsStarted(const char* name, int32_t* started);
KVH_API int32_t kvH_DriverLoad(const char* name);
KVH_API int32_t kvH_DriverUnload(const char* name);
KVH_API int32_t kvH_DriverVersion(int32_t* major, int32_t* minor);
KVH_API int32_t kvH_DLLVersionNeeded(int32_t* major, int32_t* minor);
KVH_API int32_t kvH_GetErrorText(int32_t code, char* text, int32_t size, int32_t flags);
KVH_API int32_t kvH_GetSystemPageSize(void);
KVH_API int32_t kvH_Message(const char* text, const char* caption);
KVH_API int32_t kvH_InterlockedIncrement(volatile int32_t* counter);
KVH_API int32_t kvH_InterlockedDecrement(volatile int32_t* counter);

/* ---- PCI configuration space ----------------------------------------------------
 * location: bus in bits 15-8, device in bits 7-3, function in bits 2-0.
 * method (kvH_PCIBiosPresent): in, the access to use (0 or 1 system, 2 mechanism 1,
 * 3 mechanism 2); out, the method in use. */

KVH_API int32_t kvH_PCIBiosPresent(uint32_t* method);
KVH_API int32_t kvH_PCIFindPCIDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                                     uint16_t* location);
KVH_API int32_t kvH_PCIReadConfigByte(uint16_t location, uint16_t reg, uint8_t* value);
KVH_API int32_t kvH_PCIReadConfigWord(uint16_t location, uint16_t reg, uint16_t* value);
KVH_API int32_t kvH_PCIReadConfigDword(uint16_t location, uint16_t reg, uint32_t* value);
KVH_API int32_t kvH_PCIWriteConfigByte(uint16_t location, uint16_t reg, uint8_t value);
KVH_API int32_t kvH_PCIWriteConfigWord(uint16_t location, uint16_t reg, uint16_t value);
KVH_API int32_t kvH_PCIWriteConfigDword(uint16_t location, uint16_t reg, uint32_t value);

/* ---- I/O ports (value pointers of the inputs may be null) ------------------------ */

KVH_API int32_t kvH_OutPortByte(uint32_t port, uint8_t value);
KVH_API int32_t kvH_OutPortWord(uint32_t port, uint16_t value);
KVH_API int32_t kvH_OutPortDword(uint32_t port, uint32_t value);
KVH_API int32_t kvH_InPortByte(uint32_t port, uint8_t* value);
KVH_API int32_t kvH_InPortWord(uint32_t port, uint16_t* value);
KVH_API int32_t kvH_InPortDword(uint32_t port, uint32_t* value);

/* ---- memory ------------------------------------------------------------------------ */

KVH_API int32_t kvH_NumOfFreePages(uint32_t* count);
KVH_API int32_t kvH_Alloc(uint32_t size, void** address, void** address2, KVH_HANDLE* handle);
KVH_API int32_t kvH_Free(void* address, void* address2, KVH_HANDLE handle);
KVH_API int32_t kvH_LockMemory(void* address, uint32_t size, KVH_HANDLE* handle);
KVH_API int32_t kvH_UnlockMemory(KVH_HANDLE handle);
/* One physical page address per entry, from the page of the handle's first byte. */
KVH_API int32_t kvH_CopyPageTable(KVH_HANDLE handle, uint32_t count, uint32_t* entries);
KVH_API int32_t kvH_GetPhysicalAddress(void* address, uint32_t* physical);
/* first and second: the memory in this process; physical: its physical address. */
KVH_API int32_t kvH_GetContiguousMemPointer(uint32_t size, void** first, void** second,
                                            uint32_t* physical, KVH_HANDLE* handle);
KVH_API int32_t kvH_ReleaseContiguousMemPointer(KVH_HANDLE handle);
/* bus, interfaceType and flags are accepted for compatibility and not used. */
KVH_API int32_t kvH_GetMappedAddress(uint32_t bus, uint32_t interfaceType, uint32_t flags,
                                     uint64_t physical, uint32_t size, void** mapped);
KVH_API int32_t kvH_FreeMappedAddress(void* mapped);

/* ---- I2C bus, CRC, waits -----------------------------------------------------------
 * control: the I2C control register (bit 0 SDA, bit 1 SCL), usually inside a range
 * mapped with kvH_GetMappedAddress. device: the 8-bit device address; bit 0 is set or
 * cleared by the functions. Results: the length or count, -1 when the device does not
 * answer, or KVH_ERR_I2C_LOCK when the bus's named mutex cannot be taken (nothing sent). */

KVH_API int32_t kvH_I2CRead(uint8_t sub, uint8_t* buffer, int32_t length, uint8_t device,
                            volatile uint8_t* control);
KVH_API int32_t kvH_I2CWrite(uint8_t sub, const uint8_t* data, int32_t length, uint8_t device,
                             volatile uint8_t* control);
KVH_API int32_t kvH_I2CReadBurst(uint8_t sub, uint8_t* buffer, int32_t count, uint8_t device,
                                 volatile uint8_t* control);
KVH_API int32_t kvH_I2CWriteBurst(uint8_t sub, const uint8_t* data, int32_t count,
                                  uint8_t device, volatile uint8_t* control);
KVH_API uint32_t kvH_CRCGen(const void* data, uint32_t length);
KVH_API void kvH_Wait_ms(uint32_t ms);
KVH_API int32_t kvH_Wait_us(uint32_t us);

#ifdef __cplusplus
}
#endif

#endif /* KV_HARD_H */
