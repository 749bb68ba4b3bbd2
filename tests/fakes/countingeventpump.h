#pragma once

#include <functional>

#include "common/eventpump.h"

namespace vc {

// Counts the yields of long work; `onYield` lets a test act in the middle of it, as a click
// handled during the yield would.
class CountingEventPump final : public EventPump {
public:
    int count = 0;
    std::function<void()> onYield;

    void yield() override {
        ++count;
        if (onYield) onYield();
    }
};

}  // namespace vc
