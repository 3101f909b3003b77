// Titles and file names as one field of a line of text output.
//
// The command line prints one heading or piece per line, so a title must never end its line
// early, and a terminal must never take a title's bytes for commands (an escape sequence in a
// title could rewrite the screen). ShownText writes
//   - wherever the output goes: the line ends LF, VT, FF and CR as \n, \v, \f and \r;
//   - on a terminal, besides: TAB, BEL and BS as \t, \a and \b, the other C0 controls and DEL
//     as \xHH, the C1 controls as \u0080 to \u009F, each byte that is not UTF-8 as \xHH, and
//     a backslash as \\, so that what the screen shows reads back unambiguously (as `ls`
//     shows names).
// Everything else passes unchanged; a title without such characters comes out as it is.
// Never fails (apart from std::bad_alloc).
#pragma once

#include <string>
#include <string_view>

namespace quorla {

enum class OutputKind { Pipe, Terminal };  // a pipe or a file, or a terminal

std::string ShownText(std::string_view utf8, OutputKind output);

}  // namespace quorla
