#pragma once

#include <functional>

// What the form needs from the application object that owns it; the form never names the owner.
class TFormHost {
public:
    virtual ~TFormHost() = default;
    // Runs one event handler. Whatever it throws is caught and reported here, never passed on.
    virtual void RunHandler(const std::function<void()>& Handler) = 0;
    // Ends the event loop; the form stays until its owner destroys it.
    virtual void Terminate() = 0;
};
