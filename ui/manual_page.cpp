/*
 * Picks one address string during static initialization: a web page when the build names a host,
 * otherwise a local file with its path percent-encoded. The disk is checked just then, so a manual
 * that appears later does not alter the choice.
 */
#include "ui/manual_page.h"

#include <system_error>

#ifndef QUORLA_MANUAL_HOST
#define QUORLA_MANUAL_HOST ""
#endif
#ifndef QUORLA_MANUAL_FROM_PROGRAM
#define QUORLA_MANUAL_FROM_PROGRAM "../share/doc/quorlatxt/manual.html"
#endif
#ifndef QUORLA_MANUAL_BUILD_COPY
#define QUORLA_MANUAL_BUILD_COPY ""
#endif

namespace quorla {

namespace fs = std::filesystem;

namespace {

// The error_code overload turns a failed lookup into false instead of an exception, which could
// not be caught during static initialization.
bool IsRegularFile(const fs::path& path) {
  std::error_code ignored;
  return !path.empty() && fs::is_regular_file(path, ignored);
}

// The running program's folder, symbolic links resolved; empty where the system does not say.
fs::path RunningProgramFolder() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : program.parent_path();
}

}  // namespace

std::string FileAddress(const fs::path& absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string address = "file://";
  for (const char c : absolutePath.lexically_normal().string()) {
    // Unsigned, so that bytes from 0x80 up give table indexes 0 to 15 below; 0xE4 becomes "%E4".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      address += c;
    } else {
      address += '%';
      address += kHex[byte >> 4];
      address += kHex[byte & 0x0F];
    }
  }
  return address;
}

std::string ManualPageAddressFor(std::string_view host, const fs::path& programFolder,
                                 const fs::path& installedFromProgram, const fs::path& buildCopy) {
  if (!host.empty()) return "http://" + std::string(host) + "/pages/008.aspx";
  // From "/usr/bin" the default gives "/usr/share/doc/quorlatxt/manual.html"; an unknown program
  // folder leaves this empty.
  const fs::path installed = programFolder.empty()
                                 ? fs::path()
                                 : (programFolder / installedFromProgram).lexically_normal();
  if (!IsRegularFile(installed) && IsRegularFile(buildCopy)) return FileAddress(buildCopy);
  return FileAddress(installed.empty() ? buildCopy : installed);
}

// Both paths must stay defined above ManualPageAddress, since one source file's globals are
// initialized from top to bottom.
const fs::path InstalledManualFromProgram = QUORLA_MANUAL_FROM_PROGRAM;
const fs::path BuildTreeManual = QUORLA_MANUAL_BUILD_COPY;

const std::string ManualPageAddress = ManualPageAddressFor(
    QUORLA_MANUAL_HOST, RunningProgramFolder(), InstalledManualFromProgram, BuildTreeManual);

}  // namespace quorla
