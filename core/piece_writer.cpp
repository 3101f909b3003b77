#include "core/piece_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"

namespace quorla {

namespace {

// The piece's name expanded to a full path only for a message: expanding it asks the system
// for the current folder, once per piece if done up front.
FileStream create(const TargetFolder& folder, const std::string& name, const FileIdentity& source,
                  OtherWriters others) {
  try {
    return FileStream::Create(folder.descriptor(), name, name, source, others);
  } catch (const EPieceIsSource&) {
    throw EPieceIsSource(folder.shownPath(name));
  } catch (const EFCreateError& e) {
    throw EFCreateError(folder.shownPath(name), e.errorCode());
  }
}

}  // namespace

void WritePieces(const std::vector<PlannedPiece>& plan, std::string_view text,
                 const TargetFolder& folder, const FileIdentity& source,
                 const std::function<void(const PlannedPiece&)>& onPieceWritten) {
  RequireDistinctNames(plan);
  // Held until the last piece is closed (or the writing fails): no other split writes here
  // meanwhile, so a piece that did not exist needs no lock of its own.
  const TargetFolder::WriteHold hold = folder.HoldForWriting();
  const OtherWriters others = hold.held() ? OtherWriters::Excluded : OtherWriters::May;
  for (const PlannedPiece& piece : plan) {
    FileStream file = create(folder, piece.fileName, source, others);
    file.writeBuffer(text.data() + piece.offset, piece.length);
    file.close();
    if (onPieceWritten) onPieceWritten(piece);
  }
}

}  // namespace quorla
