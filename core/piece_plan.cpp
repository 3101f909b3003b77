#include "core/piece_plan.h"

#include <string_view>
#include <unordered_map>

#include "core/big_buffer.h"
#include "core/errors.h"
#include "core/text_encoding.h"

namespace quorla {

const std::string PrefaceTitle = "\xC7\xB0\xD1\xD4";

namespace {

constexpr char kPrefaceTitleUtf8[] = "\xE5\x89\x8D\xE8\xA8\x80";  // 前言
constexpr std::string_view kExtension = ".txt";

bool isForbiddenInName(unsigned char byte) {
  return byte == '\\' || byte == '/' || byte == ':' || byte == '\0';
}

// A GBK title with its forbidden single-byte characters replaced. A GBK lead byte followed by
// a trail byte is one character and is kept whole: its second byte may be 0x5C and is then
// part of a Chinese character, not a backslash.
void appendGbkTitle(std::string& name, std::string_view title) {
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

// A UTF-8 title in a name: the same four characters replaced, and under the rules other than
// the standard one the control characters too, which a user's pattern may match across lines.
void appendUtf8Title(std::string& name, std::string_view title, bool controls) {
  for (char c : title) {
    const auto byte = static_cast<unsigned char>(c);
    const bool replaced = isForbiddenInName(byte) || (controls && (byte < 0x20 || byte == 0x7F));
    name += replaced ? '_' : c;
  }
}

std::string numberText(std::int32_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string PieceFileName(std::int32_t pieceNumber, const std::string& title, std::size_t width) {
  std::string name = numberText(pieceNumber, width);
  name.reserve(name.size() + title.size() + kExtension.size());
  appendGbkTitle(name, title);
  name += kExtension;
  return name;
}

std::string PieceFileSystemName(std::int32_t pieceNumber, const std::string& title,
                                std::size_t width) {
  return FitFileName(GbkToUtf8(PieceFileName(pieceNumber, title, width)));
}

std::string FitFileName(std::string name) {
  if (name.size() <= kMaxFileNameBytes) return name;
  // The number and ".txt" take at most 15 bytes, so only the title is ever cut.
  std::size_t cut = kMaxFileNameBytes - kExtension.size();
  while (cut > 0 && isUtf8Continuation(name[cut])) --cut;
  name.replace(cut, std::string::npos, kExtension);
  return name;
}

std::vector<PlannedPiece> PlanPieces(const std::vector<HeadingMatch>& headings,
                                     std::size_t sourceSize, const PlanOptions& options) {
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
  const bool controls = options.rule != HeadingRule::Standard;
  std::vector<PlannedPiece> plan;
  ReserveInHugePages(plan, cuts.size());
  plan.resize(cuts.size());
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    // A GBK name is made from its heading's bytes in the source, one far from the next: the
    // bytes of a heading a few pieces on are asked for now, so that they are in the cache by
    // the time its name is made rather than each name waiting for memory.
    constexpr std::size_t kAhead = 16;
    if (options.gbkSource && i + kAhead < cuts.size() && cuts[i + kAhead].heading)
      __builtin_prefetch(options.gbkSource->data() + cuts[i + kAhead].heading->offset);
    PlannedPiece& piece = plan[i];
    piece.number = static_cast<std::int32_t>(i);
    piece.offset = cuts[i].offset;
    piece.length = (i + 1 < cuts.size() ? cuts[i + 1].offset : sourceSize) - piece.offset;
    const HeadingMatch* heading = cuts[i].heading;
    piece.preface = heading == nullptr;
    piece.title = heading ? heading->title : kPrefaceTitleUtf8;
    if (heading) {
      piece.level = heading->level;
      piece.headingNumber = heading->number;
      piece.form = heading->form;
    }
    if (const HeadingMatch* volume = cuts[i].volume) piece.volume = volume->title;
    if (!options.names) continue;
    if (options.gbkSource) {
      const std::string gbkTitle =
          heading ? options.gbkSource->substr(heading->offset, heading->end - heading->offset)
                  : PrefaceTitle;
      piece.fileName = PieceFileSystemName(piece.number, gbkTitle, width);
    } else {
      std::string name = numberText(piece.number, width);
      appendUtf8Title(name, piece.title, controls);
      name += kExtension;
      piece.fileName = FitFileName(std::move(name));
    }
  }
  return plan;
}

std::vector<PlannedPiece> PlanSource(const SourceText& source, HeadingRule rule,
                                     const std::vector<HeadingMatch>& headings, bool pad,
                                     bool names) {
  PlanOptions options;
  options.rule = rule;
  if (rule == HeadingRule::Standard && source.encoding == TextEncoding::Gbk) {
    options.gbkSource = source.bytes.get();
  }
  options.byteOrderMark = source.byteOrderMark;
  options.pad = pad;
  options.names = names;
  return PlanPieces(headings, source.bytes->size(), options);
}

std::optional<NameClash> FindNameClash(const std::vector<PlannedPiece>& plan) {
  std::unordered_map<std::string_view, std::int32_t> owners;
  owners.reserve(plan.size());
  for (const PlannedPiece& piece : plan) {
    auto [it, added] = owners.emplace(piece.fileName, piece.number);
    if (!added) return NameClash{it->second, piece.number, piece.fileName};
  }
  return std::nullopt;
}

void RequireDistinctNames(const std::vector<PlannedPiece>& plan) {
  const std::optional<NameClash> clash = FindNameClash(plan);
  if (!clash) return;
  throw EQuorlaError("pieces " + std::to_string(clash->first) + " and " +
                     std::to_string(clash->second) + " would both be named \"" + clash->fileName +
                     "\"; zero-padded numbers keep them apart");
}

}  // namespace quorla
