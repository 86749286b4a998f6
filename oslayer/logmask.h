#pragma once
// Secrets in texts bound for a log that other users may read: a token, a
// code or a password digest keeps its first few characters, enough to tell
// two apart, and the rest becomes "***".
#include <cstddef>
#include <string>
#include <string_view>

namespace kos {

// The secret's first characters (four at most, and no more than a quarter
// of it) followed by "***"; an empty text stays empty.
std::string maskSecret(std::string_view utf8);
std::wstring maskSecret(std::wstring_view text);

// The text with the value of every secret field masked as maskSecret does,
// wherever it stands: "Name":"value" and "Name":12345 (JSON, a string or a
// number; the name compared as JSON reads it, "\u0069dcard" as "idcard")
// and name=value (a form or an address's query, up to '&', a blank, a quote
// or '#'). The secret fields, by name without regard to case: token,
// accesstoken, access_token, password, pwd, captcha, mobilemsg (a text
// message's code); who the player is: identity, idcard, id_card, idno,
// id_number, certno and cardno (an identity card's number), realname,
// real_name, truename, fullname and name, phone, mobile, mobilestr and
// mobilenumber (a phone number). A mobile phone number (eleven digits, "13"
// to "19" first) is masked wherever it stands as a word of its own, an
// identity number (17 digits, then a digit or an X) wherever it stands at
// all: in a word, in a sentence, under any name.
std::string maskSecretFields(std::string_view utf8);
std::wstring maskSecretFields(std::wstring_view text);

// Where a text bound for a log is cut to at most max characters: at max, or
// before the number the cut would split (a part of a number is no longer
// known for one to mask).
size_t logCutPoint(std::string_view utf8, size_t max);
size_t logCutPoint(std::wstring_view text, size_t max);

}  // namespace kos
