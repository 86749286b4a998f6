#pragma once
// Secrets in texts bound for a log that other users may read: a token, a
// code or a password digest keeps its first few characters, enough to tell
// two apart, and the rest becomes "***".
#include <string>
#include <string_view>

namespace kos {

// The secret's first characters (four at most, and no more than a quarter
// of it) followed by "***"; an empty text stays empty.
std::string maskSecret(std::string_view utf8);
std::wstring maskSecret(std::wstring_view text);

// The text with the value of every secret field masked as maskSecret does,
// wherever it stands: "Name":"value" and "Name":12345 (JSON, a string or a
// number) and name=value (a form or an address's query, up to '&', a blank,
// a quote or '#'). The secret fields, by name without regard to case:
// token, accesstoken, access_token, password, pwd, captcha, mobilemsg (a
// text message's code); who the player is: identity and idcard (an identity
// card's number), realname and fullname, phone, mobile, mobilestr and
// mobilenumber (a phone number). A mobile phone number (eleven digits, "13"
// to "19" first) is masked wherever it stands as a word of its own.
std::string maskSecretFields(std::string_view utf8);
std::wstring maskSecretFields(std::wstring_view text);

}  // namespace kos
