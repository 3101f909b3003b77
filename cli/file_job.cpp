#include "cli/file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "cli/book_inputs.h"
#include "cli/book_module.h"
#include "cli/piece_folder.h"
#include "cli/report.h"
#include "cli/translate.h"
#include "core/epub_writer.h"
#include "core/errors.h"
#include "core/novel.h"
#include "core/piece_verify.h"
#include "core/piece_writer.h"
#include "core/shown_text.h"
#include "core/text_look.h"

namespace quorla::cli {

namespace {

// verify's head start: the folder's pieces are listed while the source is read, and read
// (TilePieces) while the source is walked and planned. When they turn out to be exactly the
// plan's pieces, the folder is proven intact; otherwise the full check runs and says what
// is wrong.
class ReadAhead {
 public:
  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    // A source that could not be read hands over nothing; the reader must not wait for it.
    if (!handedOver_) text_.set_value({});
    if (thread_.joinable()) thread_.join();
  }

  void start(TargetFolder folder, unsigned threads) {
    folder_.emplace(std::move(folder));
    thread_ = std::jthread([this, threads, text = text_.get_future()]() mutable {
      try {
        const std::vector<ListedPiece> listed = ListPieces(*folder_);
        const Source source = text.get();
        if (source.bytes) tiling_ = TilePieces(*folder_, listed, *source.bytes, source.id, threads);
      } catch (const std::exception&) {
        // No proof, then: the full check meets the same trouble and reports it.
      }
    });
  }
  void textRead(const Novel& read) {
    if (!folder_ || handedOver_) return;
    handedOver_ = true;
    text_.set_value({read.text.bytes, read.file.identity()});
  }
  // The folder, if it was opened.
  const TargetFolder* folder() const { return folder_ ? &*folder_ : nullptr; }
  // True when the folder held exactly the pieces of `plan`, each with its bytes.
  bool proves(const std::vector<PlannedPiece>& plan) {
    if (thread_.joinable()) thread_.join();
    return tiling_ && TilingIsPlan(*tiling_, plan);
  }

 private:
  struct Source {
    std::shared_ptr<const std::string> bytes;
    FileIdentity id;
  };
  std::optional<TargetFolder> folder_;
  std::promise<Source> text_;
  bool handedOver_ = false;
  std::optional<std::vector<TiledPiece>> tiling_;
  std::jthread thread_;
};

// A split stopped by the user after the piece in hand.
struct Interrupted {};

// What every command's work on one FILE shares: where its lines go, how its failure is kept,
// the notes about what was read, and the progress counted.
class Job {
 public:
  Job(const RunContext& context, std::size_t at)
      : run(context),
        inv(context.invocation),
        index(at),
        file(inv.files[at]),
        output(::isatty(STDOUT_FILENO) == 1 ? OutputKind::Terminal : OutputKind::Pipe),
        // Only split and verify have pieces in a folder.
        pieces_(inv.command == Command::Split || inv.command == Command::Verify
                    ? PieceFolderFor(file, inv.folder, inv.into)
                    : std::nullopt) {}

  FileResult work();

  const RunContext& run;
  const Invocation& inv;
  const std::size_t index;
  const std::string& file;
  const OutputKind output;  // where standard output goes: names and titles are escaped to suit it

  void line(std::string text) {
    text += '\n';
    run.out.write(index, text);
  }

  // The command's report of this file, after its header when the run has several files.
  void emit(const std::string& text) {
    if (run.several && !inv.json) line("==> " + ShownText(file, output) + " <==");
    if (!text.empty()) run.out.write(index, text);
    reported_ = true;
  }

  // This file's JSON element, when the run gives JSON.
  void emitJson(const Json& element) {
    run.out.write(index, JsonElement(element, index == 0));
    reported_ = true;
  }

  void fail(std::string subject, std::string reason) {
    if (!failure_) failure_ = Failure(std::move(subject), std::move(reason));
  }

  void counted(std::uint64_t bytes) {
    counted_ += bytes;
    run.progress.addBytes(bytes);
  }
  // Every byte of the source counted at once (verify counts the pieces' bytes as it reads).
  void countedWhole() { counted_ += size_; }

  const PieceFolder& piecesOf() const {
    // The run refuses a FILE whose pieces have no folder before any job starts.
    if (!pieces_) throw Failure(file, Tr("gives no name for a folder of its pieces"));
    return *pieces_;
  }

 private:
  Novel load(ReadAhead& ahead);
  void encodingNotes(const Novel& novel);
  void note(const Novel& novel);

  const std::optional<PieceFolder> pieces_;
  std::uint64_t size_ = 0;
  std::uint64_t counted_ = 0;
  std::optional<Failure> failure_;
  bool reported_ = false;  // the command's report went out (a JSON element among them)
};

bool Headings(Job& job, const Novel& novel) {
  job.inv.json ? job.emitJson(HeadingsJson(job.file, novel))
               : job.emit(HeadingLines(novel, job.inv.raw, job.output));
  return true;
}

bool Plan(Job& job, const Novel& novel) {
  job.inv.json ? job.emitJson(PlanJson(job.file, novel)) : job.emit(PlanLines(novel, job.output));
  return true;
}

bool Verified(Job& job, const Novel& novel) {
  if (!job.inv.quiet) {
    job.run.out.write(
        job.index, VerifiedLine(job.file, novel.plan.size(), novel.text.bytes->size(), job.output));
  }
  return true;
}

// Checks the pieces in `folder`; `countBytes`: the pieces' bytes are this job's progress (not
// so after a split, which counted them as it wrote them).
bool VerifyIn(Job& job, const Novel& novel, const TargetFolder& folder, bool countBytes) {
  std::vector<PieceFinding> findings;
  try {
    findings = VerifyPieces(
        novel.plan, *novel.text.bytes, folder, novel.file.identity(),
        [&](const PlannedPiece& piece) {
          if (countBytes) job.run.progress.addBytes(piece.length);
        },
        job.run.pieceThreads);
  } catch (const EStreamError& e) {
    throw Failure(job.piecesOf().shown, Format(Tr("cannot open folder: %s"), ReasonOf(e).c_str()));
  }
  if (countBytes) job.countedWhole();
  if (findings.empty()) return Verified(job, novel);
  job.run.out.write(job.index, FindingLines(findings, job.piecesOf().shown, job.output));
  job.fail(job.file, VerifyFailure(findings, job.piecesOf().shown));
  return false;
}

bool Verify(Job& job, const Novel& novel, ReadAhead& ahead) {
  if (ahead.proves(novel.plan)) return Verified(job, novel);
  if (ahead.folder() != nullptr) return VerifyIn(job, novel, *ahead.folder(), true);
  return VerifyIn(job, novel, OpenPieceFolder(job.piecesOf(), false), true);
}

bool Split(Job& job, const Novel& novel, std::size_t& written) {
  const PieceFolder& where = job.piecesOf();
  const TargetFolder folder = OpenPieceFolder(where, true);
  if (job.run.interrupted) throw Interrupted{};
  std::size_t next = 0;  // the piece in hand
  try {
    WritePieces(novel.plan, *novel.text.bytes, folder, novel.file.identity(),
                [&](const PlannedPiece& piece) {
                  ++written;
                  ++next;
                  job.counted(piece.length);
                  // The names are a report; a failing standard output must not stop the
                  // pieces, so this never raises (OrderedOutput keeps the failure).
                  if (!job.inv.quiet)
                    job.line(ShownText(PathIn(where.shown, piece.fileName), job.output));
                  if (job.run.interrupted) throw Interrupted{};
                });
  } catch (const EQuorlaError& e) {
    const std::string& name = novel.plan[next].fileName;
    // A piece cut short would pass for a piece with the wrong bytes: it goes.
    if (dynamic_cast<const EWriteError*>(&e) != nullptr)
      ::unlinkat(folder.descriptor(), name.c_str(), 0);
    if (const std::optional<std::string> reason = WriteFailureReason(e))
      throw Failure(PathIn(where.shown, name), *reason);
    throw;
  }
  return !job.inv.verifyAfterSplit || VerifyIn(job, novel, folder, false);
}

// The time inside the book: SOURCE_DATE_EPOCH when set (the convention of reproducible
// builds), else the novel's modification time, so the same file always gives the same book.
std::int64_t BookTime(const std::string& file) {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(epoch, &end, 10);
    if (*epoch != '\0' && *end == '\0' && errno == 0 && value >= 0) return value;
  }
  struct stat info {};
  if (file != kStandardInput && ::stat(file.c_str(), &info) == 0) return info.st_mtime;
  return 0;
}

// The folder of -C DIR, made when missing (books and converted texts go straight into it).
void MakeFolder(const std::optional<std::string>& folder) {
  if (!folder) return;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error)
    throw Failure(*folder,
                  Format(Tr("cannot create folder: %s"), SystemReason(error.value()).c_str()));
}

bool Epub(Job& job, const Novel& novel) {
  const Invocation& inv = job.inv;
  // The run refuses a FILE whose book has no name before any job starts.
  const std::optional<std::string> named = BookFileFor(job.file, inv.folder, inv.into);
  if (!named) throw Failure(job.file, Tr("gives no name for its book; use -o FILE"));
  const std::string& book = *named;
  const bool toOutput = book == kStandardOutput;  // -o -: the run checked where that goes
  MakeFolder(inv.folder);
  EpubOptions options;
  options.info = {inv.title, inv.author};
  options.coverImage = inv.coverImage;  // read and checked once, before any job
  options.vertical = inv.vertical;
  options.paragraphs = inv.paragraphs;
  if (inv.stylesheet) options.stylesheet = ReadStylesheet(*inv.stylesheet);
  if (inv.font) options.font = ReadFont(*inv.font);
  // Made by the book module's own copy of the converter, which writes the book with it.
  ConverterPointer converter(nullptr, nullptr);
  if (inv.conversion) {
    converter = LoadBookConverter()(*inv.conversion);
    options.converter = converter.get();
    options.conversion = inv.conversion;
  }
  options.time = BookTime(job.file);
  if (toOutput) options.descriptor = STDOUT_FILENO;
  std::size_t done = 0;
  options.onProgress = [&](std::size_t bytes) {
    job.counted(bytes - done);
    done = bytes;
  };
  // Standard input has no name to guess the title from; the book's own has, unless it
  // goes to standard output too.
  const std::string guessFrom = job.file != kStandardInput ? job.file
                                : toOutput                 ? std::string()
                                                           : book;
  const std::string shownBook = toOutput ? std::string(Tr("standard output")) : book;
  // Before the writing: a module that cannot be loaded is no fault of the book.
  const WriteEpubFunction writeEpub = LoadEpubWriter();
  EpubReport report;
  try {
    report = writeEpub(book, novel.text, novel.plan, novel.headings, guessFrom,
                       novel.file.identity(), options);
  } catch (const std::exception& e) {
    if (const std::optional<std::string> reason = WriteFailureReason(e))
      throw Failure(shownBook, *reason);
    throw;  // not about the book's file (no memory): the job words it as the FILE's failure
  }
  if (!inv.quiet) {
    if (const std::optional<std::string> note = ReplacedNote(report, novel.text.encoding))
      job.run.console.message(Message(job.file, *note));
  }
  if (inv.json) {
    job.emitJson(EpubJson(job.file, novel, book, report));
  } else if (!inv.quiet && !toOutput) {
    job.line(ShownText(book, job.output));
  }
  return true;
}

// epub of what does not look like text (binary data, or text in another encoding than it
// is read in) would be a book of U+FFFD: refused, unless --force.
void RefuseNonText(const Job& job, const Novel& novel) {
  const std::string_view body =
      std::string_view(*novel.text.bytes).substr(novel.text.byteOrderMark);
  const TextLook look = LookAtText(body, novel.text.encoding);
  if (look == TextLook::Binary)
    throw Failure(job.file,
                  Tr("does not look like text (binary data); no book made (--force makes one)"));
  if (look == TextLook::Undecodable) {
    const std::string encoding(EncodingName(novel.text.encoding));
    const std::optional<TextEncoding> likely =
        LikelyEncoding(*novel.text.bytes, novel.text.encoding);
    if (likely)
      throw Failure(job.file,
                    Format(Tr("much of the text is not valid %s; no book made (try --encoding %s, "
                              "or --force)"),
                           encoding.c_str(), std::string(EncodingName(*likely)).c_str()));
    throw Failure(job.file, Format(Tr("much of the text is not valid %s; no book made (--force "
                                      "makes one)"),
                                   encoding.c_str()));
  }
}

// `text` as the file `name`, replacing it; never over the novel itself, and nothing left
// behind when writing fails.
void WriteConverted(const std::string& name, const std::string& text, const FileIdentity& source) {
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0 && info.st_dev == source.device &&
      info.st_ino == source.inode)
    throw Failure(name, Tr("cannot create: it is the source file itself, which must not be "
                           "overwritten"));
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) throw Failure(name, Format(Tr("cannot create: %s"), SystemReason(errno).c_str()));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(name.c_str());
      throw Failure(name, Format(Tr("cannot write: %s"), SystemReason(error).c_str()));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(name.c_str());
    throw Failure(name, Format(Tr("cannot write: %s"), SystemReason(error).c_str()));
  }
}

// convert: the text in the other script, UTF-8, written beside the novel (or as told).
bool Convert(Job& job, const Novel& novel) {
  const Invocation& inv = job.inv;
  const std::string ending = "." + std::string(ConversionName(*inv.conversion)) + ".txt";
  const std::optional<std::string> named = BookFileFor(job.file, inv.folder, inv.into, ending);
  if (!named) throw Failure(job.file, Tr("gives no name for its converted text; use -o FILE"));
  const std::string& target = *named;
  MakeFolder(inv.folder);
  const TextConversion conversion = LoadTextConversion();
  const ConverterPointer converter = conversion.makeConverter(*inv.conversion);
  WriteConverted(target, conversion.convertedText(novel.text, *converter), novel.file.identity());
  job.countedWhole();
  if (!inv.quiet) job.line(ShownText(target, job.output));
  return true;
}

Novel Job::load(ReadAhead& ahead) {
  // verify lists the folder while the source is read. That changes nothing about which
  // file the source's name reaches (no folder is ever made current), the folder is only
  // read, and trouble with it is reported by the full check, after the source's own.
  if (inv.command == Command::Verify) {
    try {
      ahead.start(OpenPieceFolder(piecesOf(), false), run.pieceThreads);
    } catch (const std::exception&) {
    }
  }
  // Only a split writes pieces of its source; the other commands share it with readers.
  NovelOptions options = inv.novel;
  options.sharing = inv.command == Command::Split ? Sharing::Denied : Sharing::Readers;
  // A listing of headings looks at its plan only for the note on missed chapters, which
  // reads no file name.
  if (inv.command == Command::Headings) options.plan = NovelOptions::Plan::Unnamed;
  auto onRead = [&](const Novel& read) { ahead.textRead(read); };
  Novel novel = file == kStandardInput
                    ? LoadNovel(OpenStandardInput(options.sharing), options, onRead)
                    : LoadNovel(file, options, onRead);
  size_ = novel.text.bytes->size();
  encodingNotes(novel);
  if (inv.command == Command::Epub && !inv.force) RefuseNonText(*this, novel);
  note(novel);
  if (!inv.quiet && inv.command != Command::Plan && inv.command != Command::Verify &&
      inv.command != Command::Convert)
    if (const auto missed = MissedChaptersNote(novel.plan, size_))
      run.console.message(Message(file, *missed));
  return novel;
}

FileResult Job::work() {
  FileResult result;
  try {
    ReadAhead ahead;
    const Novel novel = load(ahead);
    if (inv.command != Command::Headings && inv.command != Command::Convert) {
      if (const std::optional<NameClash> clash = FindNameClash(novel.plan))
        throw Failure(file, NameClashReason(*clash));
    }
    switch (inv.command) {
      case Command::Headings:
        result.ok = Headings(*this, novel);
        break;
      case Command::Plan:
        result.ok = Plan(*this, novel);
        break;
      case Command::Split:
        result.ok = Split(*this, novel, result.piecesWritten);
        break;
      case Command::Verify:
        result.ok = Verify(*this, novel, ahead);
        break;
      case Command::Epub:
        result.ok = Epub(*this, novel);
        break;
      case Command::Convert:
        result.ok = Convert(*this, novel);
        break;
    }
    // The work is done with the headings found; that some may be missing is a failure.
    if (novel.walk.gaveUp) {
      fail(file, GaveUpReason(novel));
      result.ok = false;
    }
  } catch (const Interrupted&) {
    result.interrupted = true;
  } catch (const Failure& f) {
    fail(f.subject, f.reason);
  } catch (const std::exception& e) {
    fail(file, ReasonOf(e));
  }
  run.progress.addBytes(size_ > counted_ ? size_ - counted_ : 0);
  run.progress.fileDone();
  // Every file gets its element of the JSON array, a failed one with its reason.
  if (failure_ && inv.json && !reported_) {
    const std::string reason =
        failure_->subject == file ? failure_->reason : failure_->subject + ": " + failure_->reason;
    run.out.write(index, JsonElement(ErrorJson(file, reason), index == 0));
  }
  run.out.finish(index);
  if (failure_) run.console.message(Message(failure_->subject, failure_->reason));
  return result;
}

// A byte-order mark that the text after it contradicts: the text was read as detection
// found it instead, and the user is told.
void Job::encodingNotes(const Novel& novel) {
  if (!novel.markOverruled || inv.quiet) return;
  const std::string mark(EncodingName(*novel.markOverruled));
  const std::string read(EncodingName(novel.text.encoding));
  run.console.message(
      Message(file, Format(Tr("warning: the file starts with a %s byte-order mark, but the text "
                              "after it is not %s; read as %s"),
                           mark.c_str(), mark.c_str(), read.c_str())));
}

// A file where nothing was found says why as far as it can be told: nothing in it, no
// text, not the encoding it was read in, or another rule that would find headings.
void Job::note(const Novel& novel) {
  if (inv.quiet || !novel.headings.empty() || inv.command == Command::Convert) return;
  const std::string_view body =
      std::string_view(*novel.text.bytes).substr(novel.text.byteOrderMark);
  NoHeadings found;
  found.look = novel.text.bytes->empty() ? TextLook::Empty : LookAtText(body, novel.text.encoding);
  found.encoding = novel.text.encoding;
  found.named = inv.novel.encoding;
  found.rule = novel.rule;
  if (found.named && found.look != TextLook::Empty && found.look != TextLook::Binary)
    found.detected = DetectEncoding(*novel.text.bytes);
  if (found.look == TextLook::Undecodable)
    found.likely = LikelyEncoding(*novel.text.bytes, novel.text.encoding);
  if (found.look == TextLook::Text) found.hint = HintForNoHeadings(novel);
  found.setAside = novel.setAside;
  if (inv.command == Command::Split) found.outcome = Tr("the whole text is one piece");
  if (inv.command == Command::Epub) found.outcome = Tr("the whole text is one chapter of the book");
  if (const std::optional<std::string> text = NoHeadingsNote(found))
    run.console.message(Message(file, *text));
}

}  // namespace

FileResult RunFile(const RunContext& run, std::size_t index) {
  // Once standard output has failed, only a split still has work worth doing: its pieces.
  // Once the user has interrupted, nothing more is begun.
  if (run.interrupted || (run.out.failed() && run.invocation.command != Command::Split)) {
    run.out.finish(index);
    return {true, run.interrupted.load(), 0};
  }
  return Job(run, index).work();
}

}  // namespace quorla::cli
