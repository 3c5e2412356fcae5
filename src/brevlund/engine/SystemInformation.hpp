#pragma once
// The two machine facts the engine sizes its parallel work by, behind a seam
// so that tests can pose as any machine.

#include <cstdint>
#include <functional>

namespace brevlund {

struct SystemInformation {
    std::function<int()> activeProcessorCount;     // cores online now
    std::function<std::uint64_t()> physicalMemory; // bytes

    // The machine this process runs on.
    static SystemInformation current();
    // A machine with fixed facts.
    static SystemInformation fixed(int cores, std::uint64_t memory);
};

} // namespace brevlund
