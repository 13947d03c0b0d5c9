#include "errordialog.h"

std::string ErrorDialogMessage(const std::string_view Message) {
    std::string Text(Message);
    if (!Text.empty() && Text.back() != '.') {
        Text += '.';
    }
    return Text;
}

void SetUpErrorDialog(QMessageBox& Box, const QString& Title, const std::string_view Message) {
    Box.setWindowTitle(Title);
    Box.setIcon(QMessageBox::Critical);
    Box.setText(QString::fromStdString(ErrorDialogMessage(Message)) +
                QStringLiteral("\n\nPress OK to ignore the error and go on.\nPress Cancel to end the program."));
    Box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Cancel);
    Box.setWindowModality(Qt::ApplicationModal);
}
