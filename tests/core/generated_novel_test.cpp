// The benchmarks' synthetic novels are GBK novels like any other: detection must give them to
// the GBK family, so the command line reads them exactly as the window does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "core/text_encoding.h"
#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;

TEST(GeneratedNovels, AreDetectedAsTheGbkFamily) {
#ifndef QUORLA_MAKE_NOVEL
  GTEST_SKIP() << "built without the benchmarks' novel generator";
#else
  ScratchDir dir;
  for (const char* seed : {"1", "2", "3"}) {
    for (const char* mib : {"1", "3"}) {
      SCOPED_TRACE(std::string("seed ") + seed + ", " + mib + " MiB");
      const std::string novel = dir.file(std::string("novel-") + seed + "-" + mib + ".txt");
      const std::string command =
          std::string(QUORLA_MAKE_NOVEL) + " '" + novel + "' " + mib + " " + seed + " >/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0);
      const DetectedEncoding detected = DetectEncoding(ReadFile(novel));
      EXPECT_TRUE(IsGbkFamily(detected.encoding)) << EncodingName(detected.encoding);
      EXPECT_EQ(detected.byteOrderMark, 0u);
    }
  }
#endif
}

}  // namespace
}  // namespace quorla
