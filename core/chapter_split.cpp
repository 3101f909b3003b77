#include "core/chapter_split.h"

#include <vector>

#include "core/heading_walk.h"
#include "core/piece_writer.h"
#include "core/source_file.h"

namespace quorla {

void SplitChapters(const std::string& fileName,
                   const std::function<void(const std::string&)>& onPieceWritten) {
  // The source stays open, and so locked, until every piece is written: nobody can change it
  // between the search and the last copy, and no piece can be created over it. The pieces
  // are copied from the text in memory, which holds exactly the bytes that were searched.
  const SourceFile source = ReadSource(fileName);
  std::vector<HeadingMatch> headings;
  WalkHeadings({source.bytes}, {}, [&](const HeadingMatch& h) { headings.push_back(h); });
  const auto plan = PlanPieces(headings, source.bytes->size(), {});
  WritePieces(plan, *source.bytes, TargetFolder::Current(), source.file.identity(),
              [&](const PlannedPiece& piece) {
                if (onPieceWritten) onPieceWritten(piece.fileName);
              });
}

}  // namespace quorla
