// What the process may use of the machine.
#pragma once

namespace chsim {

// The number of CPUs the process may run on: the cores of its CPU
// affinity, else what the system reports, at least 1.
int usable_cpu_count();

}  // namespace chsim
