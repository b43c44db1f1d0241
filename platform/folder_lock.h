// platform/folder_lock.h: the lock that keeps a second station out of a
// working directory.
#pragma once

// Takes an exclusive lock (flock) on the file `name`, created when missing,
// and writes this process's id into it. The lock lasts until the process
// ends, however it ends: the kernel drops it with the process, so a file
// left by a dead process never blocks. The descriptor is not inherited by
// programs started later.
// Returns 0 when the lock is held now; 1 when another process holds it
// (`*holder` its id as written in the file, 0 when not readable yet); -1
// when the file cannot be opened or locked (folder_lock_error() says why).
[[nodiscard]] int folder_lock_take(const char* name, long* holder);

// The system's text for the last failure of folder_lock_take.
[[nodiscard]] const char* folder_lock_error();

// Releases a lock taken by folder_lock_take (tests only).
void folder_lock_test_reset();
