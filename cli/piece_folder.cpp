/*
 * Turns a source path and the -C or -o choice into a place for the output, then opens that place.
 * PieceFolderFor only computes paths; OpenPieceFolder takes its result and is where folders are
 * made and opened. BookFileFor applies the same naming to a single output file. Both path
 * functions look at -o first, as it needs no name from the source, and give nullopt when a name is
 * needed and the source has none.
 */
#include "cli/piece_folder.h"

#include <filesystem>
#include <system_error>

#include "cli/report.h"
#include "cli/translate.h"
#include "core/book_info.h"
#include "core/errors.h"

namespace quorla::cli {

std::string NovelFolderName(const std::string& fileName) {
  // stem() drops only the last extension, so "dir/a.b.txt" gives "a.b". It leaves "." and ".."
  // whole, and these would name a folder that already exists instead of a new one.
  std::string stem = std::filesystem::path(fileName).stem().string();
  if (stem == "." || stem == "..") stem.clear();
  return stem;
}

std::optional<PieceFolder> PieceFolderFor(const std::string& file,
                                          const std::optional<std::string>& under,
                                          const std::optional<std::string>& into) {
  if (into) return PieceFolder{*into, true, {}, *into};
  const std::string name = NovelFolderName(file);
  if (name.empty()) return std::nullopt;
  if (under) return PieceFolder{*under, true, name, PathIn(*under, name)};
  const std::string beside = std::filesystem::path(file).parent_path().string();
  return PieceFolder{beside, false, name, beside.empty() ? name : PathIn(beside, name)};
}

std::optional<std::string> BookFileFor(const std::string& file,
                                       const std::optional<std::string>& under,
                                       const std::optional<std::string>& into,
                                       const std::string& ending) {
  if (into) return *into;
  std::string name = NovelFolderName(file);
  if (name.empty()) return std::nullopt;
  // A converted text is UTF-8 whatever the source was: its name keeps no encoding tag.
  if (ending != ".epub") name = std::string(WithoutEncodingTags(name));
  if (under) return PathIn(*under, name + ending);
  const std::string beside = std::filesystem::path(file).parent_path().string();
  return beside.empty() ? name + ending : PathIn(beside, name + ending);
}

TargetFolder OpenPieceFolder(const PieceFolder& folder, bool create) {
  const std::string baseShown = folder.base.empty() ? "." : folder.base;
  if (create && folder.makeBase) {
    std::error_code error;
    std::filesystem::create_directories(folder.base, error);
    // An existing folder is no failure; anything else keeps the system's own reason.
    if (error)
      throw Failure(baseShown,
                    Format(Tr("cannot create folder: %s"), SystemReason(error.value()).c_str()));
  }
  // When creating, the base is opened first, so that the novel's folder can be made inside that
  // open folder. Otherwise the whole path is opened in one step: with base "out" and name "a" that
  // is "out" when creating and "out/a" when not.
  const std::string opened = create || folder.name.empty() ? folder.base : folder.shown;
  auto open = [&]() {
    try {
      return opened.empty() ? TargetFolder::Current() : TargetFolder::Open(opened);
    } catch (const EStreamError& e) {
      throw Failure(opened.empty() ? baseShown : opened,
                    Format(Tr("cannot open folder: %s"), ReasonOf(e).c_str()));
    }
  };
  TargetFolder base = open();
  if (!create || folder.name.empty()) return base;
  try {
    return TargetFolder::CreateInside(base, folder.name);
  } catch (const EStreamError& e) {
    throw Failure(folder.shown, Format(Tr("cannot create folder: %s"), ReasonOf(e).c_str()));
  }
}

}  // namespace quorla::cli
