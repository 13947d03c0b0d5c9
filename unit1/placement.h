#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where a window's frame goes so that all of it lies inside a screen's available area (the screen without
// its panels and docks): where it is when it fits, otherwise moved the least distance that makes it fit.
// On an axis where the area is shorter than the frame, the frame starts at the area's start.
QPoint FittedFrameTopLeft(const QRect& Frame, const QRect& Available);

// The client area's place and size for a window whose frame's top-left corner is stored as StoredPlace and
// whose client area is stored as StoredSize (its content's size), framed by Frame, on a screen whose available
// area is Available, all in the toolkit's logical pixels:
// - where the framed window fits the area, it keeps its size;
// - where it does not, it is made just small enough to fit, and its content scrolls: BarExtents gives the
//   width of the vertical scroll bar and the height of the horizontal one, and the window keeps room for a bar
//   where the area has it, so that only the axis that does not fit scrolls;
// - then its frame is placed as FittedFrameTopLeft places it.
// At a device pixel ratio other than 1 the toolkit rounds each of these lengths to whole logical pixels, each
// up to half a pixel off; the fit then takes the frame a pixel wider and the area a pixel narrower on every
// side, so that the frame lies inside the area in device pixels too.
QRect FittedClientArea(const QPoint& StoredPlace, const QSize& StoredSize, const QMargins& Frame,
                       const QRect& Available, double Ratio, const QSize& BarExtents);
