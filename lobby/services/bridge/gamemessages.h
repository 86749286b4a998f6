#pragma once
// The lobby's messages to a running game over the bridge, written as JSON
// (texts escaped as JSON requires, other bytes unchanged). Without anything
// to escape they are byte for byte the forms games were built against.
// The "gameid" they carry is the main game's, GAME_ID_MAIN.
#include <QByteArray>

#include <string>

#include "libcommon/gamedefs.h"

namespace gamemessages {

// bridgetype::Login, log in again: {"type":0, "gameid":82, "param":"<token>"} (a
// blank after each comma); token in the ANSI code page.
QByteArray Login(const std::string& token);
// bridgetype::Pay, the result of a payment: {"type":1,"gameid":82,"result":R,
// "code":C,"msg":"<msg>"}; result 0 only for code 90002.
QByteArray PayResult(int code, const std::string& msg);
// bridgetype::RealNameStatus: type, code, message and data {cert,
// reconfirm, status, desc}.
QByteArray RealNameStatus(int code, const std::string& message, int cert, int reconfirm, int status,
                          const std::string& desc);
// bridgetype::RealNameSubmit with data {status, desc, reconfirm}.
QByteArray RealNameSubmitted(int code, const std::string& message, int status, const std::string& desc, int reconfirm);
// bridgetype::RealNameSubmit without data.
QByteArray RealNameRefused(int code, const std::string& message);

// The answer to the game for the publisher's real-name status reply (JSON
// with code, message and data {cert, reconfirm, status, desc}); empty when
// the reply has no message. parsed: whether the reply was JSON at all.
QByteArray AnswerRealNameStatus(const QByteArray& reply, bool& parsed);
// The answer to the game for the publisher's reply to a real-name
// submission: with data for codes 30000 and 30001, without for 30011 and
// 30012, none (empty) for anything else.
QByteArray AnswerRealNameSubmit(const QByteArray& reply);

}  // namespace gamemessages
