// What a book says about itself: its title and author guessed from the novel's file name
// and first lines, its language guessed from the script of its text, and an identifier made
// from its bytes. Pure functions over a source text; none of them fails.
#pragma once

#include <string>
#include <string_view>

#include "core/heading_walk.h"

namespace quorla {

// What a book is called and who wrote it, UTF-8. An empty author is left out of the book.
struct BookInfo {
  std::string title;
  std::string author;
};

// The title and author a novel's file name and first lines suggest.
//
// The file name (its last path segment) loses its extension and any encoding tag before it
// (明朝那些事儿.gbk.txt, 书.utf-8.bom.txt). Then, first found wins for the title:
//  1. the name's "《书名》…" (with "作者：某某" after it naming the author);
//  2. a "书名：…" line among the first lines of the text;
//  3. a first line of the text that reads "《书名》作者" ("《红楼梦》曹雪芹",
//  "《红楼梦》作者：曹雪芹");
//  4. the name as "书名 作者" (its last space-separated word the author, unless the text names
//     another), or the whole name.
// The author, when the name gives none, comes from a "作者：" (or "作者:") line among the first
// lines, or from the 《书名》 first line. Bracketed tags are trimmed from an author
// ("天蚕土豆【1-8部+番外】" is 天蚕土豆). Every encoding is decoded before it is read.
BookInfo GuessBookInfo(std::string_view fileName, const SourceText& text);

// `stem` (a file name without its extension) without the encoding tags at its end:
// "明朝那些事儿.gbk" is 明朝那些事儿, "书.utf-8.bom" and "书_utf8" are 书. Bytes, not decoded.
std::string_view WithoutEncodingTags(std::string_view stem);

// "zh-TW" for Big5 text, and for text where characters written only in Traditional Chinese
// outnumber those written only in Simplified Chinese (counted over the start of the text);
// "zh-CN" otherwise.
std::string_view BookLanguage(const SourceText& text);

// "urn:uuid:…" from the 128-bit XXH3 hash of `bytes`, shaped as a UUID of version 8: the same
// text always gives the same book, and any change of its bytes another.
std::string BookIdentifier(std::string_view bytes);

}  // namespace quorla
