#include "core/epub_writer.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>

#include "core/book_file.h"
#include "core/epub_documents.h"
#include "core/errors.h"
#include "core/text_encoding.h"

namespace quorla {
namespace {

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
                       (c.codePoint == char32_t{0xFFFD} && !rest.starts_with("\xEF\xBF\xBD"));
    AppendUtf8(out, unfit ? char32_t{0xFFFD} : c.codePoint);
    replaced += unfit ? 1 : 0;
    i += c.length;
  }
  text = std::move(out);
  return replaced;
}

}  // namespace

std::optional<ImageType> SniffImage(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageType::Jpeg;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return ImageType::Png;
  return std::nullopt;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsIndentation(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// ---------------------------------------------------------------------------------------
// Rendering one piece

struct Book {
  const SourceText* text = nullptr;
  const std::vector<PlannedPiece>* plan = nullptr;
  const BookLayout* layout = nullptr;
  const ScriptConverter* converter = nullptr;
  bool joinLines = false;
  HardWrap wrap;
  // For each piece: where its inner heading line (a volume piece's chapter) starts, or npos.
  std::vector<std::size_t> innerHeading;
  std::vector<HeadingLevel> innerLevel;
  // Where each piece's document starts: the start of the line its heading is on, so that a
  // heading a rule found in the middle of a line takes the whole line and no line is cut in
  // two. A heading the detector found inside a line (text whose paragraphs were joined into
  // long lines) starts its document itself.
  std::vector<std::size_t> starts;
  // For each piece whose heading the detector found: where the heading's text ends, so that
  // the rest of its line (the chapter's text on the same line) is a paragraph; else npos.
  std::vector<std::size_t> headingEnds;
  std::size_t replaced = 0;
  std::size_t undecodable = 0;
  std::size_t bytesDone = 0;
  const std::function<void(std::size_t)>* onProgress = nullptr;
  std::exception_ptr failure;
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor{
      nullptr, libdeflate_free_compressor};
};

const char* HeadingTag(HeadingLevel level) {
  // Sections beside the chapters (引子, 尾声) are set as large as the chapters.
  return level == HeadingLevel::Volume ? "h1" : "h2";
}

// One line of a piece: its text in the piece's buffer (indentation dropped), where it starts
// in the source, and its shape for the paragraph rules.
struct Line {
  std::size_t begin = 0, end = 0;
  std::size_t source = 0;
  LineShape shape;
  bool leadingSpace = false;  // opened by one space, too little to indent a paragraph
};

// A piece decoded: the lines' text one after another, each followed by "\n", XML-unfit
// characters already replaced.
struct DecodedPiece {
  std::string chars;
  std::vector<Line> lines;
};

// The piece's source [pos, end) decoded line by line; a line also ends at `breakAt` (a
// heading's end inside its line), as if a line end stood there.
DecodedPiece DecodePiece(Book& book, std::size_t pos, std::size_t end, std::size_t breakAt) {
  const SourceText& text = *book.text;
  const std::string& bytes = *text.bytes;
  const TextEncoding encoding = text.encoding;
  DecodedPiece piece;
  piece.chars.reserve((end - pos) * 3 / 2 + 16);
  Line line;
  line.source = pos;
  bool indenting = true;
  std::uint32_t indent = 0;  // columns of indentation so far
  char32_t last = 0;
  auto finish = [&] {
    line.end = piece.chars.size();
    line.leadingSpace = indent == 1;
    line.shape.blank = last == 0;
    line.shape.endsSentence = last != 0 && EndsSentence(last);
    piece.chars += '\n';
    piece.lines.push_back(line);
    line = Line{};
    line.begin = piece.chars.size();
    line.source = pos;
    indenting = true;
    indent = 0;
    last = 0;
  };
  while (pos < end) {
    if (pos == breakAt && bytes[pos] != '\n' && bytes[pos] != '\r') finish();
    const char* p = bytes.data() + pos;
    const unsigned char b = static_cast<unsigned char>(*p);
    // Printable ASCII of an ASCII-compatible encoding: as it is.
    if (b >= 0x20 && b < 0x7F && encoding != TextEncoding::Utf16Le &&
        encoding != TextEncoding::Utf16Be) {
      ++pos;
      ++line.shape.width;
      ++line.shape.characters;
      if (b == ' ') {
        if (indenting) {
          line.shape.indented = ++indent >= kParagraphIndent;
          continue;
        }
      } else {
        last = b;
        indenting = false;
      }
      piece.chars += static_cast<char>(b);
      continue;
    }
    const DecodedChar c = DecodeChar(encoding, std::string_view(p, end - pos));
    pos += c.length;
    char32_t cp = c.codePoint;
    if (cp == U'\n' || cp == U'\r') {
      if (cp == U'\r' && pos < end) {
        const DecodedChar next =
            DecodeChar(encoding, std::string_view(bytes.data() + pos, end - pos));
        if (next.codePoint == U'\n') pos += next.length;
      }
      finish();
      continue;
    }
    line.shape.width += ColumnsOf(cp);
    ++line.shape.characters;
    if (IsIndentation(cp)) {
      if (indenting) {
        indent += ColumnsOf(cp);
        line.shape.indented = indent >= kParagraphIndent;
        continue;
      }
    } else {
      last = cp;
      indenting = false;
    }
    if (!c.valid) ++book.undecodable;
    if (IsXmlUnfit(cp)) {
      ++book.replaced;
      cp = kReplacement;
    }
    AppendUtf8(piece.chars, cp);
  }
  if (line.begin < piece.chars.size() || piece.lines.empty()) finish();
  return piece;
}

// The piece's text converted to the other script, line for line.
void ConvertPiece(DecodedPiece& piece, const ScriptConverter& converter) {
  std::string converted = converter.convert(piece.chars);
  std::size_t at = 0;
  std::size_t n = 0;
  std::vector<Line> lines = piece.lines;
  for (Line& line : lines) {
    const std::size_t lineEnd = converted.find('\n', at);
    if (lineEnd == std::string::npos) break;
    line.begin = at;
    line.end = lineEnd;
    at = lineEnd + 1;
    ++n;
  }
  if (n == lines.size() && at == converted.size()) {
    piece.chars = std::move(converted);
    piece.lines = std::move(lines);
    return;
  }
  // OpenCC gave the line ends back differently: each line converted alone.
  std::string chars;
  for (Line& line : piece.lines) {
    std::string one =
        converter.convert(std::string_view(piece.chars).substr(line.begin, line.end - line.begin));
    std::replace(one.begin(), one.end(), '\n', ' ');
    line.begin = chars.size();
    chars += one;
    line.end = chars.size();
    chars += '\n';
  }
  piece.chars = std::move(chars);
}

constexpr bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes AppendText must look at one by one: XML's reserved characters always, and in
// vertical text also the ASCII letters, digits and : ; ! ? it sets upright. Every other byte
// (most of a Chinese text) is copied in runs.
constexpr std::array<bool, 256> SpecialBytes(bool vertical) {
  std::array<bool, 256> special{};
  for (const char c : {'&', '<', '>', '"'}) special[static_cast<unsigned char>(c)] = true;
  if (vertical) {
    for (int c = 0; c < 256; ++c) special[c] = special[c] || IsAsciiAlnum(static_cast<char>(c));
    for (const char c : {':', ';', '!', '?'}) special[static_cast<unsigned char>(c)] = true;
  }
  return special;
}
constexpr std::array<bool, 256> kSpecialInHorizontal = SpecialBytes(false);
constexpr std::array<bool, 256> kSpecialInVertical = SpecialBytes(true);

// Appends `text` (one decoded line) as XML text. In vertical text, a run of one or two ASCII digits
// is set upright in one character's space, and a run of at most three Latin letters or digits and
// the ASCII : ; ! ? take their full-width forms, which stand upright where the ASCII forms would
// lie on their side.
void AppendText(std::string& out, std::string_view text, bool vertical) {
  const std::array<bool, 256>& special = vertical ? kSpecialInVertical : kSpecialInHorizontal;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t plain = i;
    while (plain < text.size() && !special[static_cast<unsigned char>(text[plain])]) ++plain;
    out.append(text.substr(i, plain - i));
    i = plain;
    if (i == text.size()) break;
    const char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      default:
        break;
    }
    if (IsAsciiAlnum(c)) {
      // A whole run of letters and digits (the byte before it is none: a run is taken whole).
      std::size_t end = i;
      bool digits = true;
      while (end < text.size() && IsAsciiAlnum(text[end])) {
        digits = digits && IsAsciiDigit(text[end]);
        ++end;
      }
      const std::size_t n = end - i;
      if (digits && n <= 2) {
        out += "<span class=\"tcy\">";
        out.append(text.substr(i, n));
        out += "</span>";
      } else if (n <= 3) {
        for (std::size_t k = i; k < end; ++k)
          AppendUtf8(out, static_cast<char32_t>(text[k]) + 0xFEE0);
      } else {
        out.append(text.substr(i, n));
      }
      i = end;
      continue;
    }
    // : ; ! ? in vertical text.
    AppendUtf8(out, static_cast<char32_t>(c) + 0xFEE0);
    ++i;
  }
}

// Whether a line can be a volume's subtitle: short, and not a sentence.
bool IsSubtitleLine(const Line& line) {
  return !line.shape.blank && line.shape.width <= 40 && !line.shape.endsSentence;
}

std::string RenderPiece(Book& book, std::size_t index) {
  const PlannedPiece& piece = (*book.plan)[index];
  const std::size_t start = book.starts[index];
  const std::size_t end =
      index + 1 < book.starts.size() ? book.starts[index + 1] : book.text->bytes->size();
  DecodedPiece decoded = DecodePiece(book, start, end, book.headingEnds[index]);
  if (book.converter != nullptr) ConvertPiece(decoded, *book.converter);
  const std::vector<Line>& lines = decoded.lines;
  const std::string_view chars = decoded.chars;
  const bool vertical = book.layout->vertical;
  auto textOf = [&](const Line& l) { return chars.substr(l.begin, l.end - l.begin); };

  std::string title = piece.title;
  if (book.converter != nullptr) title = book.converter->convert(title);
  std::string out = XhtmlHead(*book.layout, XmlText(title));
  out.reserve(out.size() + chars.size() * 11 / 10 + lines.size() * 8 + 256);
  out += "<body>\n";

  const bool headed = !piece.preface;
  const bool volumeFirst = headed && !piece.volume.empty() && piece.level != HeadingLevel::Volume;
  const bool volumeHeading = headed && (volumeFirst || piece.level == HeadingLevel::Volume);
  const std::size_t inner = book.innerHeading[index];
  auto isInner = [&](std::size_t i) {
    if (!volumeFirst || inner == std::string::npos) return false;
    const std::size_t next = i + 1 < lines.size() ? lines[i + 1].source : end;
    return inner >= lines[i].source && inner < next;
  };

  std::size_t i = 0;
  if (headed && !lines.empty()) {
    const char* tag = volumeHeading ? "h1" : HeadingTag(piece.level);
    out += '<';
    out += tag;
    out += volumeFirst ? " id=\"v\">" : " id=\"h\">";
    AppendText(out, textOf(lines[0]), vertical);
    i = 1;
    if (volumeHeading) {
      // The volume's subtitle: the first line after it, when short and not a chapter's line.
      std::size_t k = i;
      while (k < lines.size() && lines[k].shape.blank) ++k;
      if (k < lines.size() && !isInner(k) && IsSubtitleLine(lines[k])) {
        out += "<span class=\"subtitle\">";
        AppendText(out, textOf(lines[k]), vertical);
        out += "</span>";
        i = k + 1;
      }
    }
    out += "</";
    out += tag;
    out += ">\n";
  }
  bool open = false;  // a paragraph is open
  for (; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (l.shape.blank) {
      if (open) out += "</p>\n";
      open = false;
      continue;
    }
    if (isInner(i)) {
      if (open) out += "</p>\n";
      open = false;
      const char* tag = HeadingTag(book.innerLevel[index]);
      out += '<';
      out += tag;
      out += " id=\"h\">";
      AppendText(out, textOf(l), vertical);
      out += "</";
      out += tag;
      out += ">\n";
      continue;
    }
    if (open && book.joinLines && ContinuesParagraph(lines[i - 1].shape, l.shape, book.wrap)) {
      // Joined lines meet without a space, but Latin words keep one between them, and a
      // line cut just before a space of the text keeps that space.
      const char before = chars[lines[i - 1].end > 0 ? lines[i - 1].end - 1 : 0];
      if (l.leadingSpace || (IsAsciiAlnum(before) && IsAsciiAlnum(chars[l.begin]))) out += ' ';
      AppendText(out, textOf(l), vertical);
      continue;
    }
    if (open) out += "</p>\n";
    out += "<p>";
    AppendText(out, textOf(l), vertical);
    open = true;
  }
  if (open) out += "</p>\n";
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
// it), deflates it with libdeflate and hands libzip the compressed bytes, which libzip copies
// as they are (a source may give data already compressed when it says so in its stat: method,
// size and CRC); the text is dropped once libzip has read it. libzip writes one entry at a
// time, so only one piece is ever held. libdeflate deflates a whole buffer two to three times
// as fast as zlib at its fastest level, and smaller.
struct PieceSource {
  Book* book;
  std::size_t index;
  std::string data;  // deflated
  std::size_t size = 0;
  std::uint32_t crc = 0;
  std::size_t read = 0;
  bool rendered = false;
};

void Prepare(PieceSource& s) {
  if (s.rendered) return;
  const std::string text = RenderPiece(*s.book, s.index);
  s.size = text.size();
  s.crc = libdeflate_crc32(0, text.data(), text.size());
  libdeflate_compressor* compressor = s.book->compressor.get();
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor, text.size());
  s.data.resize_and_overwrite(bound, [&](char* out, std::size_t room) {
    return libdeflate_deflate_compress(compressor, text.data(), text.size(), out, room);
  });
  // Within the bound, deflating never fails; an empty result would be a fault of the library.
  if (s.data.empty() && !text.empty()) throw EOutOfMemory();
  s.rendered = true;
}

zip_int64_t PieceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto* s = static_cast<PieceSource*>(state);
  try {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      case ZIP_SOURCE_STAT: {
        Prepare(*s);
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = s->size;
        st->comp_size = s->data.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = s->crc;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
        Prepare(*s);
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
  std::optional<FontType> fontType;
  if (!options.font.empty()) {
    fontType = SniffFont(options.font);
    if (!fontType) throw EQuorlaError("The font is neither an OpenType nor a TrueType font");
  }
  if (!options.stylesheet.empty() && !IsStylesheetText(options.stylesheet))
    throw EQuorlaError("The stylesheet is not UTF-8 text");
  const ScriptConverter* converter = options.converter;
  auto converted = [&](const std::string& s) { return converter ? converter->convert(s) : s; };

  EpubReport report;
  const BookInfo guessed = options.info.title.empty() || options.info.author.empty()
                               ? GuessBookInfo(sourceFileName, text)
                               : BookInfo{};
  // Guessed metadata is the text's, and converted with it; given metadata stays as given.
  report.info.title = options.info.title.empty() ? converted(guessed.title) : options.info.title;
  report.info.author =
      options.info.author.empty() ? converted(guessed.author) : options.info.author;
  const std::size_t replacedInInfo =
      MakeBookLine(report.info.title) + MakeBookLine(report.info.author);
  if (report.info.title.empty()) report.info.title = "无题";  // a book must have a title
  report.language = converter && options.conversion
                        ? std::string(ConvertedLanguage(*options.conversion))
                        : std::string(BookLanguage(text));
  report.identifier = BookIdentifier(*text.bytes);
  report.documents = plan.size();

  BookLayout layout;
  layout.info = report.info;
  layout.language = report.language;
  layout.identifier = report.identifier;
  layout.time = options.time;
  layout.vertical = options.vertical;
  layout.userStyle = !options.stylesheet.empty();
  if (fontType) layout.font = *fontType == FontType::OpenType ? "fonts/font.otf" : "fonts/font.ttf";
  layout.coverImage = !coverType                      ? "cover.svg"
                      : *coverType == ImageType::Jpeg ? "cover.jpg"
                                                      : "cover.png";
  layout.documents.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i)
    layout.documents.push_back(DocumentName(i, plan.size()));

  Book book;
  book.compressor.reset(libdeflate_alloc_compressor(std::clamp(options.deflateLevel, 1, 12)));
  if (!book.compressor) throw EOutOfMemory();
  book.text = &text;
  book.plan = &plan;
  book.layout = &layout;
  book.converter = converter;
  book.onProgress = &options.onProgress;
  if (options.paragraphs != ParagraphMode::Line) {
    book.wrap = MeasureWrap(text);
    book.joinLines = options.paragraphs == ParagraphMode::Join || book.wrap.wrapped;
  }
  report.joinedLines = book.joinLines;
  book.starts.resize(plan.size());
  book.headingEnds.assign(plan.size(), std::string::npos);
  for (std::size_t i = 0, h = 0; i < plan.size(); ++i) {
    while (h < headings.size() && headings[h].offset < plan[i].offset) ++h;
    // The detector names the form of each heading it finds; a rule's match has none.
    const bool detected =
        h < headings.size() && headings[h].offset == plan[i].offset && !headings[h].form.empty();
    if (detected) book.headingEnds[i] = headings[h].end;
    const std::size_t floor = i == 0 ? text.byteOrderMark : book.starts[i - 1];
    const std::size_t at = std::max(plan[i].offset, floor);
    book.starts[i] = i == 0     ? std::max(plan[0].offset, text.byteOrderMark)
                     : detected ? at
                                : LineStart(text, at, floor);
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

  // The table of contents, in the script of the text.
  std::vector<TocEntry> toc;
  if (converter != nullptr) {
    std::vector<PlannedPiece> shown = plan;
    for (PlannedPiece& p : shown) {
      p.title = converter->convert(p.title);
      p.volume = converter->convert(p.volume);
    }
    toc = TocEntries(shown, layout.documents);
  } else {
    toc = TocEntries(plan, layout.documents);
  }

  const std::string svgCover = coverType ? std::string() : SvgCover(report.info);
  const std::string_view coverData = coverType ? std::string_view(options.coverImage) : svgCover;
  const std::string opf = PackageDocument(layout);
  const std::string nav = NavigationDocument(layout, toc);
  const std::string ncx = NcxDocument(layout, toc);
  const std::string style = Stylesheet(layout);
  const std::string coverPage = CoverPage(layout);
  const std::string titlePage = TitlePage(layout);

  Archive archive(bookFile, options.descriptor, options.time);
  const int level = options.deflateLevel;
  archive.add("mimetype", "application/epub+zip", true, 0);
  archive.add("META-INF/container.xml", kContainer, false, level);
  archive.add("EPUB/content.opf", opf, false, level);
  archive.add("EPUB/nav.xhtml", nav, false, level);
  archive.add("EPUB/toc.ncx", ncx, false, level);
  archive.add("EPUB/style.css", style, false, level);
  if (layout.userStyle) archive.add("EPUB/user.css", options.stylesheet, false, level);
  if (!layout.font.empty()) archive.add("EPUB/" + layout.font, options.font, false, level);
  archive.add("EPUB/" + layout.coverImage, coverData, coverType.has_value(), level);
  archive.add("EPUB/cover.xhtml", coverPage, false, level);
  archive.add("EPUB/title.xhtml", titlePage, false, level);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    auto* state = new PieceSource{&book, i, {}};
    zip_source_t* src = zip_source_function(archive.get(), PieceCallback, state);
    if (src == nullptr) {
      delete state;
      throw EOutOfMemory();
    }
    archive.addSource("EPUB/" + layout.documents[i], src, false, level);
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
