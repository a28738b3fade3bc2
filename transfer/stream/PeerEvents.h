#pragma once

#include "transfer/stream/BrowserEvents.h"
#include "transfer/stream/WindowEvents.h"

class Device;
class LFile;

// Everything the peer service and the transfers raise: what the window hears and what the
// browsers hear. Whoever makes a transfer hands it the events it raises.
class PeerEvents : public WindowEvents, public BrowserEvents {};

// The browsers' notice of an entry that came from (`isLeft`) or went to `peer`: a file of kind
// 2 with its size, and why it failed when it did.
ChatNotice fileNotice(const LFile& entry, const Device& peer, bool isLeft);
