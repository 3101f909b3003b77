#include "core/code_page.h"

#include <iconv.h>

#include <cerrno>

#include "core/errors.h"

namespace quorla {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One iconv descriptor per thread, opened on first use: a split converts thousands of piece
// names, and opening a descriptor costs more than converting a name.
class Converter {
 public:
  Converter() : cd_(iconv_open("UTF-8", "CP936")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw EQuorlaError("The C library cannot convert from GBK (CP936) to UTF-8");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

char32_t GbkUserDefinedChar(unsigned char lead, unsigned char trail) {
  if (trail >= 0xA1 && trail <= 0xFE) {
    if (lead >= 0xAA && lead <= 0xAF) return 0xE000 + (lead - 0xAA) * 94u + (trail - 0xA1);
    if (lead >= 0xF8 && lead <= 0xFE) return 0xE234 + (lead - 0xF8) * 94u + (trail - 0xA1);
  }
  if (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0 && trail != 0x7F) {
    return 0xE4C6 + (lead - 0xA1) * 96u + (trail - 0x40) - (trail > 0x7F ? 1u : 0u);
  }
  return 0;
}

std::string GbkToUtf8(std::string_view gbk) {
  thread_local Converter converter;
  // CP936 is stateless, but a conversion cut short must not leave anything behind.
  iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  std::string out;
  // A GBK character of one or two bytes becomes at most three UTF-8 bytes (U+FFFD for a
  // single bad byte is three too), so this never runs short.
  out.resize(gbk.size() * 3 + 4);
  char* in = const_cast<char*>(gbk.data());
  std::size_t inLeft = gbk.size();
  char* dst = out.data();
  std::size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(converter.get(), &in, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;  // E2BIG cannot happen (see above)
    if (const char32_t c = inLeft >= 2 ? GbkUserDefinedChar(static_cast<unsigned char>(in[0]),
                                                            static_cast<unsigned char>(in[1]))
                                       : 0) {
      // A user-defined character: three UTF-8 bytes for two, as for any other.
      *dst++ = static_cast<char>(0xE0 | c >> 12);
      *dst++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      *dst++ = static_cast<char>(0x80 | (c & 0x3F));
      outLeft -= 3;
      in += 2;
      inLeft -= 2;
      continue;
    }
    // No valid character starts at this byte (EILSEQ), or the text ends inside one (EINVAL).
    for (char c : std::string_view(kReplacement)) *dst++ = c;
    outLeft -= 3;
    ++in;
    --inLeft;
  }
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace quorla
