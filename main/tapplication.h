#pragma once

#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formhost.h"
#include "formtext.h"

class TFirstLoad;
class TForm1;

// Our stand-in for the toolkit's application object: builds, shows and finally destroys the main
// form, runs the event loop, and is the one place that catches what a handler throws.
// A QApplication must exist for as long as this object is used.
class TApplication final : public TFormHost {
public:
    // Answers a shown error dialog; the default runs it modally and waits for the user.
    using TDialogAnswer = std::function<QMessageBox::StandardButton(QMessageBox& Box)>;

    TApplication();

    // Begins reading the application icon, which is set before the first window or dialog shows. Nothing is shown.
    void Initialize();
    // FormCreate runs inside, its first load taking FirstFileName; a failure there is reported before anything
    // is shown.
    std::unique_ptr<TForm1> CreateForm(const std::string& FirstFileName = DEFAULT_FILE_NAME);
    // The same, its first load begun before.
    std::unique_ptr<TForm1> CreateForm(std::unique_ptr<TFirstLoad> FirstLoad);
    void ShowMainForm(TForm1& Form);
    // Shows the form and runs the event loop until a close request or a Cancel in the error dialog.
    // Skips both when the program was already told to end.
    void Run(TForm1& Form);

    void RunHandler(const std::function<void()>& Handler) override;
    void Terminate() override;
    bool Terminated() const { return FTerminated; }

    // The executable's file name without directory and extension.
    static QString Title();
    void SetDialogAnswer(TDialogAnswer Answer) { FDialogAnswer = std::move(Answer); }

private:
    void ShowException(std::string_view Message, std::string_view Reason = {});
    // The icon Initialize began to read, set as the application's once it is read; then nothing more.
    void SetIconOnce();

    TDialogAnswer FDialogAnswer;
    bool FTerminated = false;
    std::future<std::vector<QImage>> FIconImages;
};
