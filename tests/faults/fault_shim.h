#pragma once

// The controls of the preloaded fault shim (fault_shim.cpp). A test finds them
// with dlsym, so that it fails plainly when run without the shim.
extern "C" {
// Counts the intercepted calls from now on (only those of `only` when it is
// not null); the `failAt`-th fails with `error` (0: none fails). With
// `noKernelCopy`, copy_file_range answers EXDEV, so copies read and write.
void korvane_faults_arm(int failAt, int error, const char* only, int noKernelCopy);
// Stops counting; writes the names of the counted calls, comma-separated, and
// returns how many there were.
int korvane_faults_disarm(char* trace, int size);
}
