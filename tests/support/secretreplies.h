#pragma once
// Who the player is, as the publishers' real-name services answer it: the
// identity number and the real name under every name the services give
// them, the names written with JSON's escapes, and the number in a
// message's free text. The lobby's log and the SDK's debug log are both
// held to this one table: neither may show more than a mask's first
// characters of them.
#include <string>
#include <vector>

namespace kivotest {

inline const std::string kIdentityNumber = "110101199003074514";
inline const std::string kIdentityNumberX = "11010519491231002X";
inline const std::string kRealName = "欧阳娜娜";

// What of them no log may hold: all but the first characters a mask keeps.
inline const std::vector<std::string> kHiddenParts = {"0101199003074514", "0519491231002X", "阳娜娜"};

struct SecretReply {
    const char* what;
    std::string body;  // JSON without blanks, as a fault rule carries it
};

inline std::vector<SecretReply> secretReplies() {
    const std::string n = kIdentityNumber, x = kIdentityNumberX, name = kRealName;
    auto reply = [](const std::string& message, const std::string& data) {
        return "{\"code\":30000,\"message\":\"" + message + "\",\"data\":{\"status\":1,\"type\":1,\"cert\":1," + data +
               "}}";
    };
    return {
        {"id_card, name", reply("ok", "\"id_card\":\"" + n + "\",\"name\":\"" + name + "\"")},
        {"idNo, trueName", reply("ok", "\"idNo\":\"" + x + "\",\"trueName\":\"" + name + "\"")},
        {"certNo, real_name", reply("ok", "\"certNo\":\"" + n + "\",\"real_name\":\"" + name + "\"")},
        {"cardNo as a number, NAME", reply("ok", "\"cardNo\":" + n + ",\"NAME\":\"" + name + "\"")},
        {"id_number, realName", reply("ok", "\"id_number\":\"" + x + "\",\"realName\":\"" + name + "\"")},
        {"escaped names", reply("ok", "\"\\u0069dcard\":\"" + n + "\",\"re\\u0061l\\u004Eame\":\"" + name + "\"")},
        {"a number in message", reply("身份证" + n + "已被使用", "\"desc\":\"x\"")},
        {"a number in msg", "{\"code\":30011,\"msg\":\"证件号ID" + x + "格式错误\"}"},
        {"a number in a word", "{\"code\":30011,\"message\":\"id=" + n + "&ok\",\"detail\":\"no" + x + "\"}"},
        {"an encoded sentence", "{\"code\":30011,\"message\":\"%E8%AF%81" + n + "%E5%B7%B2\"}"},
    };
}

}  // namespace kivotest
