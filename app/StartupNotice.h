#pragma once

#include "base/Config.h"
#include "store/SqliteFile.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Corvane;
class MessageDB;
class TokenDBUtil;

// What start-up found wrong that the user has to hear of: the window says it all in one
// notice, without stopping the start.
struct StartupFindings {
    std::vector<Config::Unreadable> unreadable; // settings whose defaults apply instead
    std::optional<int> tcpPortTaken;            // a port that could not be had
    std::optional<int> udpPortTaken;
    Config::FolderState receiveFolder = Config::FolderState::Usable;
    QString receivePath;
    std::optional<SqliteFile::Broken> history; // the chat history's file, moved aside
    std::optional<SqliteFile::Broken> tokens;  // the admitted browsers' file, moved aside

    // Asks the settings, the peer service and both stores, opening a store not open yet. A
    // store hands over a broken file once, so this is for the one notice at start-up.
    static StartupFindings gather(const Config& settings, const Corvane& core,
                                  const MessageDB& history, TokenDBUtil& tokens);
};

// The notice's lines, in the order of the findings, each with what it stops and how to mend
// it; empty when all is well.
QStringList startupNotice(const StartupFindings& found);
