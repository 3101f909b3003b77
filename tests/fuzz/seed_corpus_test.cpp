// Runs the fuzz target over its seed corpus as an ordinary test: the model check of the walk
// and the plan guards every build, not only the ones made with clang's libFuzzer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzSeeds, EverySeedAgreesWithTheModel) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUORLA_FUZZ_SEEDS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    // A disagreement aborts with the model's message, which fails this test.
    EXPECT_EQ(
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        0);
    ++seeds;
  }
  EXPECT_GT(seeds, 0) << "the seed corpus is in the repository";
}
