#include "core/chapter_split.h"

#include <memory>

#include "core/chapter_scan.h"
#include "core/code_page.h"
#include "core/errors.h"

namespace quorla {

const std::string PrefaceTitle = "\xC7\xB0\xD1\xD4";

std::string PieceFileName(std::int32_t pieceNumber, const std::string& title) {
  std::string name = std::to_string(pieceNumber);
  name.reserve(name.size() + title.size() + 4);
  for (std::size_t i = 0; i < title.size(); ++i) {
    const auto byte = static_cast<unsigned char>(title[i]);
    // A GBK lead byte followed by a trail byte is one character and is kept whole: its
    // second byte may be 0x5C and is then part of a Chinese character, not a backslash.
    if (byte >= 0x81 && byte <= 0xFE && i + 1 < title.size()) {
      const auto trail = static_cast<unsigned char>(title[i + 1]);
      if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
        name += title[i];
        name += title[++i];
        continue;
      }
    }
    const bool forbidden = byte == '\\' || byte == '/' || byte == ':' || byte == '\0';
    name += forbidden ? '_' : title[i];
  }
  name += ".txt";
  return name;
}

std::string PieceFileSystemName(std::int32_t pieceNumber, const std::string& title) {
  return GbkToUtf8(PieceFileName(pieceNumber, title));
}

namespace {

// Writes one piece: created with sharing denied (never the source itself), filled in one
// go, closed before the next piece is made.
void writePiece(const std::string& name, const FileStream& source, const std::string& text,
                std::size_t start, std::size_t end,
                const std::function<void(const std::string&)>& onPieceWritten) {
  FileStream piece = FileStream::Create(name, &source);
  piece.writeBuffer(text.data() + start, end - start);
  piece.close();
  if (onPieceWritten) onPieceWritten(name);
}

}  // namespace

void SplitChapters(const std::string& fileName,
                   const std::function<void(const std::string&)>& onPieceWritten) {
  std::int32_t pieceNumber = 0;
  std::string title = PrefaceTitle;
  std::size_t pieceStart = 0;

  // The source stays open, and so locked, until every piece is written: nobody can change it
  // between the search and the last copy, and no piece can be created over it. The pieces
  // are copied from the text in memory, which holds exactly the bytes that were searched.
  FileStream source = OpenSourceFile(fileName);
  auto text = std::make_shared<const std::string>(ReadWholeFile(source));

  WalkHeadings(text, nullptr, [&](std::int32_t matchStart, std::string heading) {
    const auto headingStart = static_cast<std::size_t>(matchStart) - 1;
    if (headingStart == pieceStart) {
      // Only a heading at byte 0: it opens the first piece, nothing precedes it.
      title = std::move(heading);
      return;
    }
    writePiece(PieceFileSystemName(pieceNumber, title), source, *text, pieceStart, headingStart,
               onPieceWritten);
    title = std::move(heading);
    pieceStart = headingStart;
    ++pieceNumber;
  });
  writePiece(PieceFileSystemName(pieceNumber, title), source, *text, pieceStart, text->size(),
             onPieceWritten);
}

}  // namespace quorla
