/* The installation header must compile as plain C with nothing else included. */
#include "kvinst.h"

/* The function's type as a C compiler sees it. */
typedef int (*kvinst_test_install_fn)(void*, const char*, int, int, int*, int*);

kvinst_test_install_fn kvinst_test_install_from_c(void) { return &InstallWDMDriver; }
