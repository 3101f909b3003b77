#include "cli/file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "cli/piece_folder.h"
#include "cli/report.h"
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

// The work of one FILE, from loading to its last line.
class Job {
 public:
  Job(const RunContext& run, std::size_t index)
      : run_(run),
        inv_(run.invocation),
        index_(index),
        file_(inv_.files[index]),
        pieces_(PieceFolderFor(file_, inv_.folder, inv_.into)),
        output_(::isatty(STDOUT_FILENO) == 1 ? OutputKind::Terminal : OutputKind::Pipe) {}

  FileResult run() {
    FileResult result;
    try {
      // verify lists the folder while the source is read. That changes nothing about which
      // file the source's name reaches (no folder is ever made current), the folder is only
      // read, and trouble with it is reported by the full check, after the source's own.
      ReadAhead ahead;
      if (inv_.command == Command::Verify) {
        try {
          ahead.start(OpenPieceFolder(piecesOf(), false), run_.pieceThreads);
        } catch (const std::exception&) {
        }
      }
      // Only a split writes pieces of its source; the other commands share it with readers.
      NovelOptions options = inv_.novel;
      options.sharing = inv_.command == Command::Split ? Sharing::Denied : Sharing::Readers;
      auto onRead = [&](const Novel& read) { ahead.textRead(read); };
      Novel novel = file_ == kStandardInput
                        ? LoadNovel(OpenStandardInput(options.sharing), options, onRead)
                        : LoadNovel(file_, options, onRead);
      size_ = novel.text.bytes->size();
      encodingNotes(novel);
      note(novel);
      if (!inv_.quiet && inv_.command != Command::Plan && inv_.command != Command::Verify)
        if (const auto missed = MissedChaptersNote(novel.plan, size_))
          run_.console.message(Message(file_, *missed));
      if (inv_.command != Command::Headings) RequireDistinctNames(novel.plan);
      switch (inv_.command) {
        case Command::Headings:
          emit(inv_.json ? JsonElement(HeadingsJson(file_, novel), index_ == 0)
                         : HeadingLines(novel, inv_.raw, output_));
          result.ok = true;
          break;
        case Command::Plan:
          emit(inv_.json ? JsonElement(PlanJson(file_, novel), index_ == 0)
                         : PlanLines(novel, output_));
          result.ok = true;
          break;
        case Command::Split:
          result.ok = split(novel, result.piecesWritten);
          break;
        case Command::Verify:
          result.ok = ahead.proves(novel.plan) ? verified(novel)
                      : ahead.folder()         ? verify(novel, *ahead.folder())
                                               : verify(novel, OpenPieceFolder(piecesOf(), false));
          break;
        case Command::Epub:
          epub(novel);
          result.ok = true;
          break;
      }
      // The work is done with the headings found; that some may be missing is a failure.
      if (novel.walk.gaveUp) {
        fail(file_, GaveUpMessage(novel));
        result.ok = false;
      }
    } catch (const Interrupted&) {
      result.interrupted = true;
    } catch (const Failure& f) {
      fail(f.subject, f.reason);
    } catch (const std::exception& e) {
      fail(file_, ReasonOf(e));
    }
    run_.progress.addBytes(size_ > counted_ ? size_ - counted_ : 0);
    run_.progress.fileDone();
    // Every file gets its element of the JSON array, a failed one with its reason.
    if (failure_ && inv_.json && !reported_) {
      const std::string reason = failure_->subject == file_
                                     ? failure_->reason
                                     : failure_->subject + ": " + failure_->reason;
      run_.out.write(index_, JsonElement(ErrorJson(file_, reason), index_ == 0));
    }
    run_.out.finish(index_);
    if (failure_) run_.console.message(Message(failure_->subject, failure_->reason));
    return result;
  }

 private:
  void line(std::string text) {
    text += '\n';
    run_.out.write(index_, text);
  }

  // The command's report of this file, after its header when the run has several files.
  void emit(const std::string& text) {
    if (run_.several && !inv_.json) line("==> " + file_ + " <==");
    if (!text.empty()) run_.out.write(index_, text);
    reported_ = true;
  }

  void fail(std::string subject, std::string reason) {
    if (!failure_) failure_ = Failure(std::move(subject), std::move(reason));
  }

  void counted(std::uint64_t bytes) {
    counted_ += bytes;
    run_.progress.addBytes(bytes);
  }

  // A byte-order mark that the text after it contradicts: the text was read as detection
  // found it instead, and the user is told.
  void encodingNotes(const Novel& novel) {
    if (!novel.markOverruled || inv_.quiet) return;
    const std::string mark(EncodingName(*novel.markOverruled));
    run_.console.message(Message(file_, "warning: the file starts with a " + mark +
                                            " byte-order mark, but the text after it is not " +
                                            mark + "; read as " +
                                            std::string(EncodingName(novel.text.encoding))));
  }

  const PieceFolder& piecesOf() const {
    // The run refuses a FILE whose pieces have no folder before any job starts.
    if (!pieces_) throw Failure(file_, "gives no name for a folder of its pieces");
    return *pieces_;
  }

  // A file where nothing was found says why as far as it can be told: nothing in it, no
  // text, not the encoding it was read in, or another rule that would find headings.
  void note(const Novel& novel) {
    if (inv_.quiet || !novel.headings.empty()) return;
    const std::string_view body =
        std::string_view(*novel.text.bytes).substr(novel.text.byteOrderMark);
    NoHeadings found;
    found.look =
        novel.text.bytes->empty() ? TextLook::Empty : LookAtText(body, novel.text.encoding);
    found.encoding = novel.text.encoding;
    found.named = inv_.novel.encoding;
    found.rule = novel.rule;
    if (found.named && found.look != TextLook::Empty && found.look != TextLook::Binary)
      found.detected = DetectEncoding(*novel.text.bytes);
    if (found.look == TextLook::Undecodable)
      found.likely = LikelyEncoding(*novel.text.bytes, novel.text.encoding);
    if (found.look == TextLook::Text) found.hint = HintForNoHeadings(novel);
    found.setAside = novel.setAside;
    if (const std::optional<std::string> text = NoHeadingsNote(found))
      run_.console.message(Message(file_, *text));
  }

  bool split(const Novel& novel, std::size_t& written) {
    const PieceFolder& where = piecesOf();
    const TargetFolder folder = OpenPieceFolder(where, true);
    if (run_.interrupted) throw Interrupted{};
    std::size_t next = 0;  // the piece in hand
    try {
      WritePieces(novel.plan, *novel.text.bytes, folder, novel.file.identity(),
                  [&](const PlannedPiece& piece) {
                    ++written;
                    ++next;
                    counted(piece.length);
                    // The names are a report; a failing standard output must not stop the
                    // pieces, so this never raises (OrderedOutput keeps the failure).
                    if (!inv_.quiet) line(ShownText(PathIn(where.shown, piece.fileName), output_));
                    if (run_.interrupted) throw Interrupted{};
                  });
    } catch (const EPieceIsSource&) {
      throw Failure(PathIn(where.shown, novel.plan[next].fileName),
                    "cannot create: it is the source file itself, which a piece must not "
                    "overwrite");
    } catch (const EFCreateError& e) {
      throw Failure(PathIn(where.shown, novel.plan[next].fileName),
                    "cannot create: " + PieceCreateReason(e.errorCode()));
    } catch (const EWriteError& e) {
      // A piece cut short would pass for a piece with the wrong bytes: it goes.
      ::unlinkat(folder.descriptor(), novel.plan[next].fileName.c_str(), 0);
      throw Failure(PathIn(where.shown, novel.plan[next].fileName),
                    "cannot write: " + (e.errorCode() != 0 ? SysErrorMessage(e.errorCode())
                                                           : std::string(e.what())));
    }
    return !inv_.verifyAfterSplit || verify(novel, folder, false);
  }

  void epub(const Novel& novel) {
    // The run refuses a FILE whose book has no name before any job starts.
    const std::optional<std::string> named = BookFileFor(file_, inv_.folder, inv_.into);
    if (!named) throw Failure(file_, "gives no name for its book; use -o FILE");
    const std::string& book = *named;
    if (inv_.folder) {
      std::error_code error;
      std::filesystem::create_directories(*inv_.folder, error);
      if (error)
        throw Failure(*inv_.folder, "cannot create folder: " + SysErrorMessage(error.value()));
    }
    EpubOptions options;
    options.info = {inv_.title, inv_.author};
    if (inv_.cover) options.coverImage = readCover(*inv_.cover);
    options.vertical = inv_.vertical;
    options.time = bookTime();
    std::size_t done = 0;
    options.onProgress = [&](std::size_t bytes) {
      counted(bytes - done);
      done = bytes;
    };
    EpubReport report;
    try {
      report = WriteEpub(book, novel.text, novel.plan, novel.headings,
                         // Standard input has no name to guess from; the book's own has.
                         file_ == kStandardInput ? book : file_, novel.file.identity(), options);
    } catch (const EPieceIsSource&) {
      throw Failure(book, "cannot create: it is the source file itself");
    } catch (const EFCreateError& e) {
      throw Failure(book, "cannot create: " + SysErrorMessage(e.errorCode()));
    } catch (const EWriteError& e) {
      throw Failure(book, "cannot write: " + (e.errorCode() != 0 ? SysErrorMessage(e.errorCode())
                                                                 : std::string(e.what())));
    } catch (const EOutOfMemory&) {
      throw;
    } catch (const EQuorlaError& e) {
      throw Failure(*inv_.cover, e.what());
    }
    if (!inv_.quiet) {
      if (const std::optional<std::string> note = ReplacedNote(report, novel.text.encoding))
        run_.console.message(Message(file_, *note));
    }
    if (inv_.json) {
      run_.out.write(index_, JsonElement(EpubJson(file_, novel, book, report), index_ == 0));
    } else if (!inv_.quiet) {
      line(book);
    }
  }

  // The cover picture's bytes, read plainly (not held): several novels may share it.
  static std::string readCover(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw Failure(name, "cannot open: " + SysErrorMessage(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure(name, "cannot read: " + SysErrorMessage(errno));
    return bytes;
  }

  // The time inside the book: SOURCE_DATE_EPOCH when set (the convention of reproducible
  // builds), else the novel's modification time, so the same file always gives the same book.
  std::int64_t bookTime() const {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
      char* end = nullptr;
      errno = 0;
      const long long value = std::strtoll(epoch, &end, 10);
      if (*epoch != '\0' && *end == '\0' && errno == 0 && value >= 0) return value;
    }
    struct stat info {};
    if (file_ != kStandardInput && ::stat(file_.c_str(), &info) == 0) return info.st_mtime;
    return 0;
  }

  bool verified(const Novel& novel) {
    if (!inv_.quiet) run_.out.write(index_, VerifiedLine(file_, novel.plan.size(), size_));
    return true;
  }

  bool verify(const Novel& novel, const TargetFolder& folder, bool countBytes = true) {
    std::vector<PieceFinding> findings;
    try {
      findings = VerifyPieces(
          novel.plan, *novel.text.bytes, folder, novel.file.identity(),
          [&](const PlannedPiece& piece) {
            if (countBytes) run_.progress.addBytes(piece.length);
          },
          run_.pieceThreads);
    } catch (const EStreamError& e) {
      throw Failure(piecesOf().shown, "cannot open folder: " + ReasonOf(e));
    }
    if (countBytes) counted_ += size_;
    if (findings.empty()) return verified(novel);
    run_.out.write(index_, FindingLines(findings, piecesOf().shown));
    fail(file_, VerifyFailure(findings, piecesOf().shown));
    return false;
  }

  const RunContext& run_;
  const Invocation& inv_;
  const std::size_t index_;
  const std::string& file_;
  const std::optional<PieceFolder> pieces_;
  const OutputKind output_;  // where standard output goes: titles are escaped to suit it
  std::uint64_t size_ = 0;
  std::uint64_t counted_ = 0;
  std::optional<Failure> failure_;
  bool reported_ = false;  // the command's report went out (a JSON element among them)
};

}  // namespace

FileResult RunFile(const RunContext& run, std::size_t index) {
  // Once standard output has failed, only a split still has work worth doing: its pieces.
  // Once the user has interrupted, nothing more is begun.
  if (run.interrupted || (run.out.failed() && run.invocation.command != Command::Split)) {
    run.out.finish(index);
    return {true, run.interrupted.load(), 0};
  }
  return Job(run, index).run();
}

}  // namespace quorla::cli
