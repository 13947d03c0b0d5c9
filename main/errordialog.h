#pragma once

#include <QMessageBox>
#include <QString>
#include <string>
#include <string_view>

// The message with "." appended unless it is empty or already ends with one.
std::string ErrorDialogMessage(std::string_view Message);

// Fills a message box as the error dialog: the title, the error icon, the message and what the
// two buttons do; OK is the default, Cancel answers Escape and the close box. A reason, where there is one,
// is offered under "Show Details...", the message staying as it is.
void SetUpErrorDialog(QMessageBox& Box, const QString& Title, std::string_view Message, std::string_view Reason = {});
