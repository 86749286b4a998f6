#pragma once
// The messages of the game bridge, one entry per type: its number, how its
// request is read, what the lobby does with it, how the game is answered,
// the answer when it is too long to be read, and where it waits for its
// turn. A new type is one entry in kBridgeMessages (bridgemessages.cpp),
// which holds all of that itself.
#include <QByteArray>

#include <rapidjson/document.h>

#include <string>

class CKivoLogin;

// The names of the type numbers the lobby also writes outside their entry
// (the messages it sends, the SDK's answers).
namespace bridgetype {
constexpr int None = -1;              // not a message the lobby answers
constexpr int Login = 0;              // to the game: log in again with this token
constexpr int Pay = 1;                // from the game: pay; to it: the result
constexpr int LoginAgain = 4;         // from the game: the player logs in again
constexpr int RealNameStatus = 2001;  // both ways: the real-name status
constexpr int RealNameSubmit = 2002;  // both ways: a real-name submission
}  // namespace bridgetype

// What one message of the game asks for.
struct GameRequest {
    int type = bridgetype::None;  // a bridgetype the lobby answers
    // Pay:
    std::string goods;   // ANSI code page, up to its first zero byte
    std::string server;  // the same
    int money = 0;       // more than 0
    // RealNameSubmit:
    std::string message;  // the message up to its first zero byte
};

// The request of one message (the bytes of one JSON object; a zero byte
// ends it).
GameRequest ReadGameRequest(std::string message);

// The name and identity number of a real-name submission; each stays
// empty when the message lacks it.
void ReadRealNameFields(const std::string& message, std::string& realname, std::string& idcard);

// One type of message.
struct BridgeMessage {
    // Where a request waits for its turn.
    enum Queue {
        SdkWindow,  // the SDK's windows, one open at a time
        Publisher,  // the publisher's web service, one request at a time
    };

    int type;  // the type number, a bridgetype where the lobby names it
    Queue queue;
    // Reads the request from the message (doc) and its text (up to its
    // first zero byte); false when it is not one the lobby answers. Null:
    // the type carries nothing to read.
    bool (*read)(const rapidjson::Document& doc, std::string& text, GameRequest& request);
    // What the lobby does with the request: for the SDK's windows, as it
    // arrives (it waits for the window itself); for the publisher, when its
    // turn comes.
    void (*handle)(CKivoLogin& bridge, const GameRequest& request);
    // Writes the answer to the game from what the SDK or the publisher
    // returned.
    void (*reply)(CKivoLogin& bridge, const QByteArray& outcome);
    // Answers a message of this type too long to be read; null: the
    // connection is closed, as the game must not wait for an answer.
    void (*tooLong)(CKivoLogin& bridge);
};

// The entry of a type number; null for none.
const BridgeMessage* FindBridgeMessage(int type);
