/*
 * Copies text into one output field, escaping what would break the line. The pipe path looks at
 * single bytes, while the terminal path handles ASCII by byte and decodes the rest as UTF-8; both
 * share lineEndEscape.
 */
#include "core/shown_text.h"

#include "core/text_encoding.h"

namespace quorla {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// The escape of a line end, or nothing.
const char* lineEndEscape(char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

void appendForTerminal(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      if (const char* escape = lineEndEscape(c)) {
        out += escape;
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\a') {
        out += "\\a";
      } else if (c == '\b') {
        out += "\\b";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (byte < 0x20 || byte == 0x7F) {
        appendHexByte(out, byte);
      } else {
        out += c;
      }
      ++pos;
      continue;
    }
    const DecodedChar decoded = DecodeChar(TextEncoding::Utf8, text.substr(pos));
    // An invalid result has length 1, so pos still advances and decoding resumes at the next byte:
    // a cut E4 B8 becomes \xe4\xb8.
    if (!decoded.valid) {
      appendHexByte(out, byte);  // not UTF-8
    } else if (decoded.codePoint >= 0x80 && decoded.codePoint <= 0x9F) {
      out += "\\u00";
      out += kHex[decoded.codePoint >> 4];
      out += kHex[decoded.codePoint & 0xF];
    } else {
      out.append(text.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
}

}  // namespace

std::string ShownText(std::string_view utf8, OutputKind output) {
  std::string out;
  out.reserve(utf8.size());
  if (output == OutputKind::Terminal) {
    appendForTerminal(out, utf8);
    return out;
  }
  // Single bytes suffice here: in UTF-8 the bytes of a multi-byte character are 0x80 or above, so
  // none matches a line end.
  for (char c : utf8) {
    if (const char* escape = lineEndEscape(c)) {
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quorla
