#pragma once

#include <QMetaType>

// A pending incoming transfer handed to the window for the user's consent. Its fields arrive
// with the command service; the window only passes the pointer on.
struct AcceptFiles;
Q_DECLARE_OPAQUE_POINTER(AcceptFiles*)
