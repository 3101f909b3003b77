// Fuzz target: the heading walk and the piece plan against a small model written apart from
// them. Built with libFuzzer by scripts/fuzz.sh (clang), and run over the seed corpus as an
// ordinary test by seed_corpus_test.cpp, so the model check also runs without clang.
//
// For the window's rule on GBK bytes the plan must equal the model's exactly: the same piece
// boundaries and names. For every other encoding and rule the input must never crash the walk
// and the plan must cover the input exactly once, in order, with valid UTF-8 names. The heading
// detector (the rule auto) must also find, through its line sorter's shortcut over the source,
// exactly what it finds reading every line of the whole decoded text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/detector_walk.h"
#include "core/heading_detector.h"
#include "core/heading_walk.h"
#include "core/novel.h"
#include "core/piece_plan.h"
#include "core/text_encoding.h"

namespace {

using namespace quorla;

[[noreturn]] void fail(const char* what, std::size_t a, std::size_t b) {
  std::fprintf(stderr, "model mismatch: %s (%zu vs %zu)\n", what, a, b);
  std::abort();
}

bool isLineEnd(unsigned char b) { return (b >= 0x0A && b <= 0x0D) || b == 0x85; }

// "第", 1 to 50 bytes, "章", a space, the rest of the line: the lowest start on each line.
std::vector<std::pair<std::size_t, std::size_t>> modelHeadings(std::string_view t) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  std::size_t lineStart = 0;
  while (lineStart < t.size()) {
    std::size_t lineEnd = lineStart;
    while (lineEnd < t.size() && !isLineEnd(at(lineEnd))) ++lineEnd;
    for (std::size_t p = lineStart; p + 1 < lineEnd; ++p) {
      if (at(p) != 0xB5 || at(p + 1) != 0xDA) continue;
      bool heading = false;
      for (std::size_t q = p + 3; q <= p + 52 && q + 2 < lineEnd && !heading; ++q)
        heading = at(q) == 0xD5 && at(q + 1) == 0xC2 && at(q + 2) == 0x20;
      if (heading) {
        found.emplace_back(p, lineEnd);
        break;
      }
    }
    lineStart = lineEnd + 1;
  }
  return found;
}

std::string modelName(std::size_t number, std::string_view title) {
  std::string name = std::to_string(number);
  for (std::size_t i = 0; i < title.size(); ++i) {
    const auto b = static_cast<unsigned char>(title[i]);
    const auto next = i + 1 < title.size() ? static_cast<unsigned char>(title[i + 1]) : 0;
    if (b >= 0x81 && b <= 0xFE && i + 1 < title.size() && next >= 0x40 && next <= 0xFE &&
        next != 0x7F) {
      name.append(title.substr(i, 2));
      ++i;
    } else {
      name += (b == '\\' || b == '/' || b == ':' || b == 0) ? '_' : title[i];
    }
  }
  // A name longer than 255 bytes loses whole characters from the end of its title.
  std::string utf8 = GbkToUtf8(name);
  while (utf8.size() + 4 > 255) {
    while ((static_cast<unsigned char>(utf8.back()) & 0xC0) == 0x80) utf8.pop_back();
    utf8.pop_back();
  }
  return utf8 + ".txt";
}

void checkWindowRule(const std::shared_ptr<const std::string>& bytes) {
  const auto model = modelHeadings(*bytes);
  const SourceText text{bytes, TextEncoding::Gbk, 0};
  const auto headings = FindHeadings(text, {});
  // The walk from the markers a read gathers block by block (blocks of 1 to 16 bytes here)
  // finds the same headings.
  HeadingMarkers markers;
  const std::size_t block =
      1 + (bytes->empty() ? 0 : static_cast<unsigned char>(bytes->back()) % 16);
  for (std::size_t read = 0; read < bytes->size();) {
    read = std::min(bytes->size(), read + block);
    markers.search(std::string_view(*bytes).substr(0, read));
  }
  const auto marked = FindHeadings(text, {}, nullptr, &markers);
  if (marked.size() != headings.size())
    fail("headings from markers", marked.size(), headings.size());
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (marked[i].offset != headings[i].offset || marked[i].end != headings[i].end)
      fail("heading from markers", marked[i].offset, headings[i].offset);
  }
  const auto plan = PlanSource(text, HeadingRule::Standard, headings);
  // The model's pieces: a preface unless the first heading is at byte 0.
  std::vector<std::pair<std::size_t, std::string>> expected;  // offset, name
  if (model.empty() || model.front().first != 0)
    expected.emplace_back(0, GbkToUtf8("0\xC7\xB0\xD1\xD4.txt"));
  for (const auto& [start, end] : model) {
    if (expected.empty()) {
      expected.emplace_back(0, modelName(0, std::string_view(*bytes).substr(start, end - start)));
    } else {
      expected.emplace_back(
          start, modelName(expected.size(), std::string_view(*bytes).substr(start, end - start)));
    }
  }
  if (plan.size() != expected.size()) fail("piece count", plan.size(), expected.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].offset != expected[i].first)
      fail("piece offset", plan[i].offset, expected[i].first);
    if (plan[i].fileName != expected[i].second) fail("piece name", i, 0);
  }
}

bool validUtf8(std::string_view s) { return DecodeToUtf8(TextEncoding::Utf8, s) == s; }

// The plan of `headings` tiles the input with non-empty pieces named in UTF-8.
void checkPlan(const SourceText& text, HeadingRule rule,
               const std::vector<HeadingMatch>& headings) {
  const std::string& bytes = *text.bytes;
  const auto plan = PlanSource(text, rule, headings);
  std::size_t next = 0;
  for (const auto& piece : plan) {
    if (piece.offset != next) fail("pieces contiguous", piece.offset, next);
    if (piece.length == 0 && !bytes.empty()) fail("empty piece", piece.number, 0);
    if (!validUtf8(piece.fileName)) fail("name is UTF-8", piece.number, 0);
    next = piece.offset + piece.length;
  }
  if (next != bytes.size()) fail("pieces cover the input", next, bytes.size());
}

void checkAnyEncoding(const std::shared_ptr<const std::string>& bytes, TextEncoding encoding,
                      const HeadingRuleSpec& rule) {
  const SourceText text{bytes, encoding, ByteOrderMarkLength(encoding, *bytes)};
  checkPlan(text, rule.rule, FindHeadings(text, rule));
}

// The whole text after its byte-order mark decoded character by character (UTF-8: as it
// is), with the source offset of every decoded byte (and one past the end).
struct Decoded {
  std::string text;
  std::vector<std::size_t> source;
};

Decoded decodeWhole(std::string_view bytes, TextEncoding encoding, std::size_t from) {
  Decoded d;
  if (encoding == TextEncoding::Utf8) {
    // The detector reads UTF-8 as it lies, invalid bytes included.
    d.text = bytes.substr(from);
    for (std::size_t at = from; at <= bytes.size(); ++at) d.source.push_back(at);
    return d;
  }
  for (std::size_t at = from; at < bytes.size();) {
    const DecodedChar c = DecodeChar(encoding, bytes.substr(at));
    const std::size_t before = d.text.size();
    AppendUtf8(d.text, c.codePoint);
    d.source.insert(d.source.end(), d.text.size() - before, at);
    at += c.length;
  }
  d.source.push_back(bytes.size());
  return d;
}

bool sameHeading(const HeadingMatch& shortcut, const HeadingMatch& whole, const Decoded& d) {
  return shortcut.offset == d.source[whole.offset] && shortcut.end == d.source[whole.end] &&
         shortcut.title == whole.title && shortcut.level == whole.level &&
         shortcut.number == whole.number && shortcut.form == whole.form;
}

// The same headings and lines set aside, at the same places, as another walk's.
void checkSame(const Detection& d, const Detection& shortcut, const char* what) {
  if (d.headings.size() != shortcut.headings.size() ||
      d.setAside.size() != shortcut.setAside.size())
    fail(what, d.headings.size(), shortcut.headings.size());
  for (std::size_t i = 0; i < d.headings.size(); ++i)
    if (d.headings[i].offset != shortcut.headings[i].offset ||
        d.headings[i].title != shortcut.headings[i].title)
      fail(what, d.headings[i].offset, shortcut.headings[i].offset);
  for (std::size_t i = 0; i < d.setAside.size(); ++i)
    if (d.setAside[i].line.offset != shortcut.setAside[i].line.offset ||
        d.setAside[i].reason != shortcut.setAside[i].reason)
      fail(what, d.setAside[i].line.offset, shortcut.setAside[i].line.offset);
}

// The line sorter passes most lines over on a look at their first bytes; reading every line
// of the decoded text must judge them the same. The headings found (those auto's walk gives)
// must plan pieces that tile the input.
void checkDetector(const std::shared_ptr<const std::string>& bytes, TextEncoding encoding) {
  const SourceText text{bytes, encoding, ByteOrderMarkLength(encoding, *bytes)};
  const Detection shortcut = DetectSourceHeadings(text);
  checkPlan(text, HeadingRule::Auto, shortcut.headings);
  const Decoded decoded = decodeWhole(*bytes, encoding, text.byteOrderMark);
  const Detection whole = DetectHeadings(decoded.text);
  if (shortcut.headings.size() != whole.headings.size())
    fail("auto: headings through the shortcut", shortcut.headings.size(), whole.headings.size());
  for (std::size_t i = 0; i < whole.headings.size(); ++i)
    if (!sameHeading(shortcut.headings[i], whole.headings[i], decoded))
      fail("auto: heading through the shortcut", shortcut.headings[i].offset,
           decoded.source[whole.headings[i].offset]);
  if (shortcut.setAside.size() != whole.setAside.size())
    fail("auto: set aside through the shortcut", shortcut.setAside.size(), whole.setAside.size());
  // The same walk given the text a few bytes at a time, as a read hands it over.
  DetectorWalk inBlocks(encoding, text.byteOrderMark);
  const std::size_t step = 1 + bytes->size() % 17;
  for (std::size_t n = step; n < bytes->size(); n += step)
    inBlocks.walk(std::string_view(*bytes).substr(0, n), false);
  inBlocks.walk(*bytes, true);
  checkSame(inBlocks.finish(), shortcut, "auto: in blocks");
  // Two walks at once, the text cut at a line start near its middle, joined.
  if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) return;
  std::size_t cut = std::max(text.byteOrderMark, bytes->size() / 2);
  while (cut < bytes->size() && !(cut == text.byteOrderMark || (*bytes)[cut - 1] == '\n' ||
                                  ((*bytes)[cut - 1] == '\r' && (*bytes)[cut] != '\n')))
    ++cut;
  if (cut >= bytes->size()) return;
  DetectorWalk first(encoding, text.byteOrderMark);
  first.walk(std::string_view(*bytes).substr(0, cut), true);
  DetectorWalk second(encoding, DetectorWalk::AfterAnother{cut});
  second.walk(*bytes, true);
  first.append(std::move(second));
  checkSame(first.finish(), shortcut, "auto: in two parts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  checkWindowRule(bytes);
  for (TextEncoding encoding :
       {TextEncoding::Gb18030, TextEncoding::Utf8, TextEncoding::Utf16Le, TextEncoding::Big5}) {
    checkAnyEncoding(bytes, encoding, {HeadingRule::Standard, {}});
    checkAnyEncoding(bytes, encoding, {HeadingRule::Loose, {}});
  }
  for (TextEncoding encoding : {TextEncoding::Gbk, TextEncoding::Gb18030, TextEncoding::Utf8,
                                TextEncoding::Utf16Le, TextEncoding::Utf16Be, TextEncoding::Big5}) {
    checkDetector(bytes, encoding);
  }
  return 0;
}
