// Scenarios around fork(): a parent that uses boards forks children that use the library
// or only exit. Each gives the number of failed checks (printed on standard error).
#pragma once

namespace stresstest {

int ForkBusyParent();
int ForkThenParentCloses();

}  // namespace stresstest
