#include "core/chapter_split.h"

#include <vector>

#include "core/chapter_scan.h"
#include "core/heading_walk.h"
#include "core/novel.h"
#include "core/piece_writer.h"
#include "core/source_file.h"

namespace quorla {

void SplitChapters(const std::string& fileName,
                   const std::function<void(const std::string&)>& onPieceWritten) {
  // The source stays open, and so locked, until every piece is written: nobody can change it
  // between the search and the last copy, and no piece can be created over it. The pieces
  // are copied from the text in memory, which holds exactly the bytes that were searched.
  // The walk's first search is made as the file is read.
  HeadingMarkers markers;
  const SourceFile source =
      ReadSource(fileName, [&](std::string_view readSoFar) { markers.search(readSoFar); });
  const SourceText text = WindowSourceText(source.bytes);
  // A search that the matcher gives up ends the walk; the last piece then runs to the end.
  // The headings are moved into a vector with room for many (a dense novel has one every
  // 8 KiB), not copied into one that grows from empty. On GBK the names are made from each
  // heading's own bytes (PlanSource), so the walk converts no titles: for a dense novel
  // that is some 18,000 strings less to make, copy into the plan and free.
  const bool titles = text.encoding != TextEncoding::Gbk;
  const std::vector<HeadingMatch> headings =
      FindHeadings(text, {HeadingRule::Standard, {}, titles}, nullptr, &markers);
  // The names cannot clash: every title here begins with "第" (or is "前言"), never with a
  // digit, so the number a name starts with is its piece's own. WritePieces checks anyway.
  const auto plan = PlanSource(text, HeadingRule::Standard, headings);
  WritePieces(plan, *text.bytes, TargetFolder::Current(), source.file.identity(),
              [&](const PlannedPiece& piece) {
                if (onPieceWritten) onPieceWritten(piece.fileName);
              });
}

}  // namespace quorla
