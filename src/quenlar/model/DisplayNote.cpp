/*
 * Builds the methods prefix and cuts it out of a note in one left-to-right pass.
 */
#include "quenlar/model/DisplayNote.hpp"

namespace quenlar {

std::string methodsPrefix(const std::vector<std::string>& methods) {
    std::string prefix;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        if (i > 0)
            prefix += " + ";
        prefix += methods[i];
    }
    return prefix + " · ";
}

std::string displayNote(const ClipResult& row) {
    // With no methods the prefix would be a bare " · ", and the search would strip that separator
    // from a note such as "Confirmed · ready to align".
    if (row.methods.empty())
        return row.note;
    const std::string prefix = methodsPrefix(row.methods);
    std::string shown;
    std::size_t from = 0;
    for (std::size_t found = row.note.find(prefix); found != std::string::npos;
         found = row.note.find(prefix, from)) {
        shown.append(row.note, from, found - from);
        from = found + prefix.size();
    }
    shown.append(row.note, from, std::string::npos);
    return shown;
}

} // namespace quenlar
