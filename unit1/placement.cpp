#include "placement.h"

#include <algorithm>

namespace {

int FittedStart(const int Start, const int Length, const int AreaStart, const int AreaLength) {
    if (Length >= AreaLength) {
        return AreaStart;
    }
    return std::clamp(Start, AreaStart, AreaStart + AreaLength - Length);
}

}  // namespace

QPoint FittedFrameTopLeft(const QRect& Frame, const QRect& Available) {
    return {FittedStart(Frame.left(), Frame.width(), Available.left(), Available.width()),
            FittedStart(Frame.top(), Frame.height(), Available.top(), Available.height())};
}
