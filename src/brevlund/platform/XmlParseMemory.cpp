#include "brevlund/platform/XmlParseMemory.hpp"

#include <libxml/xmlmemory.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace brevlund::XmlParseMemory {

namespace {

// Address space only: nothing is committed until a chunk is handed out.
constexpr std::size_t reservedSize = std::size_t(64) << 30;
// Two huge pages.
constexpr std::size_t chunkSize = std::size_t(4) << 20;
constexpr std::size_t hugePage = std::size_t(2) << 20;
// Larger blocks (buffers that grow) come from malloc.
constexpr std::size_t largestBlock = std::size_t(64) << 10;
// Each block is preceded by its size, for realloc; blocks stay 16-byte aligned.
constexpr std::size_t header = 16;

char* reservedBase = nullptr; // set once, before any parse

std::mutex chunksMutex;
std::size_t chunksHandedOut = 0;
std::vector<char*> returnedChunks;

bool inRegion(const void* block) {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const auto base = reinterpret_cast<std::uintptr_t>(reservedBase);
    return reservedBase && address >= base && address - base < reservedSize;
}

char* takeChunk() {
    std::lock_guard<std::mutex> lock(chunksMutex);
    if (!returnedChunks.empty()) {
        char* chunk = returnedChunks.back();
        returnedChunks.pop_back();
        return chunk;
    }
    if (!reservedBase || (chunksHandedOut + 1) * chunkSize > reservedSize)
        return nullptr;
    char* chunk = reservedBase + chunksHandedOut * chunkSize;
    if (mprotect(chunk, chunkSize, PROT_READ | PROT_WRITE) != 0)
        return nullptr;
    madvise(chunk, chunkSize, MADV_HUGEPAGE); // a hint only
    ++chunksHandedOut;
    return chunk;
}

void returnChunk(char* chunk) {
    // The pages go back to the system; the chunk stays readable (as zeros), so
    // that a stale pointer the library keeps to it can never fault.
    madvise(chunk, chunkSize, MADV_DONTNEED);
    std::lock_guard<std::mutex> lock(chunksMutex);
    returnedChunks.push_back(chunk);
}

} // namespace

class Arena {
  public:
    ~Arena() {
        for (char* chunk : chunks_)
            returnChunk(chunk);
    }

    void* allocate(std::size_t size) {
        const std::size_t needed = header + (size + 15) / 16 * 16;
        if (needed > static_cast<std::size_t>(end_ - next_)) {
            char* chunk = takeChunk();
            if (!chunk)
                return nullptr;
            chunks_.push_back(chunk);
            next_ = chunk;
            end_ = chunk + chunkSize;
        }
        std::memcpy(next_, &size, sizeof size);
        void* block = next_ + header;
        next_ += needed;
        return block;
    }

  private:
    std::vector<char*> chunks_;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

namespace {

thread_local Arena* active = nullptr;

void* allocateBlock(std::size_t size) {
    if (active && size <= largestBlock) {
        if (void* block = active->allocate(size))
            return block;
    }
    return std::malloc(size);
}

void freeBlock(void* block) {
    if (!inRegion(block))
        std::free(block);
}

void* reallocateBlock(void* block, std::size_t size) {
    if (!inRegion(block))
        return std::realloc(block, size);
    void* moved = allocateBlock(size);
    if (!moved)
        return nullptr;
    std::size_t old = 0;
    std::memcpy(&old, static_cast<char*>(block) - header, sizeof old);
    std::memcpy(moved, block, std::min(old, size));
    return moved;
}

char* duplicateText(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(allocateBlock(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

// Under AddressSanitizer every block comes from malloc, so that it watches each one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool useRegion = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool useRegion = false;
#else
constexpr bool useRegion = true;
#endif
#else
constexpr bool useRegion = true;
#endif

} // namespace

void install() {
    if (!useRegion)
        return;
    void* reserved =
        mmap(nullptr, reservedSize + hugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved != MAP_FAILED) {
        const auto address = reinterpret_cast<std::uintptr_t>(reserved);
        reservedBase = reinterpret_cast<char*>((address + hugePage - 1) / hugePage * hugePage);
    }
    // Blocks made before this (or outside the region) are malloc's and go back to it.
    xmlMemSetup(freeBlock, allocateBlock, reallocateBlock, duplicateText);
}

void ArenaRelease::operator()(Arena* arena) const {
    delete arena;
}

ArenaHandle makeArena() {
    return ArenaHandle(new Arena);
}

Active::Active(Arena& arena) : previous_(active) {
    active = &arena;
}

Active::~Active() {
    active = previous_;
}

} // namespace brevlund::XmlParseMemory
