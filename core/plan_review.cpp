#include "core/plan_review.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "core/numerals.h"

namespace quorla {

namespace {

// The decoded characters of `s` up to the first that is not a numeral or a space.
std::u32string leadingNumber(std::string_view s, std::size_t& at) {
  std::u32string digits;
  while (at < s.size()) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, s.substr(at));
    if (c.codePoint == U' ' || c.codePoint == U'\u3000') {
      at += c.length;
      continue;
    }
    // Units read as no number alone (百); every numeral reads as one with them.
    if (!ReadNumber(std::u32string(1, c.codePoint)) &&
        std::u32string_view(U"百千万拾佰仟萬").find(c.codePoint) == std::u32string_view::npos)
      break;
    digits += c.codePoint;
    at += c.length;
  }
  return digits;
}

// The unit of a chapter heading a title opens with (第十二章 -> 章), with its number.
std::optional<std::pair<std::int64_t, std::string>> titleNumber(std::string_view title) {
  static constexpr std::string_view kDi = "第";
  std::size_t at = title.find_first_not_of(" \t");
  if (at == std::string_view::npos || title.substr(at, kDi.size()) != kDi) return std::nullopt;
  at += kDi.size();
  const std::u32string digits = leadingNumber(title, at);
  if (digits.empty() || at >= title.size()) return std::nullopt;
  const auto number = ReadNumber(digits);
  if (!number) return std::nullopt;
  const DecodedChar unit = DecodeChar(TextEncoding::Utf8, title.substr(at));
  if (std::u32string_view(U"章回节節话話").find(unit.codePoint) == std::u32string_view::npos)
    return std::nullopt;
  return std::pair{*number, std::string(title.substr(at, unit.length))};
}

// The numbering a piece belongs to: its form where the rule names one, else its unit.
std::optional<std::pair<std::int64_t, std::string>> numbered(const PlannedPiece& piece) {
  if (piece.preface || piece.level != HeadingLevel::Chapter) return std::nullopt;
  if (piece.headingNumber && !piece.form.empty())
    return std::pair{*piece.headingNumber, piece.form};
  return titleNumber(piece.title);
}

}  // namespace

std::optional<std::int64_t> ChapterNumber(const PlannedPiece& piece) {
  if (const auto n = numbered(piece)) return n->first;
  return std::nullopt;
}

std::optional<MissedChapters> ReviewPlan(const std::vector<PlannedPiece>& plan,
                                         std::size_t textBytes) {
  std::vector<std::size_t> lengths;
  std::size_t chapters = 0;
  for (const PlannedPiece& piece : plan) {
    lengths.push_back(piece.length);
    chapters += !piece.preface;
  }
  if (chapters == 0) return std::nullopt;

  if (chapters < kFewestChaptersForMedian) {
    if (textBytes < kLongTextBytes) return std::nullopt;
    MissedChapters few;
    few.sign = MissedChapters::Sign::FewPieces;
    few.chapters = chapters;
    few.textBytes = textBytes;
    return few;
  }

  // Each numbering's last number: a number that rises by 2 to kLargestGap skips chapters; one
  // that falls or stays starts the run anew (a new volume, a repeated heading).
  std::map<std::string, std::int64_t> last;
  for (const PlannedPiece& piece : plan) {
    const auto n = numbered(piece);
    if (!n) continue;
    const auto [it, first] = last.try_emplace(n->second, n->first);
    if (first) continue;
    const std::int64_t rise = n->first - it->second;
    if (rise >= 2 && rise <= kLargestGap) {
      MissedChapters gap;
      gap.sign = MissedChapters::Sign::Gap;
      gap.piece = piece.number;
      gap.before = it->second;
      gap.after = n->first;
      return gap;
    }
    it->second = n->first;
  }

  std::vector<std::size_t> sorted = lengths;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  const std::size_t median = std::max<std::size_t>(sorted[sorted.size() / 2], 1);
  const PlannedPiece* longest = nullptr;
  for (const PlannedPiece& piece : plan)
    if (!longest || piece.length > longest->length) longest = &piece;
  if (longest->length >= kLongPieceBytes && longest->length / median >= kLongPieceMedians) {
    MissedChapters longPiece;
    longPiece.sign = MissedChapters::Sign::LongPiece;
    longPiece.piece = longest->number;
    longPiece.times = longest->length / median;
    return longPiece;
  }
  return std::nullopt;
}

}  // namespace quorla
