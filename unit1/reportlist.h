#pragma once

class QListWidget;
class QWidget;

// Sets the report list up, and the edit box that shares its font (the layout asks for both in a style sheet):
// - the font is the largest, at most the requested size, in which every line of the widest report a file can give
//   shows whole and all its lines show without scrolling: of the family the system gives for the request where that
//   is the requested one, otherwise of that family or of a narrow face of a common system's family;
// - rows as tall as their font, whatever room a style adds around them;
// - text of at least 4.5:1 contrast against the list, and the focused row marked in the text's own colour.
void SetUpReportList(QListWidget& List, QWidget& FontPartner);
