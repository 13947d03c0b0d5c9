#pragma once

#include <cstdint>

#include <QImage>

#include "rgraphics.h"

// Paints the bitmap into Image, resized to the picture (Format_RGB32). Per axis, a bitmap that fits the
// client size is enlarged by the largest whole factor; a larger one is reduced by the smallest whole k
// that fits, each picture pixel the rounded mean of the k source pixels (k x k where both axes reduce)
// it covers. An empty bitmap, or a client size below 1, gives a 0 x 0 image.
// Raises EOutOfMemory, leaving Image as it was, when the picture cannot be allocated.
void DrawBitmapToImage(const TBitmap& Bitmap, std::int32_t ClientWidth, std::int32_t ClientHeight, QImage& Image);

// The same for a client area measured in logical pixels on a screen of device pixel ratio Ratio, drawn in device
// pixels and marked with that ratio, so that it is shown one to one and every block is whole device pixels: scaled
// into what ScaleForScreen gives, each of its units Block x Block device pixels.
void DrawBitmapForScreen(const TBitmap& Bitmap, std::int32_t ClientWidth, std::int32_t ClientHeight, double Ratio,
                         QImage& Image);
