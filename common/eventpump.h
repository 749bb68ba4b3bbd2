#pragma once

namespace vc {

// Lets pending window events run while long work goes on in the user-interface thread.
class EventPump {
public:
    virtual ~EventPump() = default;
    virtual void yield() = 0;
};

// Processes the Qt event queue of the current thread.
class QtEventPump final : public EventPump {
public:
    void yield() override;
};

// For programs without a window.
class NoEventPump final : public EventPump {
public:
    void yield() override {}
};

}  // namespace vc
