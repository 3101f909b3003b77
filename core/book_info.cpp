#include "core/book_info.h"

// xxHash inlined: its 128-bit hash is a few functions, and the core links no more libraries.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/decoded_text.h"
#include "core/text_encoding.h"

namespace quorla {
namespace {

bool IsSpace(char32_t c) { return IsIndentation(c); }

// Code points of a UTF-8 string (invalid bytes as U+FFFD).
std::u32string CodePoints(std::string_view utf8) {
  std::u32string out;
  DecodeUtf8Chars(utf8, out);
  return out;
}

std::string Utf8Of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) AppendUtf8(out, c);
  return out;
}

std::u32string Trimmed(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::u32string(s.substr(b, e - b));
}

// The first lines of `text` (after the byte-order mark), decoded, at most `maxBytes` of it.
std::vector<std::u32string> FirstLines(const SourceText& text, std::size_t maxLines,
                                       std::size_t maxBytes) {
  std::vector<std::u32string> lines;
  ForEachLeadingLine(text, maxBytes, [&](std::u32string_view line, bool) {
    lines.emplace_back(line);
    return lines.size() < maxLines;
  });
  return lines;
}

// Brackets that enclose a tag beside a name: 【完结】, [精校], （校对版）, 〔全本〕.
constexpr std::u32string_view kOpeners = U"【[(（〔〖{｛<〈";
constexpr std::u32string_view kClosers = U"】])）〕〗}｝>〉";

// `s` without its bracketed tags. A name that is nothing but a bracketed group keeps the
// text inside it.
std::u32string WithoutTags(std::u32string_view s) {
  std::u32string out;
  std::u32string inside;
  char32_t closer = 0;
  for (char32_t c : s) {
    if (closer != 0) {
      if (c == closer) {
        closer = 0;
      } else {
        inside += c;
      }
      continue;
    }
    const std::size_t at = kOpeners.find(c);
    if (at != std::u32string_view::npos) {
      closer = kClosers[at];
      continue;
    }
    out += c;
  }
  if (closer != 0) out += inside;  // an unclosed bracket: its text stays
  out = Trimmed(out);
  return out.empty() ? Trimmed(inside) : out;
}

// An author as a name: without bracketed tags, up to the first space ("某某　著", "某某 首发").
std::u32string AuthorName(std::u32string_view s) {
  std::u32string name = WithoutTags(Trimmed(s));
  std::size_t stop = 0;
  while (stop < name.size() && !IsSpace(name[stop])) ++stop;
  name.resize(stop);
  return name;
}

// The text after "KEY：" or "KEY:" at the start of `line` (leading spaces aside).
std::optional<std::u32string> AfterKey(std::u32string_view line, std::u32string_view key) {
  const std::u32string trimmed = Trimmed(line);
  if (!trimmed.starts_with(key) || trimmed.size() == key.size()) return std::nullopt;
  const char32_t colon = trimmed[key.size()];
  if (colon != U'：' && colon != U':') return std::nullopt;
  return Trimmed(std::u32string_view(trimmed).substr(key.size() + 1));
}

bool IsSentencePunctuation(char32_t c) {
  return std::u32string_view(U"，。！？；…,.!?;").find(c) != std::u32string_view::npos;
}

struct TextInfo {
  std::optional<std::u32string> title;   // a 书名： line, or the 《书名》 first line's
  std::optional<std::u32string> author;  // a 作者： line, or the 《书名》 first line's
};

TextInfo InfoInText(const SourceText& text) {
  TextInfo found;
  std::optional<std::u32string> markedTitle, markedAuthor;
  bool first = true;
  for (const std::u32string& line : FirstLines(text, 40, 16 * 1024)) {
    const std::u32string trimmed = Trimmed(line);
    if (trimmed.empty()) continue;
    // 《书名》作者, 《书名》作者：某某, 《书名》 as the first line of the text.
    if (first && trimmed.front() == U'《') {
      const std::size_t close = trimmed.find(U'》');
      if (close != std::u32string::npos && close > 1) {
        std::u32string rest = WithoutTags(std::u32string_view(trimmed).substr(close + 1));
        if (const std::optional<std::u32string> named = AfterKey(rest, U"作者")) rest = *named;
        const bool nameLike =
            rest.size() <= 20 && std::none_of(rest.begin(), rest.end(), IsSentencePunctuation);
        if (nameLike) {
          markedTitle = Trimmed(std::u32string_view(trimmed).substr(1, close - 1));
          if (!rest.empty()) markedAuthor = AuthorName(rest);
        }
      }
    }
    first = false;
    if (!found.title) {
      if (std::optional<std::u32string> title = AfterKey(trimmed, U"书名")) {
        if (title->size() >= 2 && title->front() == U'《' && title->back() == U'》')
          *title = title->substr(1, title->size() - 2);
        if (!title->empty()) found.title = std::move(title);
      }
    }
    // 作者： anywhere in the line: "简介  作者：某某", "【作者：某某】".
    if (!found.author) {
      std::size_t at = trimmed.find(U"作者");
      while (at != std::u32string::npos && !found.author) {
        if (const std::optional<std::u32string> rest =
                AfterKey(std::u32string_view(trimmed).substr(at), U"作者")) {
          std::u32string name = AuthorName(*rest);
          if (!name.empty()) found.author = std::move(name);
        }
        at = trimmed.find(U"作者", at + 2);
      }
    }
  }
  if (!found.title && markedTitle && !markedTitle->empty()) found.title = markedTitle;
  if (!found.author && markedAuthor && !markedAuthor->empty()) found.author = markedAuthor;
  return found;
}

bool IsEncodingTag(std::string_view tag) {
  static constexpr std::string_view kTags[] = {
      "gbk",      "gb18030",   "gb2312", "cp936",    "big5",     "big5-hkscs", "utf8",
      "utf-8",    "utf16",     "utf-16", "utf16le",  "utf16be",  "utf-16le",   "utf-16be",
      "unicode",  "ansi",      "bom",    "utf8bom",  "utf8-bom", "utf-8-bom",  "utf8_bom",
      "utf8-sig", "utf-8-sig", "nobom",  "utf8nobom"};
  std::string lower(tag);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return std::find(std::begin(kTags), std::end(kTags), lower) != std::end(kTags);
}

std::u32string FileStem(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const std::size_t dot = fileName.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) fileName = fileName.substr(0, dot);
  return Trimmed(CodePoints(WithoutEncodingTags(fileName)));
}

}  // namespace

std::string_view WithoutEncodingTags(std::string_view stem) {
  // Encoding tags before the extension: 书.gbk.txt, 书.utf-8.bom.txt, 书_utf8.txt.
  for (;;) {
    const std::size_t cut = stem.find_last_of("._");
    if (cut == std::string_view::npos || cut == 0 || !IsEncodingTag(stem.substr(cut + 1)))
      return stem;
    stem = stem.substr(0, cut);
  }
}

BookInfo GuessBookInfo(std::string_view fileName, const SourceText& text) {
  const std::u32string stem = FileStem(fileName);
  const TextInfo inText = InfoInText(text);
  BookInfo info;
  info.author = inText.author ? Utf8Of(*inText.author) : std::string();

  // 《书名》… with an optional "作者：某某" after it.
  const std::size_t open = stem.find(U'《');
  const std::size_t close = open == std::u32string::npos ? open : stem.find(U'》', open + 1);
  if (close != std::u32string::npos && close > open + 1) {
    info.title = Utf8Of(Trimmed(std::u32string_view(stem).substr(open + 1, close - open - 1)));
    std::u32string rest = stem.substr(close + 1);
    std::size_t at = rest.find(U"作者");
    if (at != std::u32string::npos) {
      at += 2;
      if (at < rest.size() && (rest[at] == U'：' || rest[at] == U':')) ++at;
      const std::u32string name = AuthorName(std::u32string_view(rest).substr(at));
      if (!name.empty()) info.author = Utf8Of(name);
    }
    return info;
  }

  // 书名 作者: the last space-separated word names the author, unless the text names another.
  std::u32string nameTitle = stem, nameAuthor;
  std::size_t space = stem.size();
  while (space > 0 && !IsSpace(stem[space - 1])) --space;
  if (space > 0 && space < stem.size()) {
    const std::u32string title = Trimmed(std::u32string_view(stem).substr(0, space));
    const std::u32string author = AuthorName(std::u32string_view(stem).substr(space));
    if (!title.empty() && !author.empty() && (!inText.author || *inText.author == author)) {
      nameTitle = title;
      nameAuthor = author;
    }
  }
  if (inText.title) {
    info.title = Utf8Of(*inText.title);
    // The name's author stands when the name's title is the text's.
    if (!inText.author && !nameAuthor.empty() && nameTitle == *inText.title)
      info.author = Utf8Of(nameAuthor);
    return info;
  }
  info.title = Utf8Of(nameTitle);
  if (!nameAuthor.empty()) info.author = Utf8Of(nameAuthor);
  return info;
}

namespace {

// Pairs of a character written only in Traditional Chinese and its Simplified form, both
// common in prose. Characters that both scripts use (后, 里, 么, 几, 干 ...) stay out.
constexpr std::u32string_view kTraditional =
    U"們這來說個會時對過還為發經點開沒樣國見問話長頭從當無與現兒學爾電體動聽讓氣關門將邊聲"
    U"聞覺東車馬轉歲處變應認讀寫買賣錢紅綠書愛給誰麗傳帶歡師總隨";
constexpr std::u32string_view kSimplified =
    U"们这来说个会时对过还为发经点开没样国见问话长头从当无与现儿学尔电体动听让气关门将边声"
    U"闻觉东车马转岁处变应认读写买卖钱红绿书爱给谁丽传带欢师总随";

enum Script : std::uint8_t { kNeither = 0, kTraditionalOnly = 1, kSimplifiedOnly = 2 };

// Which script each character of the CJK Unified Ideographs block is written only in: one
// look-up per character of the text, made when the program is compiled.
constexpr char32_t kIdeographsFirst = 0x4E00, kIdeographsLast = 0x9FFF;
constexpr auto kScriptOf = [] {
  std::array<std::uint8_t, kIdeographsLast - kIdeographsFirst + 1> table{};
  for (char32_t c : kTraditional) table[c - kIdeographsFirst] = kTraditionalOnly;
  for (char32_t c : kSimplified) table[c - kIdeographsFirst] = kSimplifiedOnly;
  return table;
}();

}  // namespace

std::string_view BookLanguage(const SourceText& text) {
  if (text.encoding == TextEncoding::Big5) return "zh-TW";
  std::size_t counts[3] = {0, 0, 0};
  const std::string_view bytes(*text.bytes);
  const std::size_t end = std::min(bytes.size(), text.byteOrderMark + (std::size_t{1} << 20));
  for (std::size_t i = text.byteOrderMark; i < end;) {
    const DecodedChar c = DecodeChar(text.encoding, bytes.substr(i));
    i += c.length;
    if (c.codePoint >= kIdeographsFirst && c.codePoint <= kIdeographsLast)
      ++counts[kScriptOf[c.codePoint - kIdeographsFirst]];
  }
  return counts[kTraditionalOnly] > counts[kSimplifiedOnly] ? "zh-TW" : "zh-CN";
}

std::string BookIdentifier(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  unsigned char u[16];
  for (int i = 0; i < 8; ++i) {
    u[i] = static_cast<unsigned char>(hash.high64 >> (56 - 8 * i));
    u[8 + i] = static_cast<unsigned char>(hash.low64 >> (56 - 8 * i));
  }
  // Version 8 (application-defined) and the RFC 4122 variant.
  u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x80);
  u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "urn:uuid:";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[u[i] >> 4];
    out += kHex[u[i] & 15];
  }
  return out;
}

}  // namespace quorla
