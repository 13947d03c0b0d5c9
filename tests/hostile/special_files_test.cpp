// Names that exist but are not regular files: they must be refused at once, never read or waited on.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "errors.h"
#include "hostile_support.h"
#include "rgraphics.h"

namespace {

struct TSpecialFile {
    const char* What;
    const char* Name;  // empty: a FIFO made in the scratch folder
};

class SpecialFile : public testing::TestWithParam<TSpecialFile> {};

const TSpecialFile SPECIAL_FILES[] = {
    {"Fifo", ""},                 // opening would wait for a writer
    {"DevZero", "/dev/zero"},     // reading would never end
    {"DevNull", "/dev/null"},     // a device that reads as empty
    {"DevUrandom", "/dev/urandom"},
};

TEST_P(SpecialFile, RaisesUnableToOpenAndKeepsThePicture) {
    TScratchFolder Scratch;
    std::string Name = GetParam().Name;
    if (Name.empty()) {
        Name = Scratch.File("pipe.bmp");
        ASSERT_EQ(::mkfifo(Name.c_str(), 0600), 0) << "cannot make a FIFO at " << Name;
    }
    if (!std::filesystem::exists(Name)) GTEST_SKIP() << Name << " does not exist here";

    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromMemory(SmallPicture(2, 3)));
    const std::vector<std::uint8_t> PictureBefore = BufferOf(Bitmap);
    std::string Raised = "nothing";
    try {
        Bitmap.LoadFromFile(Name);
    } catch (const Exception& Error) {
        Raised = Error.what();
    }
    EXPECT_EQ(Raised, "Unable to open file \"" + Name + "\"");
    EXPECT_EQ(Bitmap.GetWidth(), 2u);
    EXPECT_EQ(Bitmap.GetHeight(), 3u);
    EXPECT_EQ(BufferOf(Bitmap), PictureBefore) << "refusing " << Name << " changed the earlier picture";
}

INSTANTIATE_TEST_SUITE_P(Hostile, SpecialFile, testing::ValuesIn(SPECIAL_FILES),
                         [](const testing::TestParamInfo<TSpecialFile>& Info) { return std::string(Info.param.What); });

}  // namespace
