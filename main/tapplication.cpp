#include "tapplication.h"

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QThread>
#include <exception>
#include <system_error>
#include <new>

#include "errordialog.h"
#include "errors.h"
#include "icon_sides.h"
#include "unit1.h"

namespace {

QMessageBox::StandardButton RunDialog(QMessageBox& Box) {
    return static_cast<QMessageBox::StandardButton>(Box.exec());
}

}  // namespace

TApplication::TApplication() : FDialogAnswer(RunDialog) {}

QString TApplication::Title() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

namespace {

std::vector<QImage> ReadIconImages() {
    std::vector<QImage> Images;
    for (const int Side : ICON_SIDES) {
        QImageReader Reader(QStringLiteral(":/MAINICON/bmpviewer_%1.png").arg(Side), "PNG");
        // The format is known: left to guess, the reader first asks every image format plugin, loading each one.
        Reader.setAutoDetectImageFormat(false);
        Images.push_back(Reader.read());
    }
    return Images;
}

// Pixmaps belong to the thread of the window system, so the icon is made there from the images.
QIcon IconOf(const std::vector<QImage>& Images) {
    QIcon Icon;
    for (const QImage& Image : Images) Icon.addPixmap(QPixmap::fromImage(Image));
    return Icon;
}

}  // namespace

void TApplication::Initialize() {
    // The toolkit's accessibility connects to the session bus, which may fork a helper; done first, so that the fork
    // never meets the thread below inside the dynamic loader (its first calls bind symbols), which could leave the
    // forked child stuck.
    static_cast<void>(QAccessible::isActive());
    // Decoding the icon's six sizes takes about a millisecond, better spent beside the form's construction.
    try {
        FIconImages = std::async(std::launch::async, ReadIconImages);
    } catch (const std::system_error&) {
        FIconImages = std::async(std::launch::deferred, ReadIconImages);
    }
}

void TApplication::SetIconOnce() {
    if (FIconImages.valid()) QApplication::setWindowIcon(IconOf(FIconImages.get()));
}

std::unique_ptr<TForm1> TApplication::CreateForm(const std::string& FirstFileName) {
    return CreateForm(std::make_unique<TFirstLoad>(FirstFileName));
}

std::unique_ptr<TForm1> TApplication::CreateForm(std::unique_ptr<TFirstLoad> FirstLoad) {
    return std::make_unique<TForm1>(*this, std::move(FirstLoad));
}

void TApplication::ShowMainForm(TForm1& Form) {
    SetIconOnce();
    Form.show();
    Form.Controls().ButtonClose->setFocus();
}

void TApplication::Run(TForm1& Form) {
    if (FTerminated) {
        return;
    }
    ShowMainForm(Form);
    QApplication::exec();
}

void TApplication::RunHandler(const std::function<void()>& Handler) {
    // After Cancel the program is on its way out: nothing more runs and no second dialog appears.
    if (FTerminated) {
        return;
    }
    try {
        Handler();
    } catch (const std::bad_alloc&) {
        ShowException("Out of memory");
    } catch (const Exception& Error) {
        ShowException(Error.what(), Error.Reason());
    } catch (const std::exception& Error) {
        ShowException(Error.what());
    } catch (...) {
        ShowException("Unknown exception");
    }
}

void TApplication::Terminate() {
    FTerminated = true;
    // With no loop running, exit would only leave the next loop to return at once; Run checks the flag.
    // exit, not quit: quit would first ask the form to close, and the form answers that by terminating.
    if (QThread::currentThread()->loopLevel() > 0) {
        QCoreApplication::exit(0);
    }
}

void TApplication::ShowException(const std::string_view Message, const std::string_view Reason) {
    SetIconOnce();
    QMessageBox Box;
    SetUpErrorDialog(Box, Title(), Message, Reason);
    if (FDialogAnswer(Box) != QMessageBox::Ok) {
        Terminate();
    }
}
