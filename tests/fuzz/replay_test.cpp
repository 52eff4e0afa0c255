// Replays the inputs kept from fuzzing through the fuzzers' own entries. An entry aborts on a
// broken property, after the line naming the input.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_entries.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

struct Corpus {
  const char* Folder;  // under tests/
  void (*Entry)(const std::uint8_t*, std::size_t);
};

// GoogleTest finds this by argument lookup and prints the folder for a parameter, instead of the
// struct's raw bytes.
void PrintTo(const Corpus& corpus, std::ostream* out) { *out << corpus.Folder; }

class FuzzReplay : public testing::TestWithParam<Corpus> {};

TEST_P(FuzzReplay, EveryKeptInputPasses) {
  const std::filesystem::path folder = std::filesystem::path(test::TestsDir()) / GetParam().Folder;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Markdown files may lie beside the inputs and are not fed to the entry.
    if (entry.is_regular_file() && entry.path().extension() != ".md") inputs.push_back(entry.path());
  }
  // A directory is listed in no fixed order; sorting makes each run replay the inputs in the same
  // one.
  std::sort(inputs.begin(), inputs.end());
  for (const auto& input : inputs) {
    // Goes to stderr, which is not fully buffered, so the name is already out when the entry
    // aborts the process.
    std::fprintf(stderr, "replaying %s\n", input.string().c_str());
    const std::string bytes = test::ReadAll(input.string());
    GetParam().Entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  // Without this an empty corpus folder would pass, having replayed nothing.
  EXPECT_FALSE(inputs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzReplay,
    testing::Values(Corpus{"imaging/corpus/bmp", fuzz::FuzzBmp}, Corpus{"imaging/corpus/jpeg", fuzz::FuzzJpeg},
                    Corpus{"imaging/corpus/png", fuzz::FuzzPng}, Corpus{"imaging/corpus/tiff", fuzz::FuzzTiff},
                    Corpus{"imaging/corpus/webp", fuzz::FuzzWebp}, Corpus{"imaging/corpus/upright", fuzz::FuzzUpright},
                    Corpus{"settings/corpus/ini", fuzz::FuzzIniDocument},
                    Corpus{"sticking/corpus/cut_log_stick", fuzz::FuzzCutLogStick},
                    Corpus{"cutting/corpus/cut_differential", fuzz::FuzzCutDifferential},
                    Corpus{"cutting/corpus/lossless_round_trip", fuzz::FuzzLosslessRoundTrip}),
    [](const testing::TestParamInfo<Corpus>& target) {
      // Test names may hold letters, digits and underscores, so just the last folder is used,
      // "imaging/corpus/bmp" giving "bmp", and hyphens are replaced. Two corpora ending in the
      // same folder name would clash.
      std::string name = std::filesystem::path(target.param.Folder).filename().string();
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace tarvik
