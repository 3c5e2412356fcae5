#pragma once
// Large arrays filled once right after they are made (an index sorted into
// place, a table built in one pass) take one page fault per 4 KiB page they
// touch, which on a virtual machine can cost more than the filling itself.
// Asking the kernel to back such memory with huge pages, before the first
// touch, turns that into a fault per 2 MiB. The request is a hint: where the
// kernel keeps huge pages for memory that asks for them, it is taken; elsewhere
// it changes nothing.

#include <cstddef>

namespace brevlund::platform {

// Asks for huge pages on the whole 2 MiB blocks inside [data, data + bytes).
void preferLargePages(const void* data, std::size_t bytes);

} // namespace brevlund::platform
