#pragma once

// This build's identity towards the update server: the code is compared with the server's
// codes, the name is shown to people.
namespace version {
inline constexpr int code = 2500904;
inline constexpr const char* name = "1.2";
} // namespace version
