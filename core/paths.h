// File names as messages show them.
//
// Pure string work on names plus one look at the current folder; nothing is opened, and
// symbolic links are never resolved, so a message names what the user asked for.
#pragma once

#include <string>

namespace quorla {

// `fileName` made absolute against the current folder, with "." and ".." segments and
// repeated slashes folded away; symbolic links are not resolved. An empty name stays empty;
// a relative name stays as given while the current folder has no name (it was removed).
std::string ExpandFileName(const std::string& fileName);

}  // namespace quorla
