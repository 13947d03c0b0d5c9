#pragma once

// Makes the main form a frame to assistive technology, as a top-level window is, where Qt would present a plain
// top-level widget as a client area, and a plain frame inside it a panel. Takes effect once, however often it is
// called.
void PresentFormAsFrame();
