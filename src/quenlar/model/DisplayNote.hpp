#pragma once
// The note as a result row shows it: the run writes the supporting methods in
// front of its reasons, and the row shows the methods apart, so the list is
// taken out of the shown text. The stored note never changes.

#include <string>
#include <vector>

#include "quenlar/model/ClipResult.hpp"

namespace quenlar {

// The methods joined with " + ", then " · ": how a run's note begins.
std::string methodsPrefix(const std::vector<std::string>& methods);

// The note with every occurrence of methodsPrefix(row.methods) removed; the
// whole note when the row names no methods.
std::string displayNote(const ClipResult& row);

} // namespace quenlar
