// Scenarios of processes and threads sharing boards: around fork() (a parent that uses
// boards forks children that use the library or only exit) and the event thread beside
// the waits. Each gives the number of failed checks (printed on standard error).
#pragma once

namespace stresstest {

int ForkBusyParent();
int ForkThenParentCloses();
int ForkReadingSettings();
int CallbacksDuringWait();
int NoEventsBeforeAStart();
int CloseDuringWaits();

}  // namespace stresstest
