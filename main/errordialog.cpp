#include "errordialog.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>

namespace {

// The widest run of text without a break that the dialog shows as it is.
constexpr int MAX_UNBROKEN_WIDTH = 320;
constexpr QChar ZERO_WIDTH_SPACE(0x200B);

// The label wraps only between words, so a long file name would run off the dialog's edge: a zero-width
// space wherever a run without blanks grows too wide gives the wrap a place to break it.
QString WithBreaksInLongRuns(const QString& Text, const QFontMetrics& Metrics) {
    QString Result;
    int RunWidth = 0;
    QTextBoundaryFinder Graphemes(QTextBoundaryFinder::Grapheme, Text);
    for (qsizetype Start = 0, End = Graphemes.toNextBoundary(); End != -1;
         Start = End, End = Graphemes.toNextBoundary()) {
        const QString Grapheme = Text.mid(Start, End - Start);
        if (Grapheme.front().isSpace()) {
            RunWidth = 0;
        } else {
            const int Width = Metrics.horizontalAdvance(Grapheme);
            if (RunWidth > 0 && RunWidth + Width > MAX_UNBROKEN_WIDTH) {
                Result += ZERO_WIDTH_SPACE;
                RunWidth = 0;
            }
            RunWidth += Width;
        }
        Result += Grapheme;
    }
    return Result;
}

}  // namespace

std::string ErrorDialogMessage(const std::string_view Message) {
    std::string Text(Message);
    if (!Text.empty() && Text.back() != '.') {
        Text += '.';
    }
    return Text;
}

void SetUpErrorDialog(QMessageBox& Box, const QString& Title, const std::string_view Message,
                      const std::string_view Reason) {
    Box.setWindowTitle(Title);
    Box.setIcon(QMessageBox::Critical);
    // A file name is shown as typed: "<b>" or "<img ...>" in it is text, not markup.
    Box.setTextFormat(Qt::PlainText);
    const QString Text = QString::fromStdString(ErrorDialogMessage(Message)) +
                         QStringLiteral("\n\nPress OK to ignore the error and go on.\nPress Cancel to end the program.");
    Box.setText(WithBreaksInLongRuns(Text, Box.fontMetrics()));
    Box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Cancel);
    Box.setWindowModality(Qt::ApplicationModal);
    if (!Reason.empty()) Box.setDetailedText(QString::fromUtf8(Reason.data(), static_cast<qsizetype>(Reason.size())));
}
