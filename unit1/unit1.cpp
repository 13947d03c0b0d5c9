#include "unit1.h"

#include <QCloseEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QWindow>
#include <chrono>
#include <span>

#include "accessibility.h"
#include "drawing.h"
#include "filedrop.h"
#include "formtext.h"
#include "placement.h"
#include "report.h"
#include "reportlist.h"
#include "sysutils.h"

namespace {

constexpr int FORM_LEFT = 123;
constexpr int FORM_TOP = 146;
// How often and how long after it is shown the window looks whether its frame has become known.
constexpr std::chrono::milliseconds FRAME_POLL{100};
constexpr std::chrono::seconds FRAME_WAIT{10};

std::string ToUtf8(const QString& Text) { return Text.toStdString(); }

QString FromUtf8(const std::string& Text) { return QString::fromStdString(Text); }

}  // namespace

TForm1::TForm1(TFormHost& Host, std::string FirstFileName, QWidget* Parent)
    : TForm1(Host, std::make_unique<TFirstLoad>(std::move(FirstFileName)), Parent) {}

TForm1::TForm1(TFormHost& Host, std::unique_ptr<TFirstLoad> FirstLoad, QWidget* Parent)
    : QWidget(Parent), FHost(Host), FFirstLoad(std::move(FirstLoad)) {
    PresentFormAsFrame();
    FUi.setupUi(this);
    SetUpReportList(*FUi.ListBox1, *FUi.Edit1);
    PutControlsOnAScrollingClientArea();
    // uic gives a top-level form only its size; the stored place has to be set here.
    move(FORM_LEFT, FORM_TOP);
    WireButton(FUi.ButtonLoadBitmap, &TForm1::ButtonLoadBitmapClick);
    WireButton(FUi.ButtonSaveBitmap, &TForm1::ButtonSaveBitmapClick);
    // A file dropped on the window loads as if its name had been typed and "Load Bitmap" clicked.
    AcceptFileDrops(*this, {FUi.Edit1}, [this](const QString& DroppedName) {
        FUi.Edit1->setText(DroppedName);
        FHost.RunHandler([this] { ButtonLoadBitmapClick(); });
    });
    connect(&FFrameWatch, &QTimer::timeout, this, &TForm1::FitFrameOnScreen);
    // The pixel under the pointer, in a tip that follows it.
    FUi.Image1->setMouseTracking(true);
    FUi.Image1->installEventFilter(this);
    FHost.RunHandler([this] { FormCreate(); });
}

TForm1::~TForm1() {
    hide();
    try {
        FormDestroy();
    } catch (...) {
        // Nobody is left to tell at shutdown; the rest of FormDestroy is skipped and the exit goes on.
    }
}

void TForm1::PutControlsOnAScrollingClientArea() {
    // Taken before the scroll area is made, which is a child of the form too.
    const QList<QWidget*> Controls = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    FScroller = new QScrollArea(this);
    FScroller->setObjectName(QStringLiteral("ClientScroller"));
    FScroller->setFrameShape(QFrame::NoFrame);
    // Only the controls take the focus; Tab scrolls the one it reaches into view.
    FScroller->setFocusPolicy(Qt::NoFocus);
    auto* const Client = new QWidget;
    Client->setObjectName(QStringLiteral("ClientArea"));
    Client->resize(size());
    // In the order they were made, which is the order they are drawn in; the tab order stays the layout's.
    for (QWidget* const Control : Controls) {
        Control->setParent(Client);
    }
    // Sized first, so that it sets up its scroll bars for the window's size at once.
    FScroller->setGeometry(rect());
    FScroller->setWidget(Client);
}

void TForm1::WireButton(QPushButton* Button, void (TForm1::*Handler)()) {
    connect(Button, &QPushButton::clicked, this,
            [this, Handler] { FHost.RunHandler([this, Handler] { (this->*Handler)(); }); });
}

std::vector<std::string> TForm1::ListBoxLines() const {
    std::vector<std::string> Lines;
    Lines.reserve(static_cast<std::size_t>(FUi.ListBox1->count()));
    for (int Index = 0; Index < FUi.ListBox1->count(); ++Index) {
        Lines.push_back(ToUtf8(FUi.ListBox1->item(Index)->text()));
    }
    return Lines;
}

TBitmap& TForm1::CurrentBitmap() {
    // Only a FormCreate that ran out of memory can leave the form without its bitmap.
    if (!Bitmap) {
        Bitmap = std::make_unique<TBitmap>();
    }
    return *Bitmap;
}

void TForm1::FormCreate() {
    const std::unique_ptr<TFirstLoad> First = std::move(FFirstLoad);
    FileName = First->FileName();
    FUi.Edit1->setText(FromUtf8(FileName));
    TFirstLoad::TResult Loaded = First->Take();
    Bitmap = std::move(Loaded.Bitmap);
    if (ToUtf8(FUi.Edit1->text()) != FileName) {
        // The box did not take the name as it was (one longer than the box holds): load what it shows.
        Bitmap = std::make_unique<TBitmap>();
        ButtonLoadBitmapClick();
        return;
    }
    if (Loaded.Raised) std::rethrow_exception(Loaded.Raised);
    ShowLoadOutcome(Loaded.Existed, Loaded.Findings);
}

void TForm1::FormDestroy() {
    const std::vector<std::uint8_t> Bytes = ListFileBytes(ListBoxLines());
    // Written as a save is, so two viewers closing at once leave one whole report; a read-only one stays.
    ReplaceWholeFile(LIST_FILE_NAME, std::span<const std::uint8_t>(Bytes), TReadOnlyFile::Keep);
    Bitmap.reset();
}

void TForm1::ButtonLoadBitmapClick() {
    FileName = ToUtf8(FUi.Edit1->text());
    const bool Existed = FileExists(FileName);
    std::vector<TFinding> Findings;
    if (Existed) {
        // The result is not looked at: the report and the picture show whatever the load left.
        static_cast<void>(LoadAndCheck(CurrentBitmap(), FileName, Findings));
    }
    ShowLoadOutcome(Existed, Findings);
}

void TForm1::ShowLoadOutcome(const bool Existed, const std::vector<TFinding>& Findings) {
    if (Existed) {
        Read_BM_Info();
        ExplainReportLines(Findings);
        BMStream_to_Image();
    } else {
        FUi.ListBox1->clear();
        FUi.ListBox1->addItem(FromUtf8(NotFoundLine(FileName)));
    }
}

void TForm1::ButtonSaveBitmapClick() {
    // No delete first: the save replaces the file only once the new one is complete.
    static_cast<void>(CurrentBitmap().SaveToFile(SaveNameFor(ToUtf8(FUi.Edit1->text()))));
}

void TForm1::ButtonCloseClick() noexcept { close(); }

void TForm1::closeEvent(QCloseEvent* Event) {
    // The window stays until the form is destroyed at exit; closing only ends the event loop.
    Event->ignore();
    FHost.Terminate();
}

bool TForm1::event(QEvent* Event) {
    if (Event->type() == QEvent::Show) {
        // The focus is marked from the first frame, not only once a key has been pressed.
        setAttribute(Qt::WA_KeyboardFocusChange);
        // The window exists from here on; on a screen of another scale the picture is drawn again.
        connect(windowHandle(), &QWindow::screenChanged, this, &TForm1::RedrawAtCurrentScale, Qt::UniqueConnection);
        FFrameDeadline.setRemainingTime(FRAME_WAIT);
        FFrameWatch.start(FRAME_POLL);
        FitFrameOnScreen();
    }
    return QWidget::event(Event);
}

void TForm1::resizeEvent(QResizeEvent* Event) {
    FScroller->setGeometry(QRect(QPoint(0, 0), Event->size()));
    QWidget::resizeEvent(Event);
}

void TForm1::FitFrameOnScreen() {
    // A window manager frames the window only after it is shown, and the toolkit may learn of the frame
    // without any event to the window; so the window is fitted once more when its frame becomes known, and
    // from then on it is left where it is put.
    const QMargins Frame = windowHandle()->frameMargins();
    if (!Frame.isNull() || FFrameDeadline.hasExpired()) {
        FFrameWatch.stop();
    }
    if (FFittedFrame == Frame) {
        return;
    }
    FFittedFrame = Frame;
    const QSize BarExtents(FScroller->verticalScrollBar()->sizeHint().width(),
                           FScroller->horizontalScrollBar()->sizeHint().height());
    const QRect Client =
        FittedClientArea(QPoint(FORM_LEFT, FORM_TOP), FScroller->widget()->size(), Frame,
                         screen()->availableGeometry(), windowHandle()->devicePixelRatio(), BarExtents);
    if (Client != geometry()) {
        // The client area's place: what the toolkit knows of the frame may still be out of date.
        setGeometry(Client);
    }
}

void TForm1::Read_BM_Info() {
    FUi.ListBox1->clear();
    for (const std::string& Line : HeaderReportLines(CurrentBitmap())) {
        FUi.ListBox1->addItem(FromUtf8(Line));
    }
}

void TForm1::BMStream_to_Image() {
    // The picture is drawn in device pixels and shown one to one: scaled by the toolkit, each block would blend
    // into its neighbours along its edges. The panel's bevel lies inside its client area, so the whole panel
    // bounds the picture.
    DrawBitmapForScreen(CurrentBitmap(), FUi.Panel1->width(), FUi.Panel1->height(), devicePixelRatioF(), FPicture);
    FUi.Image1->setPixmap(QPixmap::fromImage(FPicture));
    FPictureMap.emplace(CurrentBitmap(), FUi.Panel1->width(), FUi.Panel1->height(), devicePixelRatioF());
    FUi.Image1->setAccessibleDescription(PictureDescription());
}

QString TForm1::PictureDescription() const {
    const QSize Shown = FPicture.deviceIndependentSize().toSize();
    QString Text = QStringLiteral("Shown at %1 by %2 pixels; the file is %3 bytes")
                       .arg(Shown.width())
                       .arg(Shown.height())
                       .arg(Bitmap ? Bitmap->BM_FileSize : 0);
    // Keyboard users get the pointer's tip for the pixel at the centre.
    if (FPictureMap && FPictureMap->CentreCell()) {
        Text += QStringLiteral(". At the centre, ") +
                PictureTipAt(QPointF(FPictureMap->Width() / 2, FPictureMap->Height() / 2));
    }
    return Text;
}

void TForm1::ExplainReportLines(const std::vector<TFinding>& Findings) {
    const std::vector<std::string> Tips = ReportLineTips(Findings);
    for (int Line = 0; Line < FUi.ListBox1->count() && static_cast<std::size_t>(Line) < Tips.size(); ++Line) {
        FUi.ListBox1->item(Line)->setToolTip(FromUtf8(Tips[static_cast<std::size_t>(Line)]));
    }
}

QString TForm1::PictureTipAt(const QPointF At) const {
    const std::optional<TPictureCell> Cell = FPictureMap ? FPictureMap->CellAt(At.x(), At.y()) : std::nullopt;
    if (!Cell || !Bitmap) return {};
    const QPoint Pixel(static_cast<int>(Cell->PictureX), static_cast<int>(Cell->PictureY));
    const QRgb Shown = FPicture.valid(Pixel) ? FPicture.pixel(Pixel) : 0;
    return FromUtf8(PictureCellText(*Bitmap, *Cell, Shown & 0xFFFFFFu));
}

bool TForm1::eventFilter(QObject* const Watched, QEvent* const Event) {
    const bool Moved = Event->type() == QEvent::MouseMove;
    if (Watched != FUi.Image1 || !(Moved || Event->type() == QEvent::ToolTip)) {
        return QWidget::eventFilter(Watched, Event);
    }
    const QPoint At = Moved ? static_cast<QMouseEvent*>(Event)->position().toPoint()
                            : static_cast<QHelpEvent*>(Event)->pos();
    const QString Tip = PictureTipAt(At);
    if (Tip.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(FUi.Image1->mapToGlobal(At), Tip, FUi.Image1);
    }
    // A move goes on to the label as well; the tip's own event is answered here.
    return !Moved;
}

void TForm1::RedrawAtCurrentScale() {
    if (!FPicture.isNull() && FPicture.devicePixelRatio() != devicePixelRatioF()) {
        FHost.RunHandler([this] { BMStream_to_Image(); });
    }
}
