#pragma once
// The reference recordings of a project as its card names them.

#include <string>

#include "brevlund/timeline/XMLSyncProject.hpp"

namespace quenlar {

// The file names of the reference clips' sources, each once, in byte order
// (so "Z.wav" comes before "a.wav"), joined with ", "; empty without
// reference clips.
std::string referenceFileNames(const brevlund::XMLSyncProject& project);

} // namespace quenlar
