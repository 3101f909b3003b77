// Where a novel's pieces (or its book) go, and opening that folder.
//
// One rule for any number of files: the pieces of FILE go into a folder named after it (its
// name without folder and extension), beside FILE by default and inside DIR with -C DIR;
// -o DIR puts one novel's pieces straight into DIR. split makes what is missing; verify only
// opens.
#pragma once

#include <optional>
#include <string>

#include "core/piece_writer.h"

namespace quorla::cli {

struct PieceFolder {
  std::string base;   // the folder opened first ("" is the current folder)
  bool makeBase;      // base comes from -C or -o: made, with its parents, when missing
  std::string name;   // the novel's folder inside base; empty with -o
  std::string shown;  // the folder of the pieces as the user would type it
};

// The novel folder's name for `fileName`: its name without folder and extension. Empty when
// the name gives none ("", ".", "..", "dir/").
std::string NovelFolderName(const std::string& fileName);

// Where the pieces of `file` go under -C `under` or -o `into` (at most one of them given).
// Nothing when the novel needs a folder of its own and its name gives none.
std::optional<PieceFolder> PieceFolderFor(const std::string& file,
                                          const std::optional<std::string>& under,
                                          const std::optional<std::string>& into);

// Where epub writes the book of `file`: -o FILE (`into`) itself, else <name>.epub inside
// `under` (-C DIR) or beside the novel. Nothing when the name gives none. convert writes its
// text the same way, with `ending` .NAME.txt.
std::optional<std::string> BookFileFor(const std::string& file,
                                       const std::optional<std::string>& under,
                                       const std::optional<std::string>& into,
                                       const std::string& ending = ".epub");

// Opens the folder; with `create`, makes what is missing first. Raises Failure naming the
// folder that could not be made or opened, with the system's reason.
TargetFolder OpenPieceFolder(const PieceFolder& folder, bool create);

}  // namespace quorla::cli
