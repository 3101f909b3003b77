#include "core/epub_writer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>

#include "core/book_file.h"
#include "core/errors.h"
#include "core/text_encoding.h"

namespace quorla {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------------------------------
// Text

bool IsIndentation(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// Characters that an XML 1.0 document cannot hold, and the C1 controls and non-characters
// that XHTML readers reject though XML allows them.
bool IsXmlUnfit(char32_t c) {
  if (c < 0x20) return c != U'\t' && c != U'\n' && c != U'\r';
  if (c < 0x7F) return false;
  if (c <= 0x9F) return true;
  if (c >= 0xD800 && c <= 0xDFFF) return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  if ((c & 0xFFFE) == 0xFFFE) return true;
  return c > 0x10FFFF;
}

// Appends `c` to `out` as XML text: markup characters escaped, unfit ones as U+FFFD.
// Returns whether `c` was replaced.
bool AppendXmlChar(std::string& out, char32_t c) {
  switch (c) {
    case U'&':
      out += "&amp;";
      return false;
    case U'<':
      out += "&lt;";
      return false;
    case U'>':
      out += "&gt;";
      return false;
    case U'"':
      out += "&quot;";
      return false;
    default:
      break;
  }
  const bool unfit = IsXmlUnfit(c);
  AppendUtf8(out, unfit ? kReplacement : c);
  return unfit;
}

// UTF-8 text of unknown origin (a file name, an option) as XML text.
std::string XmlText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, utf8.substr(i));
    AppendXmlChar(out, c.codePoint);
    i += c.length;
  }
  return out;
}

// A title or author as the book holds it: one line of XML text, so each character that XML
// cannot hold, each control (a line end or tab would break the line in the metadata and on
// the cover) and each byte that is not UTF-8 becomes U+FFFD. Returns how many were replaced.
std::size_t MakeBookLine(std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t replaced = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = std::string_view(text).substr(i);
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, rest);
    const bool unfit = c.codePoint < 0x20 || IsXmlUnfit(c.codePoint) ||
                       (c.codePoint == kReplacement && !rest.starts_with("\xEF\xBF\xBD"));
    AppendUtf8(out, unfit ? kReplacement : c.codePoint);
    replaced += unfit ? 1 : 0;
    i += c.length;
  }
  text = std::move(out);
  return replaced;
}

// Code points of a UTF-8 string (invalid bytes as U+FFFD).
std::u32string CodePoints(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, utf8.substr(i));
    out += c.codePoint;
    i += c.length;
  }
  return out;
}

std::string Utf8Of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) AppendUtf8(out, c);
  return out;
}

std::u32string Trimmed(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (IsIndentation(s[b]) || s[b] == 0xA0)) ++b;
  while (e > b && (IsIndentation(s[e - 1]) || s[e - 1] == 0xA0)) --e;
  return std::u32string(s.substr(b, e - b));
}

// The first lines of `text` (after the byte-order mark), decoded, at most `maxBytes` of it.
std::vector<std::u32string> FirstLines(const SourceText& text, std::size_t maxLines,
                                       std::size_t maxBytes) {
  std::vector<std::u32string> lines(1);
  const std::string& bytes = *text.bytes;
  const std::size_t end = std::min(bytes.size(), text.byteOrderMark + maxBytes);
  for (std::size_t i = text.byteOrderMark; i < end;) {
    const DecodedChar c =
        DecodeChar(text.encoding, std::string_view(bytes).substr(i, bytes.size() - i));
    i += c.length;
    if (c.codePoint == U'\n' || c.codePoint == U'\r') {
      if (c.codePoint == U'\r' && bytes.compare(i, 1, "\n") == 0) ++i;
      if (lines.size() == maxLines) break;
      lines.emplace_back();
      continue;
    }
    lines.back() += c.codePoint;
  }
  return lines;
}

// ---------------------------------------------------------------------------------------
// Metadata

std::optional<std::u32string> AuthorInText(const SourceText& text) {
  for (const std::u32string& line : FirstLines(text, 40, 16 * 1024)) {
    std::size_t at = line.find(U"作者");
    if (at == std::u32string::npos) continue;
    at += 2;
    if (at >= line.size() || (line[at] != U'：' && line[at] != U':')) continue;
    std::u32string rest = Trimmed(std::u32string_view(line).substr(at + 1));
    // The name ends at the first space: "作者：某某　著" or "作者：某某 首发".
    std::size_t stop = 0;
    while (stop < rest.size() && !IsIndentation(rest[stop]) && rest[stop] != 0xA0) ++stop;
    rest.resize(stop);
    if (!rest.empty()) return rest;
  }
  return std::nullopt;
}

std::u32string FileStem(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const std::size_t dot = fileName.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) fileName = fileName.substr(0, dot);
  return CodePoints(fileName);
}

}  // namespace

BookInfo GuessBookInfo(std::string_view fileName, const SourceText& text) {
  const std::u32string stem = Trimmed(FileStem(fileName));
  const std::optional<std::u32string> textAuthor = AuthorInText(text);
  BookInfo info;
  info.author = textAuthor ? Utf8Of(*textAuthor) : std::string();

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
      const std::u32string name = Trimmed(std::u32string_view(rest).substr(at));
      if (!name.empty()) info.author = Utf8Of(name);
    }
    return info;
  }

  // 书名 作者: the last space-separated word names the author, unless the text names another.
  std::size_t space = stem.size();
  while (space > 0 && !IsIndentation(stem[space - 1])) --space;
  if (space > 0 && space < stem.size()) {
    const std::u32string title = Trimmed(std::u32string_view(stem).substr(0, space));
    const std::u32string author = stem.substr(space);
    if (!title.empty() && (!textAuthor || *textAuthor == author)) {
      info.title = Utf8Of(title);
      info.author = Utf8Of(author);
      return info;
    }
  }
  info.title = Utf8Of(stem);
  return info;
}

std::string_view BookLanguage(const SourceText& text) {
  if (text.encoding == TextEncoding::Big5) return "zh-TW";
  // Pairs of a character written only in Traditional Chinese and its Simplified form, both
  // common in prose. Characters that both scripts use (后, 里, 么, 几, 干 ...) stay out.
  static constexpr std::u32string_view kTraditional =
      U"們這來說個會時對過還為發經點開沒樣國見問話長頭從當無與現兒學爾電體動聽讓氣關門將邊聲"
      U"聞覺東車馬轉歲處變應認讀寫買賣錢紅綠書愛給誰"
      U"麗傳帶歡聽師總隨";
  static constexpr std::u32string_view kSimplified =
      U"们这来说个会时对过还为发经点开没样国见问话长头从当无与现儿学尔电体动听让气关门将边声"
      U"闻觉东车马转岁处变应认读写买卖钱红绿书爱给谁"
      U"丽传带欢听师总随";
  std::size_t traditional = 0, simplified = 0;
  const std::string& bytes = *text.bytes;
  const std::size_t end = std::min(bytes.size(), text.byteOrderMark + (std::size_t{1} << 20));
  for (std::size_t i = text.byteOrderMark; i < end;) {
    const DecodedChar c =
        DecodeChar(text.encoding, std::string_view(bytes).substr(i, bytes.size() - i));
    i += c.length;
    if (c.codePoint < 0x4E00) continue;
    if (kTraditional.find(c.codePoint) != std::u32string_view::npos) ++traditional;
    if (kSimplified.find(c.codePoint) != std::u32string_view::npos) ++simplified;
  }
  return traditional > simplified ? "zh-TW" : "zh-CN";
}

std::string BookIdentifier(std::string_view bytes) {
  // Two 64-bit lanes over 16-byte blocks, each mixed by multiplication and rotation, then a
  // final avalanche of both: fast on a large novel, and any change of a byte changes both.
  constexpr std::uint64_t k1 = 0x87C37B91114253D5ull, k2 = 0x4CF5AD432745937Full;
  auto rotl = [](std::uint64_t x, int r) { return x << r | x >> (64 - r); };
  auto fmix = [](std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
  };
  std::uint64_t h1 = 0x5155'4F52'4C41'5458ull, h2 = 0x4550'5542'0000'0001ull;
  const std::size_t blocks = bytes.size() / 16;
  const char* p = bytes.data();
  for (std::size_t i = 0; i < blocks; ++i, p += 16) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    h1 ^= rotl(a * k1, 31) * k2;
    h1 = rotl(h1, 27) + h2;
    h1 = h1 * 5 + 0x52DCE729;
    h2 ^= rotl(b * k2, 33) * k1;
    h2 = rotl(h2, 31) + h1;
    h2 = h2 * 5 + 0x38495AB5;
  }
  std::uint64_t tail[2] = {0, 0};
  std::memcpy(tail, p, bytes.size() % 16);
  h1 ^= rotl(tail[0] * k1, 31) * k2;
  h2 ^= rotl(tail[1] * k2, 33) * k1;
  h1 ^= bytes.size();
  h2 ^= bytes.size();
  h1 += h2;
  h2 += h1;
  h1 = fmix(h1);
  h2 = fmix(h2);
  h1 += h2;
  h2 += h1;
  // Shaped as a UUID of version 8 (application-defined) and the RFC 4122 variant.
  unsigned char u[16];
  for (int i = 0; i < 8; ++i) {
    u[i] = static_cast<unsigned char>(h1 >> (56 - 8 * i));
    u[8 + i] = static_cast<unsigned char>(h2 >> (56 - 8 * i));
  }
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

std::optional<ImageType> SniffImage(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageType::Jpeg;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return ImageType::Png;
  return std::nullopt;
}

namespace {

// ---------------------------------------------------------------------------------------
// The documents

constexpr std::string_view kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"EPUB/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

constexpr std::string_view kStyle =
    "@charset \"UTF-8\";\n"
    "body { margin: 0 4%; line-height: 1.8; text-align: justify; }\n"
    "p { text-indent: 2em; margin: 0 0 0.5em 0; }\n"
    "h1, h2, h3 { text-align: center; font-weight: bold; line-height: 1.4; }\n"
    "h1 { font-size: 1.6em; margin: 2em 0 1.2em 0; }\n"
    "h2 { font-size: 1.3em; margin: 1.5em 0 1em 0; }\n"
    "h3 { font-size: 1.1em; margin: 1.2em 0 0.8em 0; }\n"
    "div.cover { margin: 0; padding: 0; text-align: center; height: 100%; }\n"
    "div.cover img { max-width: 100%; height: 100%; }\n";

constexpr std::string_view kVerticalStyle =
    "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }\n"
    "body { margin: 4% 0; }\n"
    "p { margin: 0 0 0 0.5em; }\n"
    "h1 { margin: 0 1.2em 0 2em; }\n"
    "h2 { margin: 0 1em 0 1.5em; }\n"
    "h3 { margin: 0 0.8em 0 1.2em; }\n";

std::string XhtmlHead(std::string_view language, std::string_view titleXml,
                      std::string_view styleHref) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
      "lang=\"";
  out += language;
  out += "\" xml:lang=\"";
  out += language;
  out += "\">\n<head>\n<title>";
  out += titleXml;
  out += "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"";
  out += styleHref;
  out += "\"/>\n</head>\n";
  return out;
}

std::string DocumentName(std::size_t index, std::size_t count) {
  std::string digits = std::to_string(index);
  const std::size_t width = std::max<std::size_t>(4, std::to_string(count).size());
  return "p" + std::string(width - std::min(width, digits.size()), '0') + digits + ".xhtml";
}

int Depth(HeadingLevel level) {
  switch (level) {
    case HeadingLevel::Volume:
      return 0;
    case HeadingLevel::Chapter:
    case HeadingLevel::Section:
      // Sections (序章, 尾声, 番外) stand beside the chapters, not inside one.
      return 1;
  }
  return 1;
}

struct TocEntry {
  std::string titleXml;
  std::string href;
  int depth;
};

// The table of contents: the pieces' titles in order; a chapter that a volume's line opens
// is preceded by the volume's entry, pointing at the same document.
std::vector<TocEntry> TocEntries(const std::vector<PlannedPiece>& plan,
                                 const std::vector<std::string>& names) {
  std::vector<TocEntry> toc;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedPiece& p = plan[i];
    if (p.preface) {
      toc.push_back({XmlText(p.title), names[i], 1});
    } else if (p.level != HeadingLevel::Volume && !p.volume.empty()) {
      toc.push_back({XmlText(p.volume), names[i], 0});
      toc.push_back({XmlText(p.title), names[i] + "#h", Depth(p.level)});
    } else {
      toc.push_back({XmlText(p.title), names[i], Depth(p.level)});
    }
  }
  return toc;
}

// How many entries after `i` nest inside it (the run of deeper entries that follows it).
std::size_t ChildrenEnd(const std::vector<TocEntry>& toc, std::size_t i) {
  std::size_t j = i + 1;
  while (j < toc.size() && toc[j].depth > toc[i].depth) ++j;
  return j;
}

void AppendNavList(std::string& out, const std::vector<TocEntry>& toc, std::size_t begin,
                   std::size_t end, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  out += pad + "<ol>\n";
  for (std::size_t i = begin; i < end;) {
    const std::size_t last = ChildrenEnd(toc, i);
    out += pad + "  <li><a href=\"" + toc[i].href + "\">" + toc[i].titleXml + "</a>";
    if (last > i + 1) {
      out += "\n";
      AppendNavList(out, toc, i + 1, last, indent + 4);
      out += pad + "  ";
    }
    out += "</li>\n";
    i = last;
  }
  out += pad + "</ol>\n";
}

void AppendNavPoints(std::string& out, const std::vector<TocEntry>& toc, std::size_t begin,
                     std::size_t end, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (std::size_t i = begin; i < end;) {
    const std::size_t last = ChildrenEnd(toc, i);
    const std::string order = std::to_string(i + 1);
    out += pad + "<navPoint id=\"n" + order + "\" playOrder=\"" + order + "\">\n";
    out += pad + "  <navLabel><text>" + toc[i].titleXml + "</text></navLabel>\n";
    out += pad + "  <content src=\"" + toc[i].href + "\"/>\n";
    AppendNavPoints(out, toc, i + 1, last, indent + 2);
    out += pad + "</navPoint>\n";
    i = last;
  }
}

// The generated cover: the title in large characters, a few to a line, and the author below.
std::string SvgCover(const BookInfo& info) {
  std::u32string title = CodePoints(info.title);
  if (title.empty()) title = U"无题";
  const std::size_t perLine = title.size() <= 8 ? title.size() : (title.size() <= 24 ? 8 : 12);
  std::vector<std::u32string> lines;
  for (std::size_t i = 0; i < title.size() && lines.size() < 6; i += perLine)
    lines.push_back(title.substr(i, perLine));
  if (lines.size() == 6 && 6 * perLine < title.size()) lines.back().back() = U'…';
  const int fontSize =
      static_cast<int>(std::min<std::size_t>(72, 480 / std::max<std::size_t>(perLine, 1)));
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"600\" height=\"800\" "
      "viewBox=\"0 0 600 800\">\n"
      "  <rect x=\"0\" y=\"0\" width=\"600\" height=\"800\" fill=\"#f4efe4\"/>\n"
      "  <rect x=\"30\" y=\"30\" width=\"540\" height=\"740\" fill=\"none\" stroke=\"#8c2f24\" "
      "stroke-width=\"4\"/>\n";
  const int lineHeight = fontSize * 3 / 2;
  int y = 360 - static_cast<int>(lines.size() - 1) * lineHeight / 2;
  for (const std::u32string& line : lines) {
    out += "  <text x=\"300\" y=\"" + std::to_string(y) + "\" font-size=\"" +
           std::to_string(fontSize) +
           "\" text-anchor=\"middle\" font-family=\"serif\" fill=\"#3a2a1a\">" +
           XmlText(Utf8Of(line)) + "</text>\n";
    y += lineHeight;
  }
  if (!info.author.empty()) {
    out +=
        "  <text x=\"300\" y=\"660\" font-size=\"32\" text-anchor=\"middle\" "
        "font-family=\"serif\" fill=\"#3a2a1a\">" +
        XmlText(info.author) + "</text>\n";
  }
  out += "</svg>\n";
  return out;
}

std::string IsoTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// ---------------------------------------------------------------------------------------
// Rendering one piece

struct Book {
  const SourceText* text = nullptr;
  const std::vector<PlannedPiece>* plan = nullptr;
  std::vector<std::string> names;
  // For each piece: where its inner heading line (a volume piece's chapter) starts, or npos.
  std::vector<std::size_t> innerHeading;
  std::vector<HeadingLevel> innerLevel;
  // Where each piece's document starts: the start of the line its heading is on, so that a
  // heading in the middle of a line takes the whole line and no line is cut in two.
  std::vector<std::size_t> starts;
  std::string language;
  std::size_t replaced = 0;
  std::size_t undecodable = 0;
  std::size_t bytesDone = 0;
  const std::function<void(std::size_t)>* onProgress = nullptr;
  std::exception_ptr failure;
};

const char* HeadingTag(HeadingLevel level) {
  switch (level) {
    case HeadingLevel::Volume:
      return "h1";
    case HeadingLevel::Chapter:
      return "h2";
    case HeadingLevel::Section:
      return "h3";
  }
  return "h2";
}

bool IsGenuineReplacement(TextEncoding encoding, const char* p, const DecodedChar& c) {
  if (encoding == TextEncoding::Utf16Le)
    return c.length == 2 && static_cast<unsigned char>(p[0]) == 0xFD &&
           static_cast<unsigned char>(p[1]) == 0xFF;
  if (encoding == TextEncoding::Utf16Be)
    return c.length == 2 && static_cast<unsigned char>(p[0]) == 0xFF &&
           static_cast<unsigned char>(p[1]) == 0xFD;
  return c.length > 1;
}

std::string RenderPiece(Book& book, std::size_t index) {
  const PlannedPiece& piece = (*book.plan)[index];
  const SourceText& text = *book.text;
  const std::string& bytes = *text.bytes;
  const TextEncoding encoding = text.encoding;
  std::size_t pos = book.starts[index];
  const std::size_t end = index + 1 < book.starts.size() ? book.starts[index + 1] : bytes.size();

  std::string out = XhtmlHead(book.language, XmlText(piece.title), "style.css");
  out.reserve(out.size() + piece.length * 2 + 256);
  out += "<body>\n";

  const bool headed = !piece.preface;
  const bool volumeFirst = headed && !piece.volume.empty() && piece.level != HeadingLevel::Volume;
  const std::size_t inner = book.innerHeading[index];
  bool firstLine = true;
  std::string line;
  std::size_t lineStart = pos;
  auto flush = [&](std::size_t lineEnd) {
    const bool isFirst = firstLine;
    firstLine = false;
    if (line.empty()) return;
    const char* tag = "p";
    const char* id = nullptr;
    if (isFirst && headed) {
      tag = volumeFirst ? "h1" : HeadingTag(piece.level);
      id = volumeFirst ? "v" : "h";
    } else if (volumeFirst && inner != std::string::npos && inner >= lineStart && inner < lineEnd) {
      tag = HeadingTag(book.innerLevel[index]);
      id = "h";
    }
    out += '<';
    out += tag;
    if (id) {
      out += " id=\"";
      out += id;
      out += '"';
    }
    out += '>';
    out += line;
    out += "</";
    out += tag;
    out += ">\n";
    line.clear();
  };

  bool indenting = true;
  while (pos < end) {
    const char* p = bytes.data() + pos;
    const DecodedChar c = DecodeChar(encoding, std::string_view(p, end - pos));
    pos += c.length;
    const char32_t cp = c.codePoint;
    if (cp == U'\n' || cp == U'\r') {
      flush(pos - c.length);
      if (cp == U'\r' && pos < end) {
        const DecodedChar next =
            DecodeChar(encoding, std::string_view(bytes.data() + pos, end - pos));
        if (next.codePoint == U'\n') pos += next.length;
      }
      lineStart = pos;
      indenting = true;
      continue;
    }
    if (indenting && IsIndentation(cp)) continue;
    indenting = false;
    if (cp < 0x7F && cp >= 0x20 && cp != U'&' && cp != U'<' && cp != U'>' && cp != U'"') {
      line += static_cast<char>(cp);
      continue;
    }
    if (cp == kReplacement && !IsGenuineReplacement(encoding, p, c)) ++book.undecodable;
    if (AppendXmlChar(line, cp)) ++book.replaced;
  }
  flush(end);
  out += "</body>\n</html>\n";
  return out;
}

// The start of the line that `offset` is on (never before `floor`).
std::size_t LineStart(const SourceText& text, std::size_t offset, std::size_t floor) {
  const std::string& bytes = *text.bytes;
  if (text.encoding == TextEncoding::Utf16Le || text.encoding == TextEncoding::Utf16Be) {
    const std::size_t low = text.encoding == TextEncoding::Utf16Le ? 0 : 1;
    while (offset >= floor + 2) {
      const char unit = bytes[offset - 2 + low];
      const char high = bytes[offset - 1 - low];
      if (high == 0 && (unit == '\n' || unit == '\r')) break;
      offset -= 2;
    }
    return offset;
  }
  // In every other encoding here, line-end bytes never occur inside a character.
  while (offset > floor && bytes[offset - 1] != '\n' && bytes[offset - 1] != '\r') --offset;
  return offset;
}

// ---------------------------------------------------------------------------------------
// The archive

// A zip source that renders its piece when libzip first asks about it (just before reading
// it) and drops the text once libzip has read it. libzip writes one entry at a time, so only
// one piece is ever held.
struct PieceSource {
  Book* book;
  std::size_t index;
  std::string data;
  std::size_t size = 0;
  std::size_t read = 0;
  bool rendered = false;
};

zip_int64_t PieceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto* s = static_cast<PieceSource*>(state);
  try {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      case ZIP_SOURCE_STAT: {
        if (!s->rendered) {
          s->data = RenderPiece(*s->book, s->index);
          s->size = s->data.size();
          s->rendered = true;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = s->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
        if (!s->rendered) {
          s->data = RenderPiece(*s->book, s->index);
          s->size = s->data.size();
          s->rendered = true;
        }
        s->read = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const std::size_t n = std::min<std::size_t>(length, s->data.size() - s->read);
        std::memcpy(data, s->data.data() + s->read, n);
        s->read += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: {
        std::string().swap(s->data);
        Book& book = *s->book;
        book.bytesDone += (*book.plan)[s->index].length;
        if (*book.onProgress) (*book.onProgress)(book.bytesDone);
        return 0;
      }
      case ZIP_SOURCE_ERROR: {
        if (length < 2 * sizeof(int)) return -1;
        int* codes = static_cast<int*>(data);
        codes[0] = ZIP_ER_INTERNAL;
        codes[1] = 0;
        return 2 * static_cast<zip_int64_t>(sizeof(int));
      }
      case ZIP_SOURCE_FREE:
        delete s;
        return 0;
      default:
        return -1;
    }
  } catch (...) {
    if (!s->book->failure) s->book->failure = std::current_exception();
    return -1;
  }
}

// Zip's MS-DOS time fields for `seconds` (UTC), clamped to the years they can hold.
void DosTime(std::int64_t seconds, zip_uint16_t& time, zip_uint16_t& date) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  if (seconds < 315532800 || tm.tm_year < 80) {  // before 1980-01-01
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  if (tm.tm_year > 207) {
    time = (23 << 11) | (59 << 5) | 29;
    date = static_cast<zip_uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  time = static_cast<zip_uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  date = static_cast<zip_uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

class Archive {
 public:
  Archive(const std::string& fileName, int descriptor, std::int64_t time) : fileName_(fileName) {
    zip_error_t e;
    zip_error_init(&e);
    if (zip_source_t* src = BookFileSource(fileName, descriptor, &e)) {
      zip_ = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &e);
      if (zip_ == nullptr) zip_source_free(src);
    }
    if (zip_ == nullptr) {
      const int code = zip_error_code_zip(&e);
      const int sys = zip_error_code_system(&e);
      zip_error_fini(&e);
      if (code == ZIP_ER_MEMORY) throw EOutOfMemory();
      throw EFCreateError(fileName, sys != 0 ? sys : EINVAL);
    }
    zip_error_fini(&e);
    DosTime(time, dosTime_, dosDate_);
  }
  ~Archive() {
    if (zip_ != nullptr) zip_discard(zip_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Adds `data` (held by the caller until close()) as `name`, deflated unless `store`.
  void add(const std::string& name, std::string_view data, bool store, int level) {
    zip_source_t* src = zip_source_buffer(zip_, data.data(), data.size(), 0);
    if (src == nullptr) failed();
    addSource(name, src, store, level);
  }
  void addSource(const std::string& name, zip_source_t* src, bool store, int level) {
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      failed();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(zip_, i, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 store ? 0 : static_cast<zip_uint32_t>(level)) < 0 ||
        zip_file_set_dostime(zip_, i, dosTime_, dosDate_, 0) < 0)
      failed();
  }
  zip_t* get() { return zip_; }
  void close() {
    if (zip_close(zip_) < 0) failed();
    zip_ = nullptr;
  }

 private:
  [[noreturn]] void failed() {
    zip_error_t* e = zip_get_error(zip_);
    const int code = zip_error_code_zip(e);
    const int sys = zip_error_system_type(e) == ZIP_ET_SYS ? zip_error_code_system(e) : 0;
    if (code == ZIP_ER_MEMORY) throw EOutOfMemory();
    // The temporary file beside the book, or the rename over it, failed: it cannot be made.
    if (code == ZIP_ER_TMPOPEN || code == ZIP_ER_OPEN || code == ZIP_ER_RENAME)
      throw EFCreateError(fileName_, sys != 0 ? sys : EIO);
    throw EWriteError(sys);
  }

  std::string fileName_;
  zip_t* zip_ = nullptr;
  zip_uint16_t dosTime_ = 0, dosDate_ = 0;
};

}  // namespace

EpubReport WriteEpub(const std::string& bookFile, const SourceText& text,
                     const std::vector<PlannedPiece>& plan,
                     const std::vector<HeadingMatch>& headings, const std::string& sourceFileName,
                     const FileIdentity& source, const EpubOptions& options) {
  struct stat st {};
  const int found =
      options.descriptor >= 0 ? ::fstat(options.descriptor, &st) : ::stat(bookFile.c_str(), &st);
  if (found == 0 && st.st_dev == source.device && st.st_ino == source.inode)
    throw EPieceIsSource(bookFile);

  std::optional<ImageType> coverType;
  if (!options.coverImage.empty()) {
    coverType = SniffImage(options.coverImage);
    if (!coverType) throw EQuorlaError("The cover is neither a JPEG nor a PNG image");
  }

  EpubReport report;
  const BookInfo guessed = options.info.title.empty() || options.info.author.empty()
                               ? GuessBookInfo(sourceFileName, text)
                               : BookInfo{};
  report.info.title = options.info.title.empty() ? guessed.title : options.info.title;
  report.info.author = options.info.author.empty() ? guessed.author : options.info.author;
  const std::size_t replacedInInfo =
      MakeBookLine(report.info.title) + MakeBookLine(report.info.author);
  if (report.info.title.empty()) report.info.title = "无题";  // a book must have a title
  report.language = BookLanguage(text);
  report.identifier = BookIdentifier(*text.bytes);
  report.documents = plan.size();

  Book book;
  book.text = &text;
  book.plan = &plan;
  book.language = report.language;
  book.onProgress = &options.onProgress;
  book.names.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) book.names.push_back(DocumentName(i, plan.size()));
  book.starts.resize(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const std::size_t floor = i == 0 ? text.byteOrderMark : book.starts[i - 1];
    book.starts[i] = i == 0 ? std::max(plan[0].offset, text.byteOrderMark)
                            : LineStart(text, std::max(plan[i].offset, floor), floor);
  }
  // Each volume-led piece's chapter line: the first heading after the piece's start.
  book.innerHeading.assign(plan.size(), std::string::npos);
  book.innerLevel.assign(plan.size(), HeadingLevel::Chapter);
  {
    std::size_t h = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const PlannedPiece& p = plan[i];
      if (p.preface || p.volume.empty() || p.level == HeadingLevel::Volume) continue;
      while (h < headings.size() && headings[h].offset <= p.offset) ++h;
      if (h < headings.size() && headings[h].offset < p.offset + p.length) {
        book.innerHeading[i] = headings[h].offset;
        book.innerLevel[i] = headings[h].level;
      }
    }
  }

  const std::string titleXml = XmlText(report.info.title);
  const std::string authorXml = XmlText(report.info.author);
  const std::string& lang = report.language;
  const std::vector<TocEntry> toc = TocEntries(plan, book.names);

  // The cover: the given image, or the generated one.
  std::string coverName, coverMedia, svgCover;
  if (coverType) {
    coverName = *coverType == ImageType::Jpeg ? "cover.jpg" : "cover.png";
    coverMedia = *coverType == ImageType::Jpeg ? "image/jpeg" : "image/png";
  } else {
    coverName = "cover.svg";
    coverMedia = "image/svg+xml";
    svgCover = SvgCover(report.info);
  }
  const std::string_view coverData = coverType ? std::string_view(options.coverImage) : svgCover;
  std::string coverPage = XhtmlHead(lang, titleXml, "style.css");
  coverPage += "<body>\n<div class=\"cover\"><img src=\"" + coverName + "\" alt=\"" + titleXml +
               "\"/></div>\n</body>\n</html>\n";

  std::string style(kStyle);
  if (options.vertical) style += kVerticalStyle;

  // The package document.
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"book-id\" xml:lang=\"" +
      lang +
      "\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "    <dc:identifier id=\"book-id\">" +
      report.identifier + "</dc:identifier>\n    <dc:title>" + titleXml + "</dc:title>\n";
  if (!report.info.author.empty()) opf += "    <dc:creator>" + authorXml + "</dc:creator>\n";
  opf += "    <dc:language>" + lang + "</dc:language>\n    <meta property=\"dcterms:modified\">" +
         IsoTime(options.time) +
         "</meta>\n"
         "    <meta name=\"cover\" content=\"cover-image\"/>\n"
         "  </metadata>\n  <manifest>\n"
         "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
         "properties=\"nav\"/>\n"
         "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
         "    <item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n"
         "    <item id=\"cover-image\" href=\"" +
         coverName + "\" media-type=\"" + coverMedia +
         "\" properties=\"cover-image\"/>\n"
         "    <item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  for (std::size_t i = 0; i < plan.size(); ++i)
    opf += "    <item id=\"d" + std::to_string(i) + "\" href=\"" + book.names[i] +
           "\" media-type=\"application/xhtml+xml\"/>\n";
  opf += "  </manifest>\n  <spine toc=\"ncx\"";
  if (options.vertical) opf += " page-progression-direction=\"rtl\"";
  opf += ">\n    <itemref idref=\"cover\"/>\n";
  for (std::size_t i = 0; i < plan.size(); ++i)
    opf += "    <itemref idref=\"d" + std::to_string(i) + "\"/>\n";
  opf += "  </spine>\n</package>\n";

  // The navigation document (EPUB 3) and the NCX (EPUB 2).
  std::string nav = XhtmlHead(lang, "目录", "style.css");
  nav += "<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>目录</h1>\n";
  if (toc.empty()) {
    nav += "<ol>\n  <li><a href=\"cover.xhtml\">" + titleXml + "</a></li>\n</ol>\n";
  } else {
    AppendNavList(nav, toc, 0, toc.size(), 0);
  }
  nav += "</nav>\n</body>\n</html>\n";

  std::size_t depth = 1;
  for (const TocEntry& e : toc) depth = std::max<std::size_t>(depth, e.depth + 1);
  std::string ncx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"" +
      lang +
      "\">\n  <head>\n"
      "    <meta name=\"dtb:uid\" content=\"" +
      report.identifier +
      "\"/>\n"
      "    <meta name=\"dtb:depth\" content=\"" +
      std::to_string(depth) +
      "\"/>\n"
      "    <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
      "    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
      "  </head>\n  <docTitle><text>" +
      titleXml + "</text></docTitle>\n";
  if (!report.info.author.empty())
    ncx += "  <docAuthor><text>" + authorXml + "</text></docAuthor>\n";
  ncx += "  <navMap>\n";
  if (toc.empty()) {
    ncx += "    <navPoint id=\"n1\" playOrder=\"1\">\n      <navLabel><text>" + titleXml +
           "</text></navLabel>\n      <content src=\"cover.xhtml\"/>\n    </navPoint>\n";
  } else {
    AppendNavPoints(ncx, toc, 0, toc.size(), 4);
  }
  ncx += "  </navMap>\n</ncx>\n";

  Archive archive(bookFile, options.descriptor, options.time);
  const int level = options.deflateLevel;
  archive.add("mimetype", "application/epub+zip", true, 0);
  archive.add("META-INF/container.xml", kContainer, false, level);
  archive.add("EPUB/content.opf", opf, false, level);
  archive.add("EPUB/nav.xhtml", nav, false, level);
  archive.add("EPUB/toc.ncx", ncx, false, level);
  archive.add("EPUB/style.css", style, false, level);
  archive.add("EPUB/" + coverName, coverData, coverType.has_value(), level);
  archive.add("EPUB/cover.xhtml", coverPage, false, level);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    auto* state = new PieceSource{&book, i, {}};
    zip_source_t* src = zip_source_function(archive.get(), PieceCallback, state);
    if (src == nullptr) {
      delete state;
      throw EOutOfMemory();
    }
    archive.addSource("EPUB/" + book.names[i], src, false, level);
  }
  try {
    archive.close();
  } catch (...) {
    if (book.failure) std::rethrow_exception(book.failure);
    throw;
  }
  report.replacedCharacters = book.replaced + replacedInInfo;
  report.undecodableSequences = book.undecodable;
  return report;
}

}  // namespace quorla
