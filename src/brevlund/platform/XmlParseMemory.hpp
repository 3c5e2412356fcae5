#pragma once
// Memory for the trees libxml2 builds while it parses (platform/ only).
//
// A parsed document is a few hundred thousand small blocks that are all made
// at once and all freed together. Taken one by one from malloc, every fresh
// 4 KiB page they land on costs a page fault of its own, which on a virtual
// machine can cost more than building what lies in it. While a parse runs, the
// blocks are instead taken one after another from chunks of a region reserved
// for them, which the kernel may back with huge pages: a few faults for the
// whole tree. The chunks go back when the document is freed; freeing one block
// of them does nothing (the library frees each node of a tree it tears down),
// and blocks made outside a parse come from malloc as before. Under
// AddressSanitizer everything comes from malloc.

#include <memory>

namespace brevlund::XmlParseMemory {

// Routes libxml2's allocations through this layer. Call once, before the
// library is initialised.
void install();

// The chunks of one document's tree. Destroy it only after the document.
class Arena;

struct ArenaRelease {
    void operator()(Arena* arena) const;
};
using ArenaHandle = std::unique_ptr<Arena, ArenaRelease>;

ArenaHandle makeArena();

// While one lives, the thread's libxml2 allocations of small blocks come from
// the arena (or from malloc when the region is full or was never reserved).
class Active {
  public:
    explicit Active(Arena& arena);
    ~Active();
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;

  private:
    Arena* previous_;
};

} // namespace brevlund::XmlParseMemory
