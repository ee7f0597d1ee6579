#pragma once

// The controls of the preloaded fault shim (fault_shim.cpp). A test finds them
// with dlsym, so that it fails plainly when run without the shim.
extern "C" {
// Records the intercepted calls from now on; the `occurrence`-th call (from
// 1) named `call` fails with `error` without reaching the real call (a null
// `call`: none fails); a write with `error` 0 returns 0, writing nothing.
// With `noFeatures`, the calls that only some file systems offer answer as
// on one that lacks them: O_TMPFILE with EOPNOTSUPP, renameat2 with EINVAL,
// linkat and copy_file_range with EXDEV, openat2 with ENOSYS.
void korvane_faults_arm(const char* call, int occurrence, int error, int noFeatures);
// Runs `hook` once, just before the next call named `call` (another program
// acting at the worst moment); a null `call` removes it.
void korvane_faults_before(const char* call, void (*hook)());
// Inside such a hook: the descriptor that the call it runs before is made on
// (fsync's), or -1.
int korvane_faults_hook_fd();
// Inside such a hook: the path that the call it runs before is handed
// (openat's), or null.
const char* korvane_faults_hook_path();
// Stops; writes the names of the recorded calls, comma-separated, and
// returns how many there were.
int korvane_faults_disarm(char* trace, int size);
// A gate: from now on, the next read or copy_file_range of a regular file
// made on another thread than this one (a copy on a worker) waits, before it
// reaches the real call, until korvane_faults_release. Only one call is
// held; later ones pass.
void korvane_faults_hold_reads();
// How many calls the gate holds now: 0 or 1.
int korvane_faults_held();
// Opens the gate; a call that waits goes on, and none is held any more.
void korvane_faults_release();
}
