// The simulator's own trace, apart from the library's log: KVVIX716_SIM_TRACE names a file
// that gets one line per event; KVVIX716_SIM_TRACE_REGS=1 adds every register access.
#pragma once

#include <cstdarg>

bool SimTraceOn();
bool SimTraceRegistersOn();
void SimTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SimTraceV(const char* format, va_list args);
// A forked child's trace lock is free whatever a parent thread did at the fork.
void SimTraceAfterFork();
