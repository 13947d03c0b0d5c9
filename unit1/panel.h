#pragma once

#include <cstdint>

// Panel1's size in the form's stored layout, both ways: the client size the picture is drawn to fit. The form
// reads it from the panel; whatever else draws for the panel takes it from here, and a form test checks that
// the two agree.
inline constexpr std::int32_t PANEL_SIZE = 588;
