#pragma once

// How the process's C heap gives memory back. glibc keeps one arena per
// thread that ever allocated (up to eight per core) and keeps what a large
// answer freed in it; with thirty blocking threads writing answers of many
// megabytes, the resident set stays at the sum of their peaks.
namespace vexa::server::process {

// Caps the heap at two arenas and lets allocations of 1 MiB and more map
// pages of their own, returned to the system when freed; smaller ones reuse
// up to 4 MiB kept free at the top of each arena. An explicit
// MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_ or MALLOC_TRIM_THRESHOLD_ in the
// environment is kept.
// Call once at the start of the process, before any other thread exists.
void cap_heaps();

}  // namespace vexa::server::process
