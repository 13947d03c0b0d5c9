#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QToolTip>
#include <QAbstractItemModel>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QtTest/QTest>

#include "report.h"
#include "viewer_test.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void WriteFile(const std::string& Name, const TBytes& Bytes) {
    std::ofstream Out(Name, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

std::string Hex2(const std::uint8_t Byte) {
    char Text[4];
    std::snprintf(Text, sizeof Text, "%02X", Byte);
    return Text;
}

// Where stored pixel (X, Y) of a 24-bit file lies, read from the file's own fields: the rows from bfOffBits on,
// each padded to 4 bytes, bottom row first unless biHeight is negative.
std::size_t OffsetOf(const TBytes& File, const std::uint32_t X, const std::uint32_t Y) {
    const auto Height = static_cast<std::int32_t>(U32At(File, 22));
    const std::uint32_t Rows = static_cast<std::uint32_t>(Height < 0 ? -Height : Height);
    const std::size_t Stored = Height < 0 ? Y : Rows - 1 - Y;
    return static_cast<std::size_t>(U32At(File, 10) + Stored * RowBytes(U32At(File, 18)) + 3 * X);
}

std::string StoredBytesAt(const TBytes& File, const std::size_t Offset) {
    return "B " + Hex2(File[Offset]) + ", G " + Hex2(File[Offset + 1]) + ", R " + Hex2(File[Offset + 2]) +
           " at file offset " + std::to_string(Offset);
}

}  // namespace

class TTipsTest : public TViewerTest {
protected:
    std::unique_ptr<TForm1> StartOn(const std::string& Name, const TBytes& File) {
        WriteFile(Name, File);
        auto Form = Start();
        TypeName(*Form, QString::fromStdString(Name));
        Click(Form->Controls().ButtonLoadBitmap);
        return Form;
    }
};

TEST_F(TTipsTest, EachReportLineSaysWhatItsFieldMeansAndWhatTheCheckFoundInIt) {
    // The sample's size, two bytes short: declared 27702 bytes, the last row cut.
    TBytes File = BuildBmp({.biWidth = 96, .biHeight = 96});
    ASSERT_EQ(File.size(), 27702u);
    File.resize(27700);
    const auto Form = StartOn("cut.bmp", File);
    const QListWidget& List = *Form->Controls().ListBox1;
    ASSERT_EQ(List.count(), static_cast<int>(REPORT_LINE_COUNT));
    EXPECT_EQ(ListLines(*Form), ExpectedReport({"cut.bmp"})) << "the lines stay as they are";
    const std::string Size = Utf8(List.item(3)->toolTip());
    EXPECT_TRUE(Size.starts_with("bfSize: ")) << Size;
    EXPECT_NE(Size.find("warning file-size: declared 27702 bytes; the file has 27700"), std::string::npos) << Size;
    EXPECT_NE(Size.find("error truncated: "), std::string::npos) << Size;
    const std::string Width = Utf8(List.item(10)->toolTip());
    EXPECT_TRUE(Width.starts_with("biWidth: the picture's width in pixels.")) << Width;
    EXPECT_EQ(Width.find('\n'), std::string::npos) << "nothing found in biWidth: " << Width;
    // Every line but the rules under the headings and the blank lines explains itself.
    for (int Line = 0; Line < List.count(); ++Line) {
        const bool Filler = Line == 1 || Line == 6 || Line == 8 || Line == 20;
        EXPECT_EQ(List.item(Line)->toolTip().isEmpty(), Filler) << Line;
    }
}

TEST_F(TTipsTest, TheFirstLoadsTipsHoldTheCheckOfTheFileItRead) {
    TBytes File = BuildBmp({.biWidth = 96, .biHeight = 96});
    File.resize(File.size() - 2);
    WriteFile(SAMPLE, File);
    const auto Form = Start();
    const std::string Size = Utf8(Form->Controls().ListBox1->item(3)->toolTip());
    EXPECT_NE(Size.find("warning file-size: declared 27702 bytes; the file has 27700"), std::string::npos) << Size;
}

// A neighbour who puts another file in the loaded one's place while the report is being listed: the tips still
// describe the file that was loaded, not the one that stands at its name by then.
TEST_F(TTipsTest, TheTipsDescribeTheFileLoadedThoughItsNameNowStandsForAnother) {
    TBytes Cut = BuildBmp({.biWidth = 96, .biHeight = 96});
    const TBytes Whole = Cut;
    Cut.resize(Cut.size() - 2);
    const std::string Warning = "warning file-size: declared 27702 bytes; the file has 27700";
    struct TCase {
        const char* Label;
        const TBytes& Loaded;
        const TBytes& Replacement;
        bool Warned;
    };
    for (const TCase& Case : {TCase{"cut, then whole", Cut, Whole, true}, TCase{"whole, then cut", Whole, Cut, false}}) {
        WriteFile("shared.bmp", Case.Loaded);
        WriteFile("replacement.bmp", Case.Replacement);
        const std::vector<std::string> Report = ExpectedReport({"shared.bmp"});
        const auto Form = Start();
        TypeName(*Form, QStringLiteral("shared.bmp"));
        // The report's lines are listed once the load has ended and before the tips are given.
        bool Replaced = false;
        const QMetaObject::Connection Listing =
            QObject::connect(Form->Controls().ListBox1->model(), &QAbstractItemModel::rowsInserted, [&Replaced] {
                if (!Replaced) std::filesystem::rename("replacement.bmp", "shared.bmp");
                Replaced = true;
            });
        Click(Form->Controls().ButtonLoadBitmap);
        QObject::disconnect(Listing);
        ASSERT_TRUE(Replaced) << Case.Label;
        EXPECT_EQ(ListLines(*Form), Report) << Case.Label;
        const std::string Size = Utf8(Form->Controls().ListBox1->item(3)->toolTip());
        EXPECT_EQ(Size.find(Warning) != std::string::npos, Case.Warned) << Case.Label << ": " << Size;
    }
}

TEST_F(TTipsTest, AnEnlargedPicturesPixelGivesItsPlaceStoredBytesAndOffset) {
    const TBytes File = BuildBmp({.biWidth = 5, .biHeight = 3});
    const auto Form = StartOn("small.bmp", File);
    // Each axis on its own: 588 / 5 and 588 / 3, so each source pixel is a block of 117 x 196 picture pixels.
    const int Wide = 117;
    const int High = 196;
    ASSERT_EQ(Form->Picture().size(), QSize(5 * Wide, 3 * High));
    for (const auto& [X, Y] : {std::pair{0u, 0u}, {2u, 1u}, {4u, 2u}}) {
        const QPointF At(X * Wide + 3.5, Y * High + 195.5);
        EXPECT_EQ(Utf8(Form->PictureTipAt(At)), "column " + std::to_string(X) + ", row " + std::to_string(Y) +
                                                    ": stored bytes " + StoredBytesAt(File, OffsetOf(File, X, Y)));
    }
    EXPECT_TRUE(Form->PictureTipAt(QPointF(5 * Wide + 1, 10)).isEmpty()) << "right of the picture";
    EXPECT_TRUE(Form->PictureTipAt(QPointF(10, 3 * High + 1)).isEmpty()) << "below the picture";
    // Without a pointer: the pixel at the picture's centre.
    EXPECT_NE(Utf8(Form->Controls().Image1->accessibleDescription())
                  .find("column 2, row 1: stored bytes " + StoredBytesAt(File, OffsetOf(File, 2, 1))),
              std::string::npos)
        << Utf8(Form->Controls().Image1->accessibleDescription());
}

TEST_F(TTipsTest, AReducedPicturesCellGivesItsRangesAndTheColourItShows) {
    // 1000 x 700, top-down: 2 x 2 cells of one colour each, so the mean each cell shows is that colour.
    const std::uint32_t Width = 1000;
    const std::uint32_t Height = 700;
    TPixels Pixels;
    for (std::uint32_t Y = 0; Y < Height; ++Y) {
        for (std::uint32_t X = 0; X < Width; ++X) {
            for (const std::uint32_t Channel : {0u, 1u, 2u}) {
                Pixels.push_back(static_cast<std::uint8_t>((X / 2) * 7 + (Y / 2) * 13 + Channel * 50));
            }
        }
    }
    const TBytes File = BuildBmp({.biWidth = 1000, .biHeight = -700}, Pixels);
    const auto Form = StartOn("large.bmp", File);
    ASSERT_EQ(Form->Picture().width(), 500);
    ASSERT_EQ(Form->Picture().height(), 350);
    const QPointF At(10.5, 20.5);
    const std::size_t Offset = OffsetOf(File, 20, 40);
    const std::string Shown = Hex2(File[Offset + 2]) + Hex2(File[Offset + 1]) + Hex2(File[Offset]);
    EXPECT_EQ(Utf8(Form->PictureTipAt(At)), "columns 20–21, rows 40–41: shown in their mean colour #" + Shown +
                                                "; the first pixel's stored bytes " + StoredBytesAt(File, Offset));
    EXPECT_TRUE(Form->PictureTipAt(QPointF(500.5, 10)).isEmpty());
    // The tip follows the pointer: a move over the picture shows it, one over the empty panel hides it.
    QLabel& Image = *Form->Controls().Image1;
    QTest::mouseMove(&Image, QPoint(10, 20));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(Utf8(QToolTip::text()).starts_with("columns 20–21, rows 40–41")) << Utf8(QToolTip::text());
    QTest::mouseMove(&Image, QPoint(30, 20));
    EXPECT_TRUE(Utf8(QToolTip::text()).starts_with("columns 60–61, rows 40–41")) << Utf8(QToolTip::text());
    // The tip fades once the pointer leaves the picture for the empty panel.
    QTest::mouseMove(&Image, QPoint(550, 500));
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
}
