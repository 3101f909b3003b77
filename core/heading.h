// The words every part of the heading search shares: a source text, and a heading found in it.
//
// A source is its bytes, kept in their own encoding, with the encoding and the byte-order
// mark they start with. A heading is a 0-based byte range of that source with its title in
// UTF-8, so that pieces are exact slices of the file whatever its encoding; the rules
// (heading_walk.h) and the heading detector (heading_detector.h) both report headings this
// way. Plain data: nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/text_encoding.h"

namespace quorla {

// A whole source file: its bytes, their encoding and the byte-order mark they start with.
struct SourceText {
  std::shared_ptr<const std::string> bytes;
  TextEncoding encoding = TextEncoding::Gbk;
  std::size_t byteOrderMark = 0;
};

// Where a heading stands in a book's structure. Volumes (第一卷, 上部) hold chapters; sections
// are the unnumbered parts around them (序章, 楔子, 尾声, 番外). The rule-based walks know
// only chapters.
enum class HeadingLevel : unsigned char { Volume, Chapter, Section };

// "volume", "chapter", "section".
constexpr std::string_view LevelName(HeadingLevel level) {
  switch (level) {
    case HeadingLevel::Volume:
      return "volume";
    case HeadingLevel::Section:
      return "section";
    case HeadingLevel::Chapter:
      break;
  }
  return "chapter";
}

struct HeadingMatch {
  std::size_t offset = 0;  // source byte where the heading, and the piece it opens, begins
  std::size_t end = 0;     // source byte just past the heading text
  std::string title;       // the heading text in UTF-8; bytes that do not decode are U+FFFD
  HeadingLevel level = HeadingLevel::Chapter;
  std::optional<std::int64_t> number;  // the number the heading reads as, where it has one
  std::string form;  // the form it was recognised in (a detector's name for it); empty otherwise
  // The detector's numbered run the heading belongs to (from 1, in the order the runs start);
  // none for a heading without a number, and for the rules' walks.
  std::optional<std::size_t> run;
};

}  // namespace quorla
