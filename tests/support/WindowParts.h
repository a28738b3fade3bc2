#pragma once

#include "core/PeerSignals.h"
#include "store/MessageDB.h"
#include "ui/CorvaneWindow.h"
#include "web/TokenDBUtil.h"

#include <memory>

// What a window is made with when no peer service runs: the events it hears, with nothing
// behind them (the test raises them), the history of the settings folder of the moment and the
// token store. Made before the window and kept until after it.
struct WindowParts {
    PeerSignals events;
    MessageDB history;
    TokenDBUtil tokens;

    std::unique_ptr<CorvaneWindow> window() {
        return std::make_unique<CorvaneWindow>(events, nullptr, history, tokens);
    }
};
