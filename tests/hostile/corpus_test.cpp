// The fuzz target's seeds, the corpus it has grown from them and every input it has found a fault with,
// taken through the viewer in the regular (and the sanitizer) test run.
#include <gtest/gtest.h>

#include "file_lists.h"
#include "viewer_pipeline.h"

namespace {

const std::filesystem::path SEEDS = FUZZ_SEEDS_DIR;
const std::filesystem::path FOUND = FUZZ_CORPUS_DIR;
const std::filesystem::path FINDINGS = FUZZ_FINDINGS_DIR;

std::vector<std::filesystem::path> CorpusFiles() {
    std::vector<std::filesystem::path> Files = FilesUnder(SEEDS, "");
    for (const auto& Finding : FilesUnder(FINDINGS, "")) Files.push_back(Finding);
    return Files;
}

class FuzzCorpus : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(FuzzCorpus, ViewerCopes) {
    TScratchDir Scratch;
    ExpectTheViewerCopesWith(GetParam().string(), Scratch);
}

INSTANTIATE_TEST_SUITE_P(Hostile, FuzzCorpus, testing::ValuesIn(CorpusFiles()),
                         [](const testing::TestParamInfo<std::filesystem::path>& Info) {
                             return TestNameOf(Info.param, Info.param.parent_path().parent_path());
                         });

// The inputs the fuzzer kept for the coverage they reach, minimised; many, so one test walks them all.
TEST(Hostile, FuzzCorpusIsCopedWith) {
    const std::vector<std::filesystem::path> Files = FilesUnder(FOUND, "");
    ASSERT_GE(Files.size(), 100u) << "the fuzz corpus in " << FOUND << " is missing or incomplete";
    TScratchDir Scratch;
    for (const auto& File : Files) {
        SCOPED_TRACE(File.filename().string());
        ExpectTheViewerCopesWith(File.string(), Scratch);
    }
}

TEST(Hostile, FuzzSeedsArePresent) {
    EXPECT_GE(FilesUnder(SEEDS, "").size(), 30u) << "the seed corpus in " << SEEDS << " is missing or incomplete";
}

}  // namespace
