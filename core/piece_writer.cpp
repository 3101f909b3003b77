#include "core/piece_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"

namespace quorla {

void WritePieces(const std::vector<PlannedPiece>& plan, std::string_view text,
                 const TargetFolder& folder, const FileIdentity& source,
                 const std::function<void(const PlannedPiece&)>& onPieceWritten) {
  RequireDistinctNames(plan);
  for (const PlannedPiece& piece : plan) {
    FileStream file = FileStream::Create(folder.descriptor(), piece.fileName,
                                         folder.shownPath(piece.fileName), source);
    file.writeBuffer(text.data() + piece.offset, piece.length);
    file.close();
    if (onPieceWritten) onPieceWritten(piece);
  }
}

}  // namespace quorla
