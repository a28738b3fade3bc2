#pragma once

namespace platform {

// The default output device of the desktop's sound server. Every call throws
// std::runtime_error whose message names the step that failed.
int outputVolumePercent();
void setOutputVolumePercent(int percent);
void setOutputMuted(bool muted);

} // namespace platform
