/* Lists the Camera Link serial ports through the installed forwarding library. */
#include <stdint.h>
#include <stdio.h>

#include <clser.h>

int main(void) {
    uint32_t ports = 0, i;
    int32_t status = clGetNumPorts(&ports);
    /* No ports at all counts as a failure too, so exit code 0 means that at least one port was
       listed. */
    if (status != CL_ERR_NO_ERR || ports == 0) {
        fprintf(stderr, "clGetNumPorts: %d, %u ports\n", status, ports);
        return 1;
    }
    for (i = 0; i < ports; ++i) {
        char maker[64], id[64];
        /* The sizes are passed by pointer and the call may change them, so they are set to the
           full buffer sizes again for every port. */
        uint32_t makerBytes = sizeof maker, idBytes = sizeof id, version = 0;
        status = clGetPortInfo(i, maker, &makerBytes, id, &idBytes, &version);
        if (status != CL_ERR_NO_ERR) {
            fprintf(stderr, "clGetPortInfo(%u): %d\n", i, status);
            return 1;
        }
        printf("port %u: %s %s\n", i, maker, id);
    }
    printf("serial ok\n");
    return 0;
}
