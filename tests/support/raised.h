#pragma once

#include <functional>
#include <string>

#include "errors.h"

// The message of the TError that Action raises, or "nothing raised"; any other exception passes on.
template <typename TError = Exception>
std::string MessageRaisedBy(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const TError& Error) {
        return Error.what();
    }
    return "nothing raised";
}
