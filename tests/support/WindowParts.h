#pragma once

#include "base/Config.h"
#include "core/PeerSignals.h"
#include "store/MessageDB.h"
#include "ui/CorvaneWindow.h"
#include "web/TokenDBUtil.h"

#include <memory>

// What a window is made with when no peer service runs: the process's settings, the events it
// hears, with nothing behind them (the test raises them), the history of the settings folder
// of the moment and the token store. Made before the window and kept until after it.
struct WindowParts {
    PeerSignals events;
    MessageDB history;
    TokenDBUtil tokens;

    CorvaneWindow::Services services() { return {config, events, nullptr, history, tokens}; }
    std::unique_ptr<CorvaneWindow> window() { return std::make_unique<CorvaneWindow>(services()); }
};
