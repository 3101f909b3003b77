// The manual page's address: where "使用说明" points in a build with a manual host and in one
// without. This file is built twice: once against the window library as configured, and once
// with ui/manual_page.cpp compiled for a named host (QUORLA_TEST_MANUAL_HOST tells which).
#include "ui/manual_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"

#ifndef QUORLA_TEST_MANUAL_HOST
#error "QUORLA_TEST_MANUAL_HOST must name the host this build was given (empty: none)"
#endif

namespace quorla {
namespace {

namespace fs = std::filesystem;

using quorla::test::ReadFile;

// The path a file:// address names, percent-escapes decoded; empty if it is no such address.
fs::path PathOfFileAddress(const std::string& address) {
  const std::string scheme = "file://";
  if (address.compare(0, scheme.size(), scheme) != 0) return {};
  std::string path;
  for (std::size_t i = scheme.size(); i < address.size(); ++i) {
    if (address[i] == '%' && i + 2 < address.size()) {
      path += static_cast<char>(std::stoi(address.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += address[i];
    }
  }
  return path;
}

// A temporary folder laid out like an installation and a build tree.
class ManualPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorla-manual-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    programFolder = root / "prefix" / "bin";
    installed = (programFolder / InstalledManualFromProgram).lexically_normal();
    buildCopy = root / "build" / "share" / "doc" / "quorlatxt" / "manual.html";
    fs::create_directories(programFolder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  static void Write(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<html></html>";
  }

  fs::path root, programFolder, installed, buildCopy;
};

TEST_F(ManualPlacesTest, HostGivesTheWebPageElseTheInstalledOrBuiltManual) {
  struct Case {
    const char* name;
    const char* host;
    bool installedExists;
    bool buildCopyExists;
    std::string expected;
  };
  const std::string installedAddress = "file://" + installed.string();
  const std::string buildCopyAddress = "file://" + buildCopy.string();
  const std::string webPage = "http://manual.example.test/pages/008.aspx";
  const Case cases[] = {
      {"a host wins over any copy", "manual.example.test", true, true, webPage},
      {"a host with nothing installed", "manual.example.test", false, false, webPage},
      {"installed beside the program", "", true, true, installedAddress},
      {"only the build tree's copy", "", false, true, buildCopyAddress},
      {"no copy anywhere names the installed place", "", false, false, installedAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(installed, ignored);
    fs::remove(buildCopy, ignored);
    if (c.installedExists) Write(installed);
    if (c.buildCopyExists) Write(buildCopy);
    EXPECT_EQ(ManualPageAddressFor(c.host, programFolder, InstalledManualFromProgram, buildCopy),
              c.expected);
  }
  // The installed place is the one the install rules use: <prefix>/share/doc/quorlatxt.
  EXPECT_EQ(installed, root / "prefix" / "share" / "doc" / "quorlatxt" / "manual.html");
}

TEST(FileAddress, EscapesEverythingButPlainPathCharacters) {
  struct Case {
    const char* path;
    const char* address;
  } const cases[] = {
      {"/usr/share/doc/quorlatxt/manual.html", "file:///usr/share/doc/quorlatxt/manual.html"},
      {"/home/a b/x#1?%.html", "file:///home/a%20b/x%231%3F%25.html"},
      {"/opt/小说/manual.html", "file:///opt/%E5%B0%8F%E8%AF%B4/manual.html"},
      {"/opt/bin/../share/./m.html", "file:///opt/share/m.html"},
      {"/q/\"it's\"~_-", "file:///q/%22it%27s%22~_-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileAddress(c.path), c.address);
    EXPECT_EQ(PathOfFileAddress(FileAddress(c.path)), fs::path(c.path).lexically_normal());
  }
}

// The address this build gives the running program: the web page for a named host; otherwise a
// copy of the manual shipped in docs/.
TEST(ManualPageAddress, AsBuilt) {
  const std::string host = QUORLA_TEST_MANUAL_HOST;
  if (!host.empty()) {
    EXPECT_EQ(ManualPageAddress, "http://" + host + "/pages/008.aspx");
    return;
  }
  const fs::path page = PathOfFileAddress(ManualPageAddress);
  ASSERT_FALSE(page.empty()) << ManualPageAddress;
  EXPECT_TRUE(page.is_absolute());
  EXPECT_EQ(page.filename(), "manual.html");
  const std::string shipped = ReadFile(QUORLA_TEST_SOURCE_MANUAL);
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(ReadFile(page), shipped);
  // The pictures it shows lie beside it.
  for (const char* picture : {"screenshot.png", "options.png"}) {
    SCOPED_TRACE(picture);
    EXPECT_NE(shipped.find(std::string("src=\"") + picture + "\""), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(page.parent_path() / picture));
  }
}

}  // namespace
}  // namespace quorla
