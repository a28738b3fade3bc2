#pragma once

#include <QString>

#include <cerrno>

// How a file entry ended, set where it happened: the card shows text(), the log name() and the
// detail. Short texts: the card's status line holds about twelve characters beside the word for
// the failure.
struct Outcome {
    enum class Kind {
        None,              // not ended, or ended well
        Refused,           // the user here said no to the offer
        RefusedByPeer,     // the peer (its user or its bounds) said no to the offer
        CancelledHere,     // the user here cancelled the entry
        SenderStopped,     // the sending peer stopped the entry
        ReceiverStopped,   // the receiving peer cancelled the entry or could not store it
        ConnectionLost,    // the connection broke while the entry was under way
        Unreachable,       // the peer does not take the connection
        NoRoute,           // no adapter of this computer is on the peer's network
        NoPeer,            // there is no peer to send to at all
        FolderUnavailable, // the receive folder cannot be opened
        CannotCreate,      // the file could not be made, for no reason below
        NoPermission,      // the system does not let the file be made or written
        DiskFull,          // the disk, its quota or the free-space reserve is full
        WriteFailed,       // a write failed, for no reason above
        NameRefused,       // a name that may not be written here
        NameNotFree,       // the name and each of its numbered variants are taken
        MovedAway,         // the file was moved or its folder deleted while it came
        Unreadable,        // the source could not be read whole
        BoundExceeded,     // the offer goes beyond what the receiver takes
    };

    Kind kind = Kind::None;
    QString detail; // for the log only: what the system said, which bound

    bool failed() const { return kind != Kind::None; }
    // The words of the entry's card; empty for None.
    QString text() const;
    // A short English name for the log ("disk-full").
    const char* name() const;

    static Outcome of(Kind kind, const QString& detail = QString()) { return {kind, detail}; }
    // The kind errno `error` names, `otherwise` for an errno that says nothing more specific.
    static Kind kindOfErrno(int error, Kind otherwise);
    // No file could be made for the received `name`: a name that may not be written, or what
    // the system said (`error`, errno by default).
    static Outcome notCreated(const QString& name, int error = errno);
    // A write of received bytes failed with `error` (errno by default).
    static Outcome notWritten(int error = errno);
};
