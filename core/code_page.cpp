/*
 * Turns a user-defined byte pair into its code point by row arithmetic alone, without a table.
 */
#include "core/code_page.h"

namespace quorla {

char32_t GbkUserDefinedChar(unsigned char lead, unsigned char trail) {
  if (trail >= 0xA1 && trail <= 0xFE) {
    if (lead >= 0xAA && lead <= 0xAF) return 0xE000 + (lead - 0xAA) * 94u + (trail - 0xA1);
    // Continues after the six rows above: 0xE000 + 6 * 94 = 0xE234.
    if (lead >= 0xF8 && lead <= 0xFE) return 0xE234 + (lead - 0xF8) * 94u + (trail - 0xA1);
  }
  if (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0 && trail != 0x7F) {
    // Trails above the skipped 0x7F move down one, leaving no gap: A17E gives U+E504, A180 U+E505.
    return 0xE4C6 + (lead - 0xA1) * 96u + (trail - 0x40) - (trail > 0x7F ? 1u : 0u);
  }
  return 0;
}

}  // namespace quorla
