/* The serial API header must compile as plain C with nothing else included. */
#include "clser.h"

/* The codes and bits as a C compiler sees them, for the test to compare. */
int clser_test_header_values(int64_t* values, int max) {
    const int64_t all[] = {CL_ERR_NO_ERR,
                           CL_ERR_BUFFER_TOO_SMALL,
                           CL_ERR_MANU_DOES_NOT_EXIST,
                           CL_ERR_PORT_IN_USE,
                           CL_ERR_TIMEOUT,
                           CL_ERR_INVALID_INDEX,
                           CL_ERR_INVALID_REFERENCE,
                           CL_ERR_ERROR_NOT_FOUND,
                           CL_ERR_BAUD_RATE_NOT_SUPPORTED,
                           CL_ERR_OUT_OF_MEMORY,
                           CL_ERR_INVALID_PTR,
                           CL_ERR_UNABLE_TO_LOAD_DLL,
                           CL_ERR_FUNCTION_NOT_FOUND,
                           CL_BAUDRATE_9600,
                           CL_BAUDRATE_19200,
                           CL_BAUDRATE_38400,
                           CL_BAUDRATE_57600,
                           CL_BAUDRATE_115200,
                           CL_BAUDRATE_230400,
                           CL_BAUDRATE_460800,
                           CL_BAUDRATE_921600,
                           (int64_t)sizeof(hSerRef)};
    int n = (int)(sizeof all / sizeof all[0]);
    int i;
    if (n > max) n = max;
    for (i = 0; i < n; ++i) values[i] = all[i];
    return n;
}
