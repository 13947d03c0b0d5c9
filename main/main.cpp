#include <QApplication>
#include <QMessageLogContext>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commandline.h"
#include "console.h"
#include "fontwarmup.h"
#include "quitsignals.h"
#include "startcommand.h"
#include "sysutils.h"
#include "tapplication.h"
#include "unit1.h"

namespace {

// What the toolkit says while it starts, held back until it is known to have started.
struct THeldMessage {
    QtMsgType Type;
    std::string Category;
    QString Text;
};

std::vector<THeldMessage> HeldMessages;

// A toolkit that finds no window system it can use (no display, one that cannot be reached, a platform
// that cannot be loaded) ends in a fatal message and an abort; say instead what to do, and exit 1.
void HoldStartMessage(const QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    if (Type == QtFatalMsg) {
        std::fputs("bmpviewer: no display can be opened; run it under Xvfb (xvfb-run -a bmpviewer) "
                   "or set QT_QPA_PLATFORM=offscreen\n",
                   stderr);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    HeldMessages.push_back({Type, Context.category != nullptr ? Context.category : "", Text});
}

std::unique_ptr<QApplication> StartToolkit(int& argc, char* argv[]) {
    const QtMessageHandler Previous = qInstallMessageHandler(HoldStartMessage);
    auto Toolkit = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(Previous);
    for (const THeldMessage& Message : HeldMessages) {
        const QMessageLogContext Context(nullptr, 0, nullptr, Message.Category.c_str());
        qt_message_output(Message.Type, Context, Message.Text);
    }
    HeldMessages.clear();
    return Toolkit;
}

constexpr int EXIT_USAGE = 2;

// Help and version go to standard output, and count as done only once they got there.
int Printed(const std::string& Text) {
    std::fputs(Text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before any open: a closed stream's number would go to the quit signals' pipe or the display's socket.
    OpenMissingStandardStreams();
    // Before the toolkit, which would want a display first.
    const TStartCommand Command = ParseStartCommand(CommandLineArguments(argc, argv));
    // A Windows GUI program has no console: what it prints goes to the one it was started from.
    if (Command.Action != TStartCommand::TAction::Start) Console::UseParentConsole();
    switch (Command.Action) {
        case TStartCommand::TAction::Usage:
            std::fprintf(stderr, "bmpviewer: %s. %s\n", Command.Problem.c_str(), VIEWER_USAGE);
            return EXIT_USAGE;
        case TStartCommand::TAction::Help:
            return Printed(std::string(VIEWER_USAGE) + "\n" + VIEWER_HELP);
        case TStartCommand::TAction::Version:
            return Printed("bmpviewer " BMPV_VERSION "\n");
        case TStartCommand::TAction::Start:
            break;
    }
    // First of all, so that an early Ctrl+C also ends the program as closing the window does.
    TQuitSignals QuitSignals;
    // Read while the toolkit starts, which takes about as long.
    auto FirstLoad = std::make_unique<TFirstLoad>(Command.FileName);
    const TFontWarmUp FontWarmUp;
    // The command line is the viewer's own: the toolkit is given none of it to read options from.
    int ToolkitArgc = 1;
    char* ToolkitArgv[] = {argv[0], nullptr};
    const std::unique_ptr<QApplication> Toolkit = StartToolkit(ToolkitArgc, ToolkitArgv);
    TApplication Application;
    std::unique_ptr<TForm1> Form1;
    QuitSignals.Connect([&Application] { Application.Terminate(); },
                        [&Application, &Form1] {
                            Application.Terminate();
                            Form1.reset();
                        });
    Application.Initialize();
    Form1 = Application.CreateForm(std::move(FirstLoad));
    Application.Run(*Form1);
    Form1.reset();
    return EXIT_SUCCESS;
}
