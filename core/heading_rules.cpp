#include "core/heading_rules.h"

namespace quorla {

const std::string HeadingPattern = "\xB5\xDA(.){1,50}\xD5\xC2( )+(.)*";

// The pattern, part by part. It is matched in UTF mode with Unicode properties and the
// newline convention ANY, so "." and [^\v] stop at every line end (0A 0B 0C 0D, U+0085,
// U+2028, U+2029), "$" holds before any of them or at the end of the text, and CR LF is one
// line end.
const std::string LooseHeadingPattern =
    // Heading lines end at CR, LF or CR LF, the line ends novels are written with. Naming
    // them makes the search jump from line end to line end, some twenty times faster than
    // testing every character for the rarer ends (VT, FF, U+0085, U+2028, U+2029), which
    // here stay ordinary characters that no title may hold.
    "(*ANYCRLF)"
    // The line's indentation: ASCII spaces, tabs, full-width spaces. Possessive, so a line
    // that turns out not to be a heading is given up at once instead of retried from every
    // shorter indentation; \K starts the match (the title) after it.
    "^[ \\t\\x{3000}]*+\\K"
    "(?:"
    // 第, a number and a unit. Numbers are Chinese numerals (with 〇 and the ○ that many
    // texts print for zero, 零 and 两, 十百千万, the financial forms, and the traditional
    // 兩 萬 貳 參 陸 of texts decoded from Big5), ASCII digits (with the single spaces that
    // mixed Chinese/Latin typesetting puts around them: 第 12 章) or full-width digits. The
    // runs are possessive: no numeral is a unit, so giving some back never helps. The
    // traditional 節 joins the units for the same reason as 兩 萬. A volume and a chapter
    // may stand together without a space (第一卷第三章).
    "(?:第(?: ?[0-9]{1,5}+ ?|[０-９]{1,5}+"
    "|[〇○零一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟萬兩貳參陸]{1,10}+)"
    "[章回节卷集部篇節]){1,2}"
    // The unnumbered parts, in simplified and traditional writing. 番外 is often numbered
    // itself (番外一, 番外3) or written 番外篇.
    "|序章|楔子|引子|尾声|尾聲|后记|後記"
    "|番外(?:篇|[0-9]{1,5}+|[０-９]{1,5}+|[〇○零一二三四五六七八九十百千万两]{1,10}+)?"
    ")"
    // Then either the line ends (below) or a separator opens the title. Requiring one is what
    // keeps words out that merely begin with a heading: 第二回合, 第三集团, 第一部分,
    // 第五章节, 第一章的时候, 序章里说, and a sentence run on from 第三章 without a break.
    // Separators: ASCII and full-width spaces, tabs, 、 ： : ·, and an opening parenthesis
    // (第十回（上）), which stays part of the title.
    //
    // The title is the rest of the line up to its last non-space character, and bounded: at
    // most 40 characters after the unit, separator included. The longest in our real texts
    // is a classical couplet of two eight-character lines ("第二十一回  贤袭人娇嗔箴宝玉
    // 　俏平儿软语救贾琏", 19 characters after 回); 40 is about twice that, room for a volume
    // name or a note in brackets. Paragraphs are longer: half the non-blank lines of 红楼梦 run
    // past 200 characters, so a line that begins like a heading but goes on past the bound is
    // prose. Short lines of prose are kept out by the separator and by the full stop: a
    // title holds no 。, because a full stop ends a sentence and titles are not sentences.
    "(?:(?=[ \\t\\x{3000}、：:·（(])[^。\\v]{0,39}[^。\\s])?"
    // Only spaces may follow before the line end; \h also takes in the no-break space that
    // text saved from web pages leaves behind.
    "(?=\\h*$)";

}  // namespace quorla
