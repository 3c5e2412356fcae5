#pragma once
// The C library's allocator gives a thread that finds the others' arenas busy
// an arena of its own, up to eight per core, and memory freed in an arena
// serves that arena only. The analysis runs many short-lived worker threads
// (preparations, their extraction workers, comparisons and their refinements),
// so with the default the arenas multiply and the memory each keeps adds up
// to hundreds of megabytes. A process that runs the analysis calls this once,
// early: one arena per core keeps the threads apart and the memory bounded.
// A count below 1 (unknown) changes nothing.

namespace brevlund::platform {

void limitAllocatorArenas(int cores);

} // namespace brevlund::platform
