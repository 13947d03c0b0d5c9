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

#include "bmp_builder.h"
#include "list_file.h"
#include "scratch_dir.h"
#include "tapplication.h"
#include "unit1.h"

// A fresh working folder for one test; the form resolves every name against it.
class TWorkingFolder {
public:
    TWorkingFolder();
    ~TWorkingFolder();
    TWorkingFolder(const TWorkingFolder&) = delete;
    TWorkingFolder& operator=(const TWorkingFolder&) = delete;
    const std::filesystem::path& Path() const { return FFolder.Path(); }

private:
    TScratchDir FFolder;
    std::filesystem::path FPrevious;
};

// What a shown error dialog held.
struct TDialogSeen {
    QString Title;
    QString Text;
    QString Details;  // what "Show Details..." shows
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

// BGR triples, top row first, for a W x H picture: a file's stored bytes, as BuildBmp takes them.
using TPixels = std::vector<std::uint8_t>;

std::string Utf8(const QString& Text);

// The lines the report gives for a bitmap that went through the same loads.
std::vector<std::string> ExpectedReport(const std::vector<std::string>& LoadedNames);
// The picture the form's panel should show for a bitmap that went through the same loads.
QImage ExpectedPicture(const TForm1& Form, const std::vector<std::string>& LoadedNames);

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

    TWorkingFolder Scratch;
    TApplication App;
    std::vector<TDialogSeen> Dialogs;

private:
    std::deque<QMessageBox::StandardButton> FAnswers;
};

inline constexpr const char* SAMPLE = "ball_01.bmp";
inline const std::string NOT_FOUND_TAIL = " not found ...";
