#include "placement.h"

#include <algorithm>

namespace {

int FittedStart(const int Start, const int Length, const int AreaStart, const int AreaLength) {
    if (Length >= AreaLength) {
        return AreaStart;
    }
    return std::clamp(Start, AreaStart, AreaStart + AreaLength - Length);
}

// One axis of the client area: the stored length where it fits the room, with a scroll bar's room added where
// the other axis scrolls and the room allows it; the room where it does not fit.
int FittedLength(const int Stored, const int Room, const bool OtherAxisScrolls, const int Bar) {
    return std::max(1, std::min(Room, Stored + (OtherAxisScrolls ? Bar : 0)));
}

}  // namespace

QPoint FittedFrameTopLeft(const QRect& Frame, const QRect& Available) {
    return {FittedStart(Frame.left(), Frame.width(), Available.left(), Available.width()),
            FittedStart(Frame.top(), Frame.height(), Available.top(), Available.height())};
}

QRect FittedClientArea(const QPoint& StoredPlace, const QSize& StoredSize, const QMargins& Frame,
                       const QRect& Available, const double Ratio, const QSize& BarExtents) {
    const QMargins Rounding = Ratio == 1 ? QMargins() : QMargins(1, 1, 1, 1);
    const QMargins Margins = Frame + Rounding;
    const QRect Area = Available - Rounding;
    const QSize Room = Area.size().shrunkBy(Margins);
    // A bar across one axis takes room from the other, which may then need a bar of its own.
    bool Across = StoredSize.width() > Room.width();
    bool Down = StoredSize.height() > Room.height();
    Across = Across || (Down && StoredSize.width() + BarExtents.width() > Room.width());
    Down = Down || (Across && StoredSize.height() + BarExtents.height() > Room.height());
    const QSize Size(FittedLength(StoredSize.width(), Room.width(), Down, BarExtents.width()),
                     FittedLength(StoredSize.height(), Room.height(), Across, BarExtents.height()));
    const QPoint Offset(Margins.left(), Margins.top());
    const QRect Wanted(StoredPlace - QPoint(Rounding.left(), Rounding.top()), Size.grownBy(Margins));
    return {FittedFrameTopLeft(Wanted, Area) + Offset, Size};
}
