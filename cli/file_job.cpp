#include "cli/file_job.h"

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/novel.h"
#include "core/piece_verify.h"
#include "core/piece_writer.h"
#include "core/shown_text.h"

namespace quorla::cli {

namespace {

using Json = nlohmann::ordered_json;

// Titles are UTF-8 already (undecodable bytes became U+FFFD), but a file name is whatever
// bytes the file system holds: replace what is not UTF-8 rather than fail the document.
std::string dumpJson(const Json& document) {
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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

// Everything one file's job needs, and its lines on their way out.
class Job {
 public:
  Job(const RunContext& run, std::size_t index)
      : run_(run),
        inv_(run.invocation),
        index_(index),
        file_(inv_.files[index]),
        folderName_(NovelFolderName(file_)),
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
          ahead.start(openFolder(false), run_.pieceThreads);
        } catch (const std::exception&) {
        }
      }
      Novel novel = LoadNovel(file_, inv_.novel, [&](const Novel& read) { ahead.textRead(read); });
      size_ = novel.text.bytes->size();
      if (inv_.command != Command::Headings) RequireDistinctNames(novel.plan);
      hint(novel);
      switch (inv_.command) {
        case Command::Headings:
          headings(novel);
          break;
        case Command::Plan:
          plan(novel);
          break;
        case Command::Split:
          result.ok = split(novel, result.piecesWritten);
          break;
        case Command::Verify:
          result.ok = ahead.proves(novel.plan) ? verified(novel)
                      : ahead.folder()         ? verify(novel, *ahead.folder())
                                               : verify(novel, openFolder(false));
          break;
      }
      if (inv_.command == Command::Headings || inv_.command == Command::Plan) result.ok = true;
      // The work is done with the headings found; that some may be missing is a failure.
      if (novel.walk.gaveUp) {
        fail(run_.several ? GaveUpMessage(novel)
                          : "quorlatxt-cli: " + file_ + ": " + GaveUpMessage(novel));
        result.ok = false;
      }
    } catch (const std::exception& e) {
      fail(MessageOf(e));
    }
    run_.progress.addBytes(size_ > counted_ ? size_ - counted_ : 0);
    run_.progress.fileDone();
    if (!result.ok && jsonArray() && !documentEmitted_) {
      // Every file of a JSON array gets its element, a failed one with its message.
      Json element;
      element["file"] = file_;
      element["error"] = error_;
      emitJson(element);
    }
    run_.out.finish(index_);
    if (!error_.empty()) report(error_);
    return result;
  }

 private:
  bool jsonArray() const { return inv_.json && run_.several; }

  void line(std::string text) {
    text += '\n';
    run_.out.write(index_, text);
  }

  void header() {
    if (run_.several && !inv_.json) line("==> " + file_ + " <==");
  }

  void emitJson(const Json& document) {
    documentEmitted_ = true;
    std::string text = jsonArray() ? (index_ == 0 ? "[" : ",") : "";
    text += dumpJson(document);
    text += '\n';
    run_.out.write(index_, text);
  }

  // Messages of the core stand alone when the run has one file, as they always have.
  void report(const std::string& message) {
    run_.console.message(run_.several ? "quorlatxt-cli: " + file_ + ": " + message : message);
  }
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  void counted(std::uint64_t bytes) {
    counted_ += bytes;
    run_.progress.addBytes(bytes);
  }

  void hint(const Novel& novel) {
    if (inv_.quiet || !novel.headings.empty()) return;
    const std::optional<RuleHint> other = HintForNoHeadings(novel);
    if (!other) return;
    const std::string rule = novel.rule == HeadingRule::Regex
                                 ? "the --regex pattern"
                                 : "the " + std::string(RuleName(novel.rule)) + " rule";
    std::string text = "no headings with " + rule + "; --rule " +
                       std::string(RuleName(other->rule)) + " finds " +
                       std::to_string(other->headings);
    if (other->sampledBytes > 0) {
      text += " in the first " + std::to_string(other->sampledBytes >> 20) + " MiB";
    }
    run_.console.message("quorlatxt-cli: " + (run_.several ? file_ + ": " : "") + text);
  }

  Json documentHead(const Novel& novel) const {
    Json document;
    document["file"] = file_;
    document["encoding"] = EncodingName(novel.text.encoding);
    document["rule"] = RuleName(novel.rule);
    return document;
  }

  void headings(const Novel& novel) {
    if (inv_.json) {
      Json document = documentHead(novel);
      Json entries = Json::array();
      std::size_t number = 0;
      for (const HeadingMatch& h : novel.headings) {
        entries.push_back({{"number", ++number}, {"title", h.title}, {"offset", h.offset}});
      }
      document["entries"] = std::move(entries);
      return emitJson(document);
    }
    header();
    std::string text;
    std::size_t number = 0;
    for (const HeadingMatch& h : novel.headings) {
      text = std::to_string(++number);
      text += '\t';
      // --raw: the heading as it stands in the source, in the source's encoding.
      text += inv_.raw ? novel.text.bytes->substr(h.offset, h.end - h.offset)
                       : ShownText(h.title, output_);
      line(std::move(text));
    }
  }

  void plan(const Novel& novel) {
    if (inv_.json) {
      Json document = documentHead(novel);
      Json entries = Json::array();
      for (const PlannedPiece& piece : novel.plan) {
        entries.push_back({{"number", piece.number},
                           {"title", piece.title},
                           {"file_name", piece.fileName},
                           {"offset", piece.offset},
                           {"length", piece.length}});
      }
      document["entries"] = std::move(entries);
      return emitJson(document);
    }
    header();
    std::string first = "encoding: " + std::string(EncodingName(novel.text.encoding));
    if (novel.text.byteOrderMark > 0) first += " (byte-order mark)";
    line(first + ", rule: " + std::string(RuleName(novel.rule)));
    for (const PlannedPiece& piece : novel.plan) {
      line(std::to_string(piece.number) + '\t' + std::to_string(piece.offset) + '\t' +
           std::to_string(piece.length) + '\t' + ShownText(piece.fileName, output_));
    }
  }

  // A piece's name as printed: with its novel's folder when the run has several files.
  std::string shownName(const std::string& pieceName) const {
    const std::string name = ShownText(pieceName, output_);
    return run_.several ? folderName_ + "/" + name : name;
  }

  // The folder of this novel's pieces: DIR or the current folder, and with several files
  // the novel's own folder inside it. A split makes DIR and the novel's folder when they
  // are missing; when DIR cannot be made, opening it says why.
  TargetFolder openFolder(bool create) const {
    if (create && inv_.folder) {
      std::error_code ignored;
      std::filesystem::create_directories(*inv_.folder, ignored);
    }
    TargetFolder base = inv_.folder ? TargetFolder::Open(*inv_.folder) : TargetFolder::Current();
    if (!run_.several) return base;
    if (create) return TargetFolder::CreateInside(base, folderName_);
    return TargetFolder::Open(inv_.folder ? *inv_.folder + "/" + folderName_ : folderName_);
  }

  bool split(const Novel& novel, std::size_t& written) {
    const TargetFolder folder = openFolder(true);
    WritePieces(novel.plan, *novel.text.bytes, folder, novel.file.identity(),
                [&](const PlannedPiece& piece) {
                  ++written;
                  counted(piece.length);
                  // The names are a report; a failing standard output must not stop the
                  // pieces, so this never raises (OrderedOutput keeps the failure).
                  line(shownName(piece.fileName));
                });
    return !inv_.verifyAfterSplit || verify(novel, folder, false);
  }

  bool verified(const Novel& novel) {
    line("ok\t" + file_ + '\t' + std::to_string(novel.plan.size()) + " pieces, " +
         std::to_string(size_) + " bytes");
    return true;
  }

  bool verify(const Novel& novel, const TargetFolder& folder, bool countBytes = true) {
    const std::vector<PieceFinding> findings = VerifyPieces(
        novel.plan, *novel.text.bytes, folder, novel.file.identity(),
        [&](const PlannedPiece& piece) {
          if (countBytes) run_.progress.addBytes(piece.length);
        },
        run_.pieceThreads);
    if (countBytes) counted_ += size_;
    std::size_t counts[5] = {};
    for (const PieceFinding& f : findings) {
      ++counts[static_cast<int>(f.problem)];
      std::string text = std::string(ProblemName(f.problem)) + '\t' + shownName(f.fileName);
      switch (f.problem) {
        case PieceProblem::Different:
          text += "\tbyte " + std::to_string(f.offset);
          break;
        case PieceProblem::Truncated:
          text += '\t' + std::to_string(f.offset) + " of " + std::to_string(f.length) + " bytes";
          break;
        case PieceProblem::Unreadable:
          text += '\t' + f.reason;
          break;
        case PieceProblem::Missing:
        case PieceProblem::Unexpected:
          break;
      }
      line(std::move(text));
    }
    if (findings.empty()) return verified(novel);
    std::string detail;
    for (PieceProblem p : {PieceProblem::Missing, PieceProblem::Different, PieceProblem::Truncated,
                           PieceProblem::Unexpected, PieceProblem::Unreadable}) {
      const std::size_t n = counts[static_cast<int>(p)];
      if (n == 0) continue;
      detail +=
          (detail.empty() ? "" : ", ") + std::to_string(n) + " " + std::string(ProblemName(p));
    }
    // Always named: the message says which source the pieces fail to give back.
    const std::string message = "the pieces in \"" + folder.shownPath(".") +
                                "\" do not give the file back (" + detail + ")";
    if (run_.several) {
      fail(message);
    } else {
      fail("quorlatxt-cli: " + file_ + ": " + message);
    }
    return false;
  }

  const RunContext& run_;
  const Invocation& inv_;
  const std::size_t index_;
  const std::string& file_;
  const std::string folderName_;
  const OutputKind output_;  // where standard output goes: titles are escaped to suit it
  std::uint64_t size_ = 0;
  std::uint64_t counted_ = 0;
  std::string error_;
  bool documentEmitted_ = false;
};

}  // namespace

std::string NovelFolderName(const std::string& fileName) {
  std::string stem = std::filesystem::path(fileName).stem().string();
  if (stem == "." || stem == "..") stem.clear();
  return stem;
}

FileResult RunFile(const RunContext& run, std::size_t index) {
  // Once standard output has failed, only a split still has work worth doing: its pieces.
  if (run.out.failed() && run.invocation.command != Command::Split) {
    run.out.finish(index);
    return {true, 0};
  }
  return Job(run, index).run();
}

}  // namespace quorla::cli
