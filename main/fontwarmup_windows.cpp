#include "fontwarmup.h"

// The toolkit takes its fonts from the system's own font service here, which it starts itself.
TFontWarmUp::TFontWarmUp() = default;

TFontWarmUp::~TFontWarmUp() = default;
