// The built-in heading rules: the patterns that say what a chapter heading is.
//
// HeadingPattern, the standard rule, is "第(.){1,50}章( )+(.)*" as its 21 GBK bytes, for a
// TPerlRegEx with no options on GBK bytes: "第", 1 to 50 bytes, "章", one or more ASCII
// spaces and the rest of that line (line ends 0A 0B 0C 0D 85). It finds headings wherever
// they stand on a line; the window lists and splits by it.
//
// The loose rule: chapter headings as novels write them, for decoded (UTF-8) text.
// LooseHeadingPattern is a PCRE2 pattern for TPerlRegEx with the options {preUtf8,
// preMultiLine}. Each match is one heading, at most one per line, and the match is the
// heading's title: it starts at the first character after the line's indentation (ASCII
// spaces, tabs, U+3000) and ends at the last character of the line that is not a space, so
// neither the indentation, the trailing spaces nor the line end belong to it. A heading is
// "第", a number, one of 章回节卷集部篇 and then the line end or a separator and a short title;
// or one of 序章 楔子 引子 尾声 后记 番外, alone or with such a title. Lines of running text
// that merely begin like a heading (第二回合, 第五章节, 第一章的时候, 序章里说…) or that are
// too long for a title do not match; loose_rule.cpp says what each part accepts and why.
// Heading lines end at CR, LF or CR LF; the rarer line ends (VT, FF, U+0085, U+2028,
// U+2029) are characters a title cannot hold, so a line holding one is no heading.
//
// Failures: none of its own. The pattern compiles (the tests hold it to that); a text that
// is not valid UTF-8 is searched all the same, and its invalid bytes simply never match.
// Being namespace-scope strings, the patterns must not be read from another unit's static
// initialisers.
#pragma once

#include <string>
#include <string_view>

namespace quorla {

extern const std::string HeadingPattern;
// What every match of HeadingPattern holds on its line: "章" and an ASCII space, as GBK
// bytes (D5 C2 20). A GBK trail byte is never 0x20, so in text re-encoded from characters
// these bytes can only be the character 章 and a space: the UTF-8 form below. A walk need
// search only the lines that hold it.
inline constexpr std::string_view kHeadingPatternLiteral = "\xD5\xC2 ";
inline constexpr std::string_view kHeadingPatternLiteralUtf8 = "\xE7\xAB\xA0 ";
extern const std::string LooseHeadingPattern;

}  // namespace quorla
