// MAINICON as the viewer's window finds it: an icon group in the program's resources whose six images
// are the icon file's, each of which the system loads as an icon of its size.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmp_bytes.h"
#include "icon_sides.h"
#include "scratch_dir.h"

namespace {

// Returns a copy of the resource's bytes, or an empty vector when the program has no such
// resource. The locked pointer belongs to the loaded module and needs no release.
std::vector<std::uint8_t> Resource(const char* const Name, const char* const Type) {
    const HMODULE Program = GetModuleHandleA(nullptr);
    const HRSRC Found = FindResourceA(Program, Name, Type);
    if (Found == nullptr) return {};
    const auto* const Bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(Program, Found)));
    return {Bytes, Bytes + SizeofResource(Program, Found)};
}

// An icon group is the .ico directory with each image's file offset replaced by a 16-bit resource id.
TEST(MainIcon, GroupHoldsTheIconFilesSixImages) {
    const std::vector<std::uint8_t> Group = Resource("MAINICON", RT_GROUP_ICON);
    ASSERT_FALSE(Group.empty()) << "no icon group MAINICON in the program";
    const std::vector<std::uint8_t> Ico = ReadBytes(BMPV_ICON_ICO);
    // Both directories have a 6-byte header, then 16 bytes per image in the file and 14 in the
    // group: 102 and 90 bytes for six images. Checking this first keeps the reads below in bounds.
    ASSERT_GE(Ico.size(), 6u + 16u * ICON_SIDES.size()) << "cannot read " << BMPV_ICON_ICO;
    ASSERT_EQ(Group.size(), 6u + 14u * ICON_SIDES.size());
    EXPECT_EQ(U16At(Group, 2), 1u) << "type 1 is an icon";
    ASSERT_EQ(U16At(Group, 4), ICON_SIDES.size()) << "number of images";
    for (std::size_t Index = 0; Index < ICON_SIDES.size(); ++Index) {
        const auto Side = static_cast<std::uint32_t>(ICON_SIDES[Index]);
        SCOPED_TRACE(Side);
        // Images must come in the order of ICON_SIDES in both directories. Entry 1 starts at byte
        // 20 of the group and byte 22 of the file.
        const std::size_t Entry = 6 + 14 * Index;
        const std::size_t FileEntry = 6 + 16 * Index;
        EXPECT_EQ(Group[Entry], Side & 0xFFu) << "width, 256 stored as 0";
        EXPECT_EQ(Group[Entry + 1], Side & 0xFFu) << "height, 256 stored as 0";
        EXPECT_EQ(U16At(Group, Entry + 6), 32u) << "bits per pixel";
        const std::uint32_t Size = U32At(Group, Entry + 8);
        const std::uint32_t Offset = U32At(Ico, FileEntry + 12);
        ASSERT_EQ(Size, U32At(Ico, FileEntry + 8));
        // The sum is made in 64 bits so that it cannot wrap, and it keeps the iterator range below
        // inside Ico.
        ASSERT_LE(std::uint64_t{Offset} + Size, Ico.size());
        // The group's last two bytes per entry are the image's resource id, which MAKEINTRESOURCEA
        // passes in place of a name.
        const std::vector<std::uint8_t> Image = Resource(MAKEINTRESOURCEA(U16At(Group, Entry + 12)), RT_ICON);
        EXPECT_TRUE(Image == std::vector<std::uint8_t>(Ico.begin() + Offset, Ico.begin() + Offset + Size))
            << "the image in the program is not the icon file's";
    }
}

TEST(MainIcon, LoadsAsAnIconOfEverySize) {
    for (const int Wanted : ICON_SIDES) {
        SCOPED_TRACE(Wanted);
        // LoadImageA scales the closest image when none has the wanted size, so this proves that
        // the icon loads; the test above establishes which images are present.
        const HANDLE Icon = LoadImageA(GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, Wanted, Wanted, LR_DEFAULTCOLOR);
        ASSERT_NE(Icon, nullptr) << "error " << GetLastError();
        ICONINFO Info{};
        ASSERT_TRUE(GetIconInfo(static_cast<HICON>(Icon), &Info));
        BITMAP Colour{};
        ASSERT_NE(GetObjectA(Info.hbmColor, sizeof Colour, &Colour), 0);
        EXPECT_EQ(Colour.bmWidth, Wanted);
        EXPECT_EQ(Colour.bmHeight, Wanted);
        // GetIconInfo creates both bitmaps for the caller, and an icon loaded without LR_SHARED is
        // the caller's too, so all three are released in each round.
        DeleteObject(Info.hbmColor);
        DeleteObject(Info.hbmMask);
        DestroyIcon(static_cast<HICON>(Icon));
    }
}

}  // namespace
