#include "tapplication.h"

#include <QApplication>
#include <QFileInfo>
#include <QThread>
#include <exception>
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

QIcon TApplication::MainIcon() {
    QIcon Icon;
    for (const int Side : ICON_SIDES) {
        Icon.addFile(QStringLiteral(":/MAINICON/bmpviewer_%1.png").arg(Side), QSize(Side, Side));
    }
    return Icon;
}

void TApplication::Initialize() { QApplication::setWindowIcon(MainIcon()); }

std::unique_ptr<TForm1> TApplication::CreateForm(const std::string& FirstFileName) {
    return CreateForm(std::make_unique<TFirstLoad>(FirstFileName));
}

std::unique_ptr<TForm1> TApplication::CreateForm(std::unique_ptr<TFirstLoad> FirstLoad) {
    return std::make_unique<TForm1>(*this, std::move(FirstLoad));
}

void TApplication::ShowMainForm(TForm1& Form) {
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
    QMessageBox Box;
    SetUpErrorDialog(Box, Title(), Message, Reason);
    if (FDialogAnswer(Box) != QMessageBox::Ok) {
        Terminate();
    }
}
