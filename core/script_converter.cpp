#include "core/script_converter.h"

#include <opencc.h>

#include <memory>

#include "core/errors.h"
#include "core/text_encoding.h"

namespace quorla {

namespace {

opencc_t Handle(void* h) { return static_cast<opencc_t>(h); }

// OpenCC converts a NUL-free run at a time; this many bytes of it at most, cut at a line end,
// so that a large novel is never held twice over in OpenCC's own buffers.
constexpr std::size_t kChunk = std::size_t{1} << 20;

}  // namespace

ScriptConverter::ScriptConverter(ScriptConversion conversion) {
  const std::string config = std::string(ConversionName(conversion)) + ".json";
  handle_ = opencc_open(config.c_str());
  if (handle_ == reinterpret_cast<void*>(-1)) {
    handle_ = nullptr;
    throw EQuorlaError("OpenCC cannot load its conversion " +
                       std::string(ConversionName(conversion)) + ": " +
                       std::string(opencc_error()));
  }
}

ScriptConverter::~ScriptConverter() {
  if (handle_ != nullptr) opencc_close(Handle(handle_));
}

std::string ScriptConverter::convert(std::string_view utf8) const {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8);
  while (!utf8.empty()) {
    std::size_t n = utf8.find('\0');
    if (n == 0) {
      out += '\0';
      utf8.remove_prefix(1);
      continue;
    }
    if (n == std::string_view::npos) n = utf8.size();
    if (n > kChunk) {
      const std::size_t lineEnd = utf8.rfind('\n', kChunk);
      n = lineEnd != std::string_view::npos && lineEnd > 0 ? lineEnd + 1 : kChunk;
      // Never in the middle of a character: back to the start of one.
      while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    }
    std::unique_ptr<char, void (*)(char*)> converted(
        opencc_convert_utf8(Handle(handle_), utf8.data(), n), opencc_convert_utf8_free);
    if (!converted)
      throw EQuorlaError("OpenCC cannot convert the text: " + std::string(opencc_error()));
    out += converted.get();
    utf8.remove_prefix(n);
  }
  return out;
}

std::string ConvertedText(const SourceText& text, const ScriptConverter& converter) {
  const std::string_view body = std::string_view(*text.bytes).substr(text.byteOrderMark);
  if (text.encoding == TextEncoding::Utf8) return converter.convert(body);
  return converter.convert(DecodeToUtf8(text.encoding, body));
}

}  // namespace quorla
