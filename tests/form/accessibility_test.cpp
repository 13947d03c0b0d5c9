/*
 * Asks the accessibility interfaces of a started form what a screen reader would be told. One test
 * looks up controls by object name, compares role and name, and checks the tree between them and
 * the window in both directions. The other loads a second picture and checks that the picture's
 * description changes with it. Both put the sample in place before Start, because the form loads
 * it while starting.
 */
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <filesystem>

#include "viewer_test.h"

namespace {

struct TNamedControl {
    const char* Control;
    QAccessible::Role Role;
    const char* Name;
};

// What assistive technology is told each control is and is called.
const TNamedControl NAMED_CONTROLS[] = {
    {"Edit1", QAccessible::EditableText, "File name"},
    {"ListBox1", QAccessible::List, "Header report"},
    {"Image1", QAccessible::Graphic, "Picture"},
    {"ButtonClose", QAccessible::Button, "Close"},
    {"ButtonLoadBitmap", QAccessible::Button, "Load Bitmap"},
    {"ButtonSaveBitmap", QAccessible::Button, "Save Bitmap"},
};

// The interface belongs to Qt's accessibility cache, so callers must not delete it.
QAccessibleInterface* InterfaceOf(QObject* Object) { return QAccessible::queryAccessibleInterface(Object); }

std::string Description(const QSize& Shown, const std::uintmax_t FileSize) {
    return "Shown at " + std::to_string(Shown.width()) + " by " + std::to_string(Shown.height()) +
           " pixels; the file is " + std::to_string(FileSize) + " bytes. At the centre, ";
}

// The sizes come first; the tip for the pixel at the centre follows them.
bool Begins(const std::string& Text, const std::string& Start) { return Text.rfind(Start, 0) == 0; }

}  // namespace

class TAccessibilityTest : public TViewerTest {};

TEST_F(TAccessibilityTest, WindowIsAFrameNamedByItsTitleAndHoldsEveryNamedControl) {
    CopySample();
    const auto Form = Start();
    QAccessibleInterface* const Window = InterfaceOf(Form.get());
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(Window->role(), QAccessible::Window);
    EXPECT_EQ(Utf8(Window->text(QAccessible::Name)), "Form1");
    for (const TNamedControl& Case : NAMED_CONTROLS) {
        SCOPED_TRACE(Case.Control);
        QWidget* const Control = Form->findChild<QWidget*>(Case.Control);
        ASSERT_NE(Control, nullptr);
        QAccessibleInterface* const Interface = InterfaceOf(Control);
        ASSERT_NE(Interface, nullptr);
        EXPECT_EQ(Interface->role(), Case.Role);
        EXPECT_EQ(Utf8(Interface->text(QAccessible::Name)), Case.Name);
        // Reached from the window down the tree assistive technology walks, and back up to it.
        QAccessibleInterface* Below = Interface;
        // Above stays one step ahead of Below, so that every link is checked from the container's
        // side too. The walk ends at the window, at a node without a parent, or after 10 steps.
        QAccessibleInterface* Above = Interface->parent();
        for (int Steps = 0; Above != nullptr && Below != Window && Steps < 10; ++Steps) {
            EXPECT_GE(Above->indexOfChild(Below), 0) << "a container does not list its child";
            Below = Above;
            Above = Above->parent();
        }
        // Below is the last node reached, which is the window only if the chain of parents leads
        // there.
        Above = Below;
        EXPECT_EQ(Above, Window) << "the control is not inside the window's tree";
    }
    // Only the window is a frame: assistive technology takes a bordered container inside it for a window too.
    std::vector<QAccessibleInterface*> Pending{Window};
    // Limits the walk to 1000 nodes, so that a tree that loops back on itself cannot hang the
    // test.
    int Seen = 0;
    while (!Pending.empty() && Seen < 1000) {
        QAccessibleInterface* const Node = Pending.back();
        Pending.pop_back();
        ++Seen;
        // Only children are looked at, so the window's own role does not count against it.
        for (int Index = 0; Index < Node->childCount(); ++Index) {
            QAccessibleInterface* const Child = Node->child(Index);
            ASSERT_NE(Child, nullptr);
            EXPECT_NE(Child->role(), QAccessible::Window) << Utf8(Child->object()->objectName());
            EXPECT_NE(Child->role(), QAccessible::Border) << Utf8(Child->object()->objectName());
            Pending.push_back(Child);
        }
    }
}

// The picture's description follows each drawing: the size it is shown at and its file's size.
TEST_F(TAccessibilityTest, PictureIsDescribedByItsShownSizeAndItsFileSize) {
    CopySample();
    WriteBytes("small.bmp", BuildBmp({.biWidth = 5, .biHeight = 3}, TPixels(5 * 3 * 3, 0x80)));
    const auto Form = Start();
    // The same interface is asked before and after the load, so it must give the current text each
    // time.
    QAccessibleInterface* const Picture = InterfaceOf(Form->Controls().Image1);
    ASSERT_NE(Picture, nullptr);
    EXPECT_PRED2(Begins, Utf8(Picture->text(QAccessible::Description)),
                 Description(ExpectedPicture(*Form, {SAMPLE}).size(), std::filesystem::file_size(SAMPLE)));
    TypeName(*Form, "small.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    // Both names go into the expected drawing, but the file size is that of the last one loaded.
    EXPECT_PRED2(Begins, Utf8(Picture->text(QAccessible::Description)),
                 Description(ExpectedPicture(*Form, {SAMPLE, "small.bmp"}).size(),
                             std::filesystem::file_size("small.bmp")));
    // Covers the rest of the text, which the comparisons by beginning leave open.
    EXPECT_EQ(Utf8(Picture->text(QAccessible::Description)), Utf8(Form->PictureDescription()));
}

