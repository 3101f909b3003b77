#include "core/PerlRegEx.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <climits>

#include "core/errors.h"

namespace quorla {

namespace {

// Room for the whole match and 149 groups: more than any heading pattern or a user's holds.
constexpr uint32_t kMatchPairs = 150;

// Resource bounds of one search. A heading line is matched with "(.)*", a repeated capturing
// group, so the engine keeps one backtracking frame per byte of the line: about 24 bytes of
// JIT stack per byte of line, and about 350 bytes of interpreter heap.
//
// - JIT stack: at most 256 MiB, reserved up front but touched only as deep as a search goes.
//   That covers heading lines of about 10 MiB; a longer one stops the search with
//   PCRE2_ERROR_JIT_STACKLIMIT instead of exhausting memory. Where the address space cannot
//   take 256 MiB (a `ulimit -v`), half as much is tried, and so on down to 32 MiB; below
//   that the JIT is not used at all and the interpreter does the work, so a tight limit
//   slows the walk down but never stops it.
// - Interpreter heap: at most 256 MiB. The interpreter serves only where the JIT is not
//   available; it then matches heading lines of about 740 KiB at most. A JIT search that runs
//   out of stack is not retried in the interpreter: even the smallest JIT stack we accept
//   holds lines of about 1.3 MiB, beyond the interpreter's bound, so the retry could only
//   fail, and slowly.
// - Match and depth limits: unbounded unless setStepLimit bounds the steps. The heading
//   pattern cannot backtrack catastrophically (at most 50 bytes between the two literals), so
//   the two memory bounds above are what ends an overlong search, and a normal file never
//   comes near them however large it is. A user's pattern gets a step limit.
//
// Peak memory of a search is therefore the text plus at most 256 MiB, whatever the input.
constexpr size_t kJitStackStart = 64 * 1024;
constexpr size_t kJitStackMax = 256u * 1024 * 1024;
constexpr size_t kJitStackMin = 32u * 1024 * 1024;
constexpr uint32_t kHeapLimitKiB = 256u * 1024;

const auto kNoText = std::make_shared<const std::string>();

}  // namespace

std::uint32_t TPerlRegExOptions::pcre2Flags() const {
  std::uint32_t flags = 0;
  if (contains(TPerlRegExOption::preCaseLess)) flags |= PCRE2_CASELESS;
  if (contains(TPerlRegExOption::preMultiLine)) flags |= PCRE2_MULTILINE;
  if (contains(TPerlRegExOption::preSingleLine)) flags |= PCRE2_DOTALL;
  if (contains(TPerlRegExOption::preExtended)) flags |= PCRE2_EXTENDED;
  if (contains(TPerlRegExOption::preAnchored)) flags |= PCRE2_ANCHORED;
  if (contains(TPerlRegExOption::preUnGreedy)) flags |= PCRE2_UNGREEDY;
  if (contains(TPerlRegExOption::preNoAutoCapture)) flags |= PCRE2_NO_AUTO_CAPTURE;
  if (contains(TPerlRegExOption::preUtf8)) flags |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  return flags;
}

void TPerlRegEx::Pcre2Free::operator()(const std::uint8_t* tables) const {
  pcre2_maketables_free(nullptr, tables);
}
void TPerlRegEx::Pcre2Free::operator()(pcre2_code* code) const { pcre2_code_free(code); }
void TPerlRegEx::Pcre2Free::operator()(pcre2_match_data* matchData) const {
  pcre2_match_data_free(matchData);
}
void TPerlRegEx::Pcre2Free::operator()(pcre2_match_context* matchContext) const {
  pcre2_match_context_free(matchContext);
}
void TPerlRegEx::Pcre2Free::operator()(pcre2_jit_stack* jitStack) const {
  pcre2_jit_stack_free(jitStack);
}

TPerlRegEx::TPerlRegEx()
    : tables_(pcre2_maketables(nullptr)),
      matchContext_(pcre2_match_context_create(nullptr)),
      matchData_(pcre2_match_data_create(kMatchPairs, nullptr)),
      text_(kNoText) {
  if (tables_ == nullptr || matchData_ == nullptr || matchContext_ == nullptr) throw EOutOfMemory();
  pcre2_set_heap_limit(matchContext_.get(), kHeapLimitKiB);
  pcre2_set_match_limit(matchContext_.get(), UINT32_MAX);
  pcre2_set_depth_limit(matchContext_.get(), UINT32_MAX);
}

TPerlRegEx::~TPerlRegEx() = default;

void TPerlRegEx::setText(std::shared_ptr<const std::string> text) {
  if (text == nullptr) text = kNoText;
  // MatchStart is 32-bit signed: a text of 2^31 bytes or more cannot be walked. One of
  // 2^31 - 1 bytes can: its last byte is at position 2^31 - 1.
  if (text->size() > static_cast<std::size_t>(INT32_MAX)) throw EOutOfMemory();
  text_ = std::move(text);
  searchEnd_ = text_->size();
  searchPosition_ = 1;
  matchCount_ = 0;
}

void TPerlRegEx::setSearchRange(std::int64_t position, std::size_t end) {
  searchEnd_ = end < text_->size() ? end : text_->size();
  searchPosition_ = position;
}

void TPerlRegEx::setText(std::string text) {
  setText(std::make_shared<const std::string>(std::move(text)));
}

void TPerlRegEx::setRegEx(const std::string& pattern) {
  if (pattern == regEx_) return;
  regEx_ = pattern;
  dropCompiled();
  matchCount_ = 0;
}

void TPerlRegEx::setOptions(TPerlRegExOptions options) {
  if (options == options_) return;
  options_ = options;
  dropCompiled();
}

void TPerlRegEx::setJitEnabled(bool enabled) { jitEnabled_ = enabled; }

void TPerlRegEx::setStepLimit(std::uint32_t steps) {
  pcre2_set_match_limit(matchContext_.get(), steps);
}

void TPerlRegEx::dropCompiled() {
  code_.reset();
  jitCompiled_ = false;
}

void TPerlRegEx::Compile() {
  if (regEx_.empty()) throw EPerlRegExError("Please specify a regular expression in RegEx first");
  dropCompiled();
  matchCount_ = 0;

  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  if (context == nullptr) throw EOutOfMemory();
  pcre2_set_character_tables(context.get(), tables_.get());
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // The pattern goes in as a NUL-terminated string: a pattern ends at its first NUL byte.
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regEx_.c_str()), PCRE2_ZERO_TERMINATED,
                            options_.pcre2Flags(), &errorCode, &errorOffset, context.get()));
  if (code_ == nullptr) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(errorCode, text, sizeof text);
    throw EPerlRegExError("Error in regex at offset " + std::to_string(errorOffset) + ": " +
                          reinterpret_cast<const char*>(text));
  }

  // The JIT gives the same matches as the interpreter, several times faster; where it is
  // unavailable, has no stack, or is switched off for a test, the interpreter does the work.
  if (jitEnabled_ && reserveJitStack() && pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) == 0)
    jitCompiled_ = true;
}

bool TPerlRegEx::reserveJitStack() {
  for (size_t size = kJitStackMax; jitStack_ == nullptr && size >= kJitStackMin; size /= 2)
    jitStack_.reset(pcre2_jit_stack_create(kJitStackStart, size, nullptr));
  if (jitStack_ == nullptr) return false;
  pcre2_jit_stack_assign(matchContext_.get(), nullptr, jitStack_.get());
  return true;
}

int TPerlRegEx::runMatch(std::size_t startOffset) {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text_->data());
  const uint32_t options = PCRE2_NOTEMPTY | (jitCompiled_ ? 0u : PCRE2_NO_JIT);
  return pcre2_match(code_.get(), subject, searchEnd_, startOffset, options, matchData_.get(),
                     matchContext_.get());
}

bool TPerlRegEx::FindNext() {
  if (code_ == nullptr) Compile();
  const std::size_t start = static_cast<std::size_t>(searchPosition_) - 1;
  if (start > searchEnd_) {
    matchCount_ = -1;
    return false;
  }
  // Any negative result (no match, or a limit reached) is simply "no further match": the
  // walk ends there and the matches found before remain valid.
  matchCount_ = runMatch(start);
  if (matchCount_ <= 0) return false;

  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(matchData_.get());
  matchStart_ = static_cast<std::int64_t>(offsets[0]) + 1;
  matchEnd_ = static_cast<std::int64_t>(offsets[1]) + 1;
  searchPosition_ = matchEnd_;
  if (matchStart_ == matchEnd_) ++searchPosition_;
  if (OnMatch) OnMatch(*this);
  return true;
}

std::string TPerlRegEx::MatchString() const {
  if (matchCount_ <= 0) return {};
  return text_->substr(static_cast<std::size_t>(matchStart_) - 1,
                       static_cast<std::size_t>(matchEnd_ - matchStart_));
}

// A match is never empty (PCRE2_NOTEMPTY), so it starts at the text's last byte at the
// latest: position 2^31 - 1 at most, which fits.
std::int32_t TPerlRegEx::MatchStart() const { return static_cast<std::int32_t>(matchStart_); }

}  // namespace quorla
