#pragma once

namespace platform {

// Makes the session's requests to end the program (log-out, kill, Ctrl+C) quit the event loop
// normally, so that peers still get this computer's offline notice. Call once, on the GUI
// thread, after the application object exists.
void quitOnTerminationRequests();

} // namespace platform
