#pragma once

#include <QPoint>
#include <QRect>

// Where a window's frame goes so that all of it lies inside a screen's available area (the screen without
// its panels and docks): where it is when it fits, otherwise moved the least distance that makes it fit.
// On an axis where the area is shorter than the frame, the frame starts at the area's start.
QPoint FittedFrameTopLeft(const QRect& Frame, const QRect& Available);
