#pragma once

#include <QDeadlineTimer>
#include <QImage>
#include <QMargins>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "explain.h"
#include "firstload.h"
#include "formhost.h"
#include "formtext.h"
#include "rgraphics.h"
#include "ui_unit1.h"

class QCloseEvent;
class QScrollArea;

// The viewer's one window: joins the edit box, the buttons, the report list and the picture
// to the form's bitmap. Every handler that can fail runs through the host's guard.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // FormCreate runs here, before the window is shown; its load takes FirstFileName, or the file of a first load
    // begun before the form.
    explicit TForm1(TFormHost& Host, std::string FirstFileName = DEFAULT_FILE_NAME, QWidget* Parent = nullptr);
    TForm1(TFormHost& Host, std::unique_ptr<TFirstLoad> FirstLoad, QWidget* Parent = nullptr);
    // Hides the window and runs FormDestroy while every control still exists.
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The controls by their layout names.
    const Ui::Form1& Controls() const { return FUi; }
    const std::string& CurrentFileName() const { return FileName; }
    // Image1's picture as last drawn.
    const QImage& Picture() const { return FPicture; }
    std::vector<std::string> ListBoxLines() const;
    // What assistive technology says of the picture: the size it is shown at and the size of the file it shows.
    QString PictureDescription() const;
    // The tip for the picture's pixel under a point of Image1: "" off the picture.
    QString PictureTipAt(QPointF At) const;

    void FormCreate();
    void FormDestroy();
    void ButtonLoadBitmapClick();
    void ButtonSaveBitmapClick();
    void Read_BM_Info();
    void BMStream_to_Image();

public Q_SLOTS:
    // Bound in the layout file: closing cannot fail, so it needs no guard.
    void ButtonCloseClick() noexcept;

protected:
    void closeEvent(QCloseEvent* Event) override;
    bool event(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TBitmap& CurrentBitmap();
    // The report, its tips from the check's Findings and the picture after a load, or the not-found line where
    // there was no file to load.
    void ShowLoadOutcome(bool Existed, const std::vector<TFinding>& Findings);
    void WireButton(QPushButton* Button, void (TForm1::*Handler)());
    // Moves the stored layout's controls onto a client area that scrolls inside the window.
    void PutControlsOnAScrollingClientArea();
    void FitFrameOnScreen();
    // Draws the picture again when the window's device pixel ratio is no longer the one it was drawn at.
    void RedrawAtCurrentScale();
    // Each report line's tip: what its field means and the check's findings about it.
    void ExplainReportLines(const std::vector<TFinding>& Findings);

    Ui::Form1 FUi;
    TFormHost& FHost;
    // Of the name the command line gave, or the default; taken by FormCreate.
    std::unique_ptr<TFirstLoad> FFirstLoad;
    // Fills the window; holds the client area with the controls, which keeps the stored size.
    QScrollArea* FScroller = nullptr;
    QImage FPicture;
    // Where the picture's pixels come from, for the tip that follows the pointer.
    std::optional<TPictureMap> FPictureMap;
    // The form's two fields by their required names, so without the F of the members added for Qt.
    std::string FileName;
    std::unique_ptr<TBitmap> Bitmap;
    // The frame around the client area when the window was last fitted to its screen.
    std::optional<QMargins> FFittedFrame;
    QTimer FFrameWatch;
    QDeadlineTimer FFrameDeadline;
};
