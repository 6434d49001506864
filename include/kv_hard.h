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

/**
 * @defgroup kvh_results Result codes
 * @ingroup kv_hard
 * What the kvH_ functions give besides 0 (success) and a positive errno, the failing
 * system call's error (e.g. EACCES (13) or EPERM (1) without the rights; nothing has been
 * changed then). docs/hardware_access.md has the table of results.
 * @{
 */
#define KVH_NOT_INITIALISED 255  /**< kvH_InitDriverLib has not been called */
#define KVH_ERR_NO_DEVICE (-1)   /**< no driver connection */
#define KVH_ERR_NOT_OFFERED (-4) /**< not offered by this driver flavour */
#define KVH_ERR_NO_RECORD (-5)   /**< a handle record could not be allocated */
#define KVH_ERR_NOT_LOCKED (-6)  /**< the memory was not locked */
#define KVH_ERR_NULL (-7)        /**< null handle or null output pointer */
#define KVH_ERR_SIZE (-8)        /**< an answer of another size than requested */
#define KVH_ERR_TOO_WIDE (-9)    /**< a value does not fit the caller's 32-bit field */
#define KVH_ERR_NOT_PINNED (-10) /**< the kernel would not keep the pages where they are */
#define KVH_ERR_I2C_LOCK (-11)   /**< the I2C bus's named mutex could not be taken */

#define KVH_PCI_DEVICE_NOT_FOUND 0x86 /**< PCI: no such device */
#define KVH_PCI_BAD_REGISTER 0x87     /**< PCI: register number not aligned or beyond the space */
/** @} */

/**
 * @defgroup kvh_driver Library and driver service
 * @ingroup kv_hard
 * Starting and closing the library, installing, starting and querying drivers (kernel
 * modules), and small helpers. Every function except kvH_InitDriverLib,
 * kvH_CloseDriverLib, kvH_Message and the interlocked counters gives
 * KVH_NOT_INITIALISED before kvH_InitDriverLib.
 * @{
 */

/** Opens the library and, where it can, the driver "KV_HARD"; succeeds without it.
 *  Reads the path variables. @return 0; -1 when the library's record cannot be made. */
KVH_API int32_t kvH_InitDriverLib(void);
/** Closes the library; later calls give KVH_NOT_INITIALISED until the next init. @return 0 */
KVH_API int32_t kvH_CloseDriverLib(void);
/** Installs the driver module @p directory/@p name ".SYS" as a boot-time loaded module
 *  (copied as .ko, index rebuilt, autoload entry); an installed driver stays as it is.
 *  @return 0, or the errno of the failing step (ENOENT without depmod, EINVAL for a bad name). */
KVH_API int32_t kvH_DriverInstall(const char* directory, const char* name);
/** Removes the driver's autoload entry and module file and rebuilds the index. */
KVH_API int32_t kvH_DriverDeinstall(const char* directory, const char* name);
/** Loads the installed driver's module. */
KVH_API int32_t kvH_DriverStart(const char* name);
/** Unloads the driver's module. */
KVH_API int32_t kvH_DriverStop(const char* name);
/** Sets @p installed to 1 when the driver's autoload entry exists, else 0. */
KVH_API int32_t kvH_DriverIsInstalled(const char* name, int32_t* installed);
/** Sets @p started to 1 when the driver's module is loaded; for a driver that is not
 *  installed gives 0 and leaves @p started as the caller set it. */
KVH_API int32_t kvH_DriverIsStarted(const char* name, int32_t* started);
/** Installs and starts the driver where it can, then opens its device for the version
 *  queries. */
KVH_API int32_t kvH_DriverLoad(const char* name);
/** Closes the driver's device opened by kvH_DriverLoad. */
KVH_API int32_t kvH_DriverUnload(const char* name);
/** The version of the driver in use. @return 0; KVH_ERR_NO_DEVICE without a driver connection. */
KVH_API int32_t kvH_DriverVersion(int32_t* major, int32_t* minor);
/** The library version the driver needs. @return 0; KVH_ERR_NO_DEVICE without a driver connection. */
KVH_API int32_t kvH_DLLVersionNeeded(int32_t* major, int32_t* minor);
/** Not offered on Linux: says so on the standard error stream.
 *  @return KVH_ERR_NOT_OFFERED */
KVH_API int32_t kvH_GetErrorText(int32_t code, char* text, int32_t size, int32_t flags);
/** @return the system's page size in bytes. */
KVH_API int32_t kvH_GetSystemPageSize(void);
/** Writes "caption: text" to the standard error stream. @return 1 */
KVH_API int32_t kvH_Message(const char* text, const char* caption);
/** Adds 1 to @p counter atomically. @return the new value */
KVH_API int32_t kvH_InterlockedIncrement(volatile int32_t* counter);
/** Takes 1 from @p counter atomically. @return the new value */
KVH_API int32_t kvH_InterlockedDecrement(volatile int32_t* counter);
/** @} */

/**
 * @defgroup kvh_pci PCI configuration space
 * @ingroup kv_hard
 * A device's location: bus in bits 15-8, device in bits 7-3, function in bits 2-0 (PCI
 * domain 0). Reads store their value only on success; words need an even register,
 * double words a multiple of 4 (else KVH_PCI_BAD_REGISTER).
 * @{
 */
#define KVH_PCI_METHOD_SYSTEM 1     /**< the operating system's configuration space */
#define KVH_PCI_METHOD_MECHANISM1 2 /**< configuration mechanism 1 through ports 0CF8h/0CFCh */
#define KVH_PCI_METHOD_MECHANISM2 3 /**< configuration mechanism 2 through ports 0CF8h/0CFAh */

/** Chooses the configuration access. @p method: in, the access to use (0 or 1 the
 *  system's, 2 mechanism 1, 3 mechanism 2); out, the method in use.
 *  @return 0; KVH_ERR_NOT_OFFERED for another value (the current access stays). */
KVH_API int32_t kvH_PCIBiosPresent(uint32_t* method);
/** Finds the @p index-th (from 0, in bus order) device with these ids and stores its
 *  location. @return 0; KVH_PCI_DEVICE_NOT_FOUND */
KVH_API int32_t kvH_PCIFindPCIDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                                     uint16_t* location);
/** Reads the byte at register @p reg. */
KVH_API int32_t kvH_PCIReadConfigByte(uint16_t location, uint16_t reg, uint8_t* value);
/** Reads the word at the even register @p reg. */
KVH_API int32_t kvH_PCIReadConfigWord(uint16_t location, uint16_t reg, uint16_t* value);
/** Reads the double word at register @p reg, a multiple of 4. */
KVH_API int32_t kvH_PCIReadConfigDword(uint16_t location, uint16_t reg, uint32_t* value);
/** Writes the byte at register @p reg (needs root). */
KVH_API int32_t kvH_PCIWriteConfigByte(uint16_t location, uint16_t reg, uint8_t value);
/** Writes the word at the even register @p reg (needs root). */
KVH_API int32_t kvH_PCIWriteConfigWord(uint16_t location, uint16_t reg, uint16_t value);
/** Writes the double word at register @p reg, a multiple of 4 (needs root). */
KVH_API int32_t kvH_PCIWriteConfigDword(uint16_t location, uint16_t reg, uint32_t value);
/** @} */

/**
 * @defgroup kvh_ports I/O ports
 * @ingroup kv_hard
 * Port access needs root (or CAP_SYS_RAWIO); the value pointers of the inputs may be null.
 * @{
 */
/** Writes a byte to @p port. */
KVH_API int32_t kvH_OutPortByte(uint32_t port, uint8_t value);
/** Writes a word to @p port. */
KVH_API int32_t kvH_OutPortWord(uint32_t port, uint16_t value);
/** Writes a double word to @p port. */
KVH_API int32_t kvH_OutPortDword(uint32_t port, uint32_t value);
/** Reads a byte from @p port. */
KVH_API int32_t kvH_InPortByte(uint32_t port, uint8_t* value);
/** Reads a word from @p port. */
KVH_API int32_t kvH_InPortWord(uint32_t port, uint16_t* value);
/** Reads a double word from @p port. */
KVH_API int32_t kvH_InPortDword(uint32_t port, uint32_t* value);
/** @} */

/**
 * @defgroup kvh_memory Memory, page tables and physical addresses
 * @ingroup kv_hard
 * Memory of kvH_Alloc, kvH_LockMemory and kvH_GetContiguousMemPointer is pinned until it
 * is released, so its page table stays true; where the kernel grants no pin the call
 * gives KVH_ERR_NOT_PINNED and holds nothing. A physical address that does not fit 32 bits
 * gives KVH_ERR_TOO_WIDE. A freed or foreign handle gives EINVAL.
 * @{
 */
/** A memory handle of kvH_Alloc, kvH_LockMemory or kvH_GetContiguousMemPointer. */
typedef struct KVH_MEMORY_HANDLE* KVH_HANDLE;

/** Stores the number of free physical pages of the system in @p count. */
KVH_API int32_t kvH_NumOfFreePages(uint32_t* count);
/** Allocates @p size bytes of locked, pinned memory of the library (not given to a child
 *  after fork); @p address and @p address2 both receive its address. */
KVH_API int32_t kvH_Alloc(uint32_t size, void** address, void** address2, KVH_HANDLE* handle);
/** Frees memory of kvH_Alloc; the addresses are not used, the handle decides. */
KVH_API int32_t kvH_Free(void* address, void* address2, KVH_HANDLE handle);
/** Locks and pins the caller's range. @return 0; KVH_ERR_NOT_LOCKED for 0 bytes. */
KVH_API int32_t kvH_LockMemory(void* address, uint32_t size, KVH_HANDLE* handle);
/** Releases a range of kvH_LockMemory. */
KVH_API int32_t kvH_UnlockMemory(KVH_HANDLE handle);
/** One physical page address per entry, from the page of the handle's first byte. */
KVH_API int32_t kvH_CopyPageTable(KVH_HANDLE handle, uint32_t count, uint32_t* entries);
/** Stores the physical address of @p address (needs root to see frame numbers). */
KVH_API int32_t kvH_GetPhysicalAddress(void* address, uint32_t* physical);
/** Physically contiguous memory from a huge page. @p first and @p second: the memory in
 *  this process; @p physical: its physical address. */
KVH_API int32_t kvH_GetContiguousMemPointer(uint32_t size, void** first, void** second,
                                            uint32_t* physical, KVH_HANDLE* handle);
/** Releases memory of kvH_GetContiguousMemPointer. */
KVH_API int32_t kvH_ReleaseContiguousMemPointer(KVH_HANDLE handle);
/** Maps @p size bytes of physical memory from @p physical (through /dev/mem) into the
 *  process. @p bus, @p interfaceType and @p flags are accepted for compatibility and not used. */
KVH_API int32_t kvH_GetMappedAddress(uint32_t bus, uint32_t interfaceType, uint32_t flags,
                                     uint64_t physical, uint32_t size, void** mapped);
/** Unmaps an address that kvH_GetMappedAddress gave. */
KVH_API int32_t kvH_FreeMappedAddress(void* mapped);
/** @} */

/**
 * @defgroup kvh_i2c I2C bus, CRC and waits
 * @ingroup kv_hard
 * @p control: the I2C control register (bit 0 SDA, bit 1 SCL), usually inside a range
 * mapped with kvH_GetMappedAddress. @p device: the 8-bit device address; bit 0 is set or
 * cleared by the functions. Results: the length or count, -1 when the device does not
 * answer, or KVH_ERR_I2C_LOCK when the bus's named mutex cannot be taken (nothing sent).
 * Write, read burst and write burst hold that mutex for the whole transfer.
 * @{
 */
/** Reads @p length bytes from register @p sub on, one addressed read per byte. */
KVH_API int32_t kvH_I2CRead(uint8_t sub, uint8_t* buffer, int32_t length, uint8_t device,
                            volatile uint8_t* control);
/** Writes @p length bytes from register @p sub on, one addressed write per byte. */
KVH_API int32_t kvH_I2CWrite(uint8_t sub, const uint8_t* data, int32_t length, uint8_t device,
                             volatile uint8_t* control);
/** Reads @p count bytes from register @p sub on in one transfer. */
KVH_API int32_t kvH_I2CReadBurst(uint8_t sub, uint8_t* buffer, int32_t count, uint8_t device,
                                 volatile uint8_t* control);
/** Writes @p count bytes from register @p sub on in one transfer. */
KVH_API int32_t kvH_I2CWriteBurst(uint8_t sub, const uint8_t* data, int32_t count,
                                  uint8_t device, volatile uint8_t* control);
/** @return the reflected CRC of @p length bytes, polynomial 0x84083001, start 0, no final
 *  inversion ("abc" gives 0x4893660D). */
KVH_API uint32_t kvH_CRCGen(const void* data, uint32_t length);
/** Waits @p ms milliseconds, spinning on the monotonic clock. */
KVH_API void kvH_Wait_ms(uint32_t ms);
/** Waits @p us microseconds, spinning on the monotonic clock.
 *  @return 0; where that clock has no fine resolution, the number of idle steps spun instead. */
KVH_API int32_t kvH_Wait_us(uint32_t us);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KV_HARD_H */
