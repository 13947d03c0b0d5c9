#pragma once

#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tapplication.h"
#include "unit1.h"

// A fresh working folder for one test; the form resolves every name against it.
class TScratchFolder {
public:
    TScratchFolder();
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPrevious;
    std::filesystem::path FPath;
};

// What a shown error dialog held.
struct TDialogSeen {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton DefaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton EscapeButton = QMessageBox::NoButton;
    QMessageBox::StandardButtons Buttons;
    Qt::WindowModality Modality = Qt::NonModal;
    // Measured on the box as shown: the height its message needs at the label's width, and whether the
    // label shows all of the message, unclipped, in a box that fits the screen.
    int TextHeight = 0;
    bool TextFits = false;
};

// BGR triples, top row first, for a W x H picture.
using TPixels = std::vector<std::uint8_t>;

// A 24-bit file with 4-byte row alignment; Magic and BitCount may be bent to make a rejected file.
std::vector<std::uint8_t> Bmp24File(std::int32_t Width, std::int32_t Height, const TPixels& Pixels,
                                    std::uint16_t Magic = 0x4D42, std::uint16_t BitCount = 24);
void WriteBytes(const std::filesystem::path& Path, const std::vector<std::uint8_t>& Bytes);
std::string ReadBytes(const std::filesystem::path& Path);
std::filesystem::path Utf8Path(const std::string& Name);
std::string Utf8(const QString& Text);

// The lines the report gives for a bitmap that went through the same loads.
std::vector<std::string> ExpectedReport(const std::vector<std::string>& LoadedNames);
QImage ExpectedPicture(const std::vector<std::string>& LoadedNames);
// Lines joined as the list file holds them.
std::string CrLfText(const std::vector<std::string>& Lines);

class TViewerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the form as the program entry does and shows it unless the start was cancelled.
    std::unique_ptr<TForm1> Start();
    void CopySample(const std::string& Name = "ball_01.bmp") const;
    // The next error dialog is answered with this; one that comes unannounced fails the test.
    void Answer(QMessageBox::StandardButton Button) { FAnswers.push_back(Button); }

    static void TypeName(TForm1& Form, const QString& Text);
    static void Click(QPushButton* Button);
    static std::vector<std::string> ListLines(const TForm1& Form);
    // Image1's picture as the label holds it, or a null image when it shows none.
    static QImage ShownPicture(const TForm1& Form);
    static std::string ListFile();

    TScratchFolder Scratch;
    TApplication App;
    std::vector<TDialogSeen> Dialogs;

private:
    std::deque<QMessageBox::StandardButton> FAnswers;
};

inline constexpr const char* SAMPLE = "ball_01.bmp";
inline const std::string NOT_FOUND_TAIL = " not found ...";
