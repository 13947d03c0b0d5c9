#pragma once

#include <QColor>
#include <QFont>

class QListWidget;
class QWidget;

// The report's text and the list's focus mark keep at least these contrasts against the list's background.
inline constexpr double REPORT_TEXT_CONTRAST = 4.5;
inline constexpr double FOCUS_MARK_CONTRAST = 3;

// The contrast ratio of two colours as accessibility guidelines define it, from 1 to 21.
double ContrastRatio(const QColor& First, const QColor& Second);

// The largest font, at most the requested size, in which every line of the widest report a file can give shows
// whole in List and all its lines show without scrolling: of the family the system gives for the request where
// that is the requested one, otherwise of that family or of a narrow face of a common system's family.
QFont FittedReportFont(QListWidget& List, const QFont& Requested);

// Sets the report list up, and the edit box that shares its font: rows as tall as their font, a focus mark in the
// text's own colour, text that keeps its contrast against the background, and the fitted font.
void SetUpReportList(QListWidget& List, QWidget& FontPartner);
