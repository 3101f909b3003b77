#include "core/piece_plan.h"

#include "core/code_page.h"

namespace quorla {

const std::string PrefaceTitle = "\xC7\xB0\xD1\xD4";

namespace {

constexpr char kPrefaceTitleUtf8[] = "\xE5\x89\x8D\xE8\xA8\x80";  // 前言

bool isForbiddenInName(unsigned char byte) {
  return byte == '\\' || byte == '/' || byte == ':' || byte == '\0';
}

// A GBK title with its forbidden single-byte characters replaced. A GBK lead byte followed by
// a trail byte is one character and is kept whole: its second byte may be 0x5C and is then
// part of a Chinese character, not a backslash.
void appendGbkTitle(std::string& name, const std::string& title) {
  for (std::size_t i = 0; i < title.size(); ++i) {
    const auto byte = static_cast<unsigned char>(title[i]);
    if (byte >= 0x81 && byte <= 0xFE && i + 1 < title.size()) {
      const auto trail = static_cast<unsigned char>(title[i + 1]);
      if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
        name += title[i];
        name += title[++i];
        continue;
      }
    }
    name += isForbiddenInName(byte) ? '_' : title[i];
  }
}

// A UTF-8 title in a name: the same four characters replaced, and the other control
// characters too, which a user's pattern may match across lines.
void appendUtf8Title(std::string& name, std::string_view title) {
  for (char c : title) {
    const auto byte = static_cast<unsigned char>(c);
    name += isForbiddenInName(byte) || byte < 0x20 || byte == 0x7F ? '_' : c;
  }
}

std::string numberText(std::int32_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

std::string PieceFileName(std::int32_t pieceNumber, const std::string& title) {
  std::string name = std::to_string(pieceNumber);
  name.reserve(name.size() + title.size() + 4);
  appendGbkTitle(name, title);
  name += ".txt";
  return name;
}

std::string PieceFileSystemName(std::int32_t pieceNumber, const std::string& title) {
  return GbkToUtf8(PieceFileName(pieceNumber, title));
}

std::vector<PlannedPiece> PlanPieces(const std::vector<HeadingMatch>& headings,
                                     std::size_t sourceSize, const PlanOptions& options) {
  const bool gbkForm = options.form == HeadingTextForm::Gbk;
  struct Cut {
    std::size_t offset;
    const HeadingMatch* heading;  // null for the preface
    const HeadingMatch* volume;   // the volume heading the piece starts with, if any
  };
  std::vector<Cut> cuts;
  cuts.reserve(headings.size() + 1);
  const HeadingMatch* pendingVolume = nullptr;
  auto cutAt = [&](const HeadingMatch& heading, const HeadingMatch* volume) {
    const std::size_t offset = volume ? volume->offset : heading.offset;
    // A heading at the start of the text opens the first piece itself: no preface.
    const bool atStart = cuts.empty() && offset <= options.byteOrderMark;
    if (cuts.empty() && !atStart) cuts.push_back({0, nullptr, nullptr});
    cuts.push_back({atStart ? 0 : offset, &heading, volume});
  };
  for (const HeadingMatch& h : headings) {
    if (h.level == HeadingLevel::Volume) {
      // Two volumes in a row: the first has no chapter of its own and keeps its own piece.
      if (pendingVolume) cutAt(*pendingVolume, nullptr);
      pendingVolume = &h;
      continue;
    }
    cutAt(h, pendingVolume);
    pendingVolume = nullptr;
  }
  if (pendingVolume) cutAt(*pendingVolume, nullptr);
  if (cuts.empty()) cuts.push_back({0, nullptr, nullptr});

  const std::size_t width = options.pad ? std::to_string(cuts.size() - 1).size() : 0;
  std::vector<PlannedPiece> plan(cuts.size());
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    PlannedPiece& piece = plan[i];
    piece.number = static_cast<std::int32_t>(i);
    piece.offset = cuts[i].offset;
    piece.length = (i + 1 < cuts.size() ? cuts[i + 1].offset : sourceSize) - piece.offset;
    std::string name = numberText(piece.number, width);
    const HeadingMatch* heading = cuts[i].heading;
    piece.preface = heading == nullptr;
    if (heading) {
      piece.level = heading->level;
      piece.headingNumber = heading->number;
      piece.form = heading->form;
    }
    if (const HeadingMatch* volume = cuts[i].volume) {
      piece.volume = HeadingTextToUtf8(options.form, options.encoding, volume->text);
    }
    if (gbkForm) {
      const std::string& title = heading ? heading->text : PrefaceTitle;
      piece.title = HeadingTextToUtf8(options.form, options.encoding, title);
      appendGbkTitle(name, title);
      name += ".txt";
      piece.fileName = HeadingTextToUtf8(options.form, options.encoding, name);
    } else {
      piece.title = heading ? HeadingTextToUtf8(options.form, options.encoding, heading->text)
                            : kPrefaceTitleUtf8;
      appendUtf8Title(name, piece.title);
      name += ".txt";
      piece.fileName = std::move(name);
    }
  }
  return plan;
}

}  // namespace quorla
