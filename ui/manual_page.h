// The manual page's address: the one target that "使用说明" hands to the desktop's opener.
//
// A build that names a manual host (cmake -DQUORLA_MANUAL_HOST=...) points to the page on that
// web site, "http://<host>/pages/008.aspx". A build without one (the default) points to the
// manual shipped with the program, as a file:// address: the installed copy, found relative to
// the running program (<prefix>/bin/quorlatxt beside <prefix>/share/doc/quorlatxt/manual.html),
// else the build tree's copy, so that a program run from its build folder opens it too.
//
// Nothing here fails or reports: where neither copy exists the address still names the
// installed place, and the browser says what it finds there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorla {

// The file:// address of an absolute path. Every byte but letters, digits, "-._~" and the
// folder separator "/" is percent-encoded, so spaces and non-ASCII names survive the opener.
std::string FileAddress(const std::filesystem::path& absolutePath);

// The manual page's address for a manual host (empty: none), the running program's folder,
// where the manual is installed relative to that folder, and the build tree's copy.
std::string ManualPageAddressFor(std::string_view host, const std::filesystem::path& programFolder,
                                 const std::filesystem::path& installedFromProgram,
                                 const std::filesystem::path& buildCopy);

// Where this build installs the manual, relative to the installed program's folder
// ("../share/doc/quorlatxt/manual.html"), and where it keeps the build tree's copy.
extern const std::filesystem::path InstalledManualFromProgram;
extern const std::filesystem::path BuildTreeManual;

// The manual page of this build for the running program; fixed for the program's whole run.
extern const std::string ManualPageAddress;

}  // namespace quorla
