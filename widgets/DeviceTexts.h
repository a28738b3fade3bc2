#pragma once

#include "device/Device.h"

#include <QString>

// Texts that the device rows and their copy actions make from a peer's record. Names come
// from the network, so they are made safe to show before they reach a label.
namespace DeviceTexts {

// `text` with every control character, bidirectional control and line or paragraph separator
// replaced by a visible stand-in (the Control Pictures for C0 and DEL, "<U+XXXX>" otherwise),
// so that a name can neither hide part of itself nor reorder what follows it.
QString visible(const QString& text);

// "http://" + address + ":" + port: the device's web service.
QString webAddress(const Device& device);

// The five lines that "复制所有" puts on the clipboard; the last one ends without a line break.
QString summary(const Device& device);

} // namespace DeviceTexts
