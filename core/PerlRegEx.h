// TPerlRegEx: a byte-oriented regular-expression matcher over PCRE2 (8-bit library).
//
// One matcher walks one text: set Text, set RegEx, call FindNext until it returns false and
// read MatchString / MatchStart after each hit. Positions are 1-based byte positions; the
// text is searched where it lies (the matcher shares the caller's string). No UTF mode: a
// double-byte GBK character is two bytes to the pattern, and "." matches every byte but the
// line ends 0A, 0B, 0C, 0D and 85 (newline convention ANY).
//
// Failures: Compile (and so the first FindNext) raises EPerlRegExError when RegEx is empty or
// PCRE2 rejects it. A search that PCRE2 cannot complete within the matcher's resource limits
// is not a failure: FindNext returns false, exactly as when nothing more matches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace quorla {

// The members of a TPerlRegExOptions set; each maps onto one PCRE2 compile option.
enum class TPerlRegExOption : std::uint32_t {
  preCaseLess = 1u << 0,       // PCRE2_CASELESS
  preMultiLine = 1u << 1,      // PCRE2_MULTILINE
  preSingleLine = 1u << 2,     // PCRE2_DOTALL
  preExtended = 1u << 3,       // PCRE2_EXTENDED
  preAnchored = 1u << 4,       // PCRE2_ANCHORED
  preUnGreedy = 1u << 5,       // PCRE2_UNGREEDY
  preNoAutoCapture = 1u << 6,  // PCRE2_NO_AUTO_CAPTURE
  // Not used by the window. The command line's loose and user rules match decoded text:
  // PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, so positions stay byte offsets and a
  // byte sequence that is not UTF-8 simply never matches instead of failing the search.
  preUtf8 = 1u << 7,
};

// A set of TPerlRegExOption values.
class TPerlRegExOptions {
 public:
  constexpr TPerlRegExOptions() = default;
  constexpr TPerlRegExOptions(std::initializer_list<TPerlRegExOption> members) {
    for (auto m : members) bits_ |= static_cast<std::uint32_t>(m);
  }
  constexpr bool contains(TPerlRegExOption m) const {
    return (bits_ & static_cast<std::uint32_t>(m)) != 0;
  }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const TPerlRegExOptions&) const = default;
  // The PCRE2 compile option bits of the members.
  std::uint32_t pcre2Flags() const;

 private:
  std::uint32_t bits_ = 0;
};

class TPerlRegEx {
 public:
  using TNotifyEvent = std::function<void(TPerlRegEx& sender)>;

  TPerlRegEx();
  ~TPerlRegEx();
  TPerlRegEx(const TPerlRegEx&) = delete;
  TPerlRegEx& operator=(const TPerlRegEx&) = delete;

  // The text to search, shared with the caller. Resets the search position to 1 and the
  // match count to 0; a compiled pattern stays valid. A text of 2^31 bytes or more raises
  // EOutOfMemory: its positions would not fit MatchStart.
  void setText(std::shared_ptr<const std::string> text);
  // Convenience for small texts: the matcher keeps its own copy.
  void setText(std::string text);
  const std::string& Text() const { return *text_; }

  // The pattern. Setting the same bytes again keeps the compiled code; a different pattern
  // drops it (the next FindNext compiles) and leaves the text and search position alone.
  void setRegEx(const std::string& pattern);
  const std::string& RegEx() const { return regEx_; }

  // A change of the option set drops the compiled code.
  void setOptions(TPerlRegExOptions options);
  TPerlRegExOptions Options() const { return options_; }

  // Raised after each match with the matcher as sender.
  TNotifyEvent OnMatch;

  // Compiles RegEx. FindNext calls it when nothing is compiled. Raises EPerlRegExError.
  void Compile();
  // Searches from the search position; true when a further match was found.
  bool FindNext();
  // Narrows the next searches to one stretch of the text: they begin at the 1-based
  // `position` and see the text as if it ended before the 0-based `end` (at most the text's
  // length). Setting the text widens it to the whole text again. The heading walk searches
  // only the lines that can hold a heading this way; a pattern that never looks past a line
  // end finds there exactly what a search of the whole text finds on those lines.
  void setSearchRange(std::int64_t position, std::size_t end);

  // A copy of the bytes of the last match; empty when there is none.
  std::string MatchString() const;
  // The 1-based position of the first byte of the last match (valid after FindNext == true).
  std::int32_t MatchStart() const;
  // Result of the last search: > 0 after a match, 0 after Text or RegEx was set, < 0 after
  // a search that found nothing.
  int MatchCount() const { return matchCount_; }
  // True when the last search ended not for want of a match but because the matcher gave up:
  // a subject beyond its memory bounds, or a pattern past its step limit. What follows the
  // search position was not searched.
  bool GaveUp() const { return matchCount_ < -1; }
  // True while a compiled pattern is held.
  bool Compiled() const { return code_ != nullptr; }
  // The 1-based position at which the next search begins. After a match that ends a text of
  // 2^31 - 1 bytes it is 2^31, hence 64 bits.
  std::int64_t SearchPosition() const { return searchPosition_; }

  // Bounds the work of each search to `steps` backtracking steps (PCRE2's match limit); a
  // search that needs more gives up like one beyond the memory bounds. Unbounded unless set:
  // the heading patterns cannot backtrack without end, but a user's pattern can.
  void setStepLimit(std::uint32_t steps);

  // Test hook: run every search in the interpreter only, never in the JIT. Lets the tests
  // prove that both engines find exactly the same matches.
  void setJitEnabled(bool enabled);

 private:
  // Releases each kind of PCRE2 block with its own free function.
  struct Pcre2Free {
    void operator()(const std::uint8_t* tables) const;
    void operator()(pcre2_real_code_8* code) const;
    void operator()(pcre2_real_match_data_8* matchData) const;
    void operator()(pcre2_real_match_context_8* matchContext) const;
    void operator()(pcre2_real_jit_stack_8* jitStack) const;
  };
  template <typename Block>
  using Pcre2Ptr = std::unique_ptr<Block, Pcre2Free>;

  void dropCompiled();
  // Reserves the JIT stack if none is held yet, smaller where the address space is short;
  // false when not even the smallest size can be had.
  bool reserveJitStack();
  int runMatch(std::size_t startOffset);

  // Declared in the order they may depend on each other, so they are released in reverse:
  // the compiled code refers to the tables, the match context to the JIT stack.
  Pcre2Ptr<const std::uint8_t> tables_;
  Pcre2Ptr<pcre2_real_jit_stack_8> jitStack_;
  Pcre2Ptr<pcre2_real_match_context_8> matchContext_;
  Pcre2Ptr<pcre2_real_match_data_8> matchData_;
  Pcre2Ptr<pcre2_real_code_8> code_;
  std::string regEx_;
  TPerlRegExOptions options_;
  std::shared_ptr<const std::string> text_;
  std::size_t searchEnd_ = 0;  // the searches see text_ up to here
  bool jitEnabled_ = true;
  bool jitCompiled_ = false;
  std::int64_t searchPosition_ = 1;
  int matchCount_ = 0;
  std::int64_t matchStart_ = 0;  // 1-based
  std::int64_t matchEnd_ = 0;    // 1-based, first byte after the match: up to 2^31
};

}  // namespace quorla
