#pragma once
// Requests to the publisher's SDK web service: start-up, order
// pre-creation, real-name status and game status. Each blocks the calling
// thread and never fails louder than its result.
#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "uihooks.h"

namespace portalkit {

constexpr const char kSdkVersion[] = "1.3.5";

struct OrderAnswer {
    int32_t code = 0;
    std::string msg;  // ANSI code page
    std::string orderId;
};

struct GameStatusAnswer {
    int32_t code = 0;
    int32_t status = 0;      // 0 no such game, 1 in integration, 2 online, 3 withdrawn
    std::string popContent;  // ANSI code page
    std::string msg;         // ANSI code page
};

class ApiService {
public:
    // Fetches the login and pay addresses for the game; 1 when the answer's
    // code was 10000, else 0.
    static int Init(const std::string& gameId);
    // Asks for an order; fills answer from the reply, leaves it as it was
    // when there is none.
    static void OrderPre(const PayRecord& record, OrderAnswer& answer);
    // The player's real-name type (1 = adult), or -2 when the service did
    // not say; updates the session's type and cert.
    static int RealNameStatus(const std::string& uid);
    // Whether the publisher lets the game run; signed. False when the
    // request failed: no answer, a server error (5xx), or an answer that is
    // no JSON object or carries no code (answer then keeps what it held).
    // Any other answer, whatever it says, is the service's word.
    static bool GameOnlineStatus(GameStatusAnswer& answer);
};

// The signed text of the game-status request and its signature.
std::string GameStatusSignText(const std::string& gameId, const std::string& time);

// A string percent-decoded and read from UTF-8 into the ANSI code page; a
// sequence that is cut short or not UTF-8 ends the text.
std::string DecodeUtf8UrlToAnsi(std::string_view text);

// Readers of one member of a JSON object; the target keeps its value when
// the value is not an object, the member is missing or of another type.
// Strings are taken into the ANSI code page.
void ReadJsonInt(const rapidjson::Value& object, const char* name, int32_t& target);
void ReadJsonString(const rapidjson::Value& object, const char* name, std::string& target);
void ReadJsonDecodedString(const rapidjson::Value& object, const char* name, std::string& target);

// Parses an answer; false (document unusable) when it is empty, does not
// parse or its root is not an object.
bool ParseAnswer(const std::wstring& answer, rapidjson::Document& doc);

// The readers of the service's answers, one per request.

// Start-up: code, and with code 10000 the addresses of data.
struct InitAnswer {
    int32_t code = 0;
    std::string loginUrl, payUnionId, payUrl;  // ANSI code page
};
// False when the answer does not parse or carries no code.
bool ReadInitAnswer(const std::wstring& answer, InitAnswer& read);
// Order pre-creation: answer keeps what the reply does not give.
void ReadOrderAnswer(const std::wstring& reply, OrderAnswer& answer);
// Game status: answer keeps what the reply does not give.
void ReadGameStatusAnswer(const std::wstring& reply, GameStatusAnswer& answer);

// Real-name status: code 30000 with a data object, read first, then
// applied to the session's values under its lock.
class RealNameStatusAnswer {
public:
    // False when the answer does not say (another code, no data).
    bool Read(const std::wstring& reply);
    // Takes type and cert from data, each kept when it cannot be read;
    // the type, or -2 when data has none.
    int Apply(int32_t& type, int32_t& cert) const;

private:
    rapidjson::Document m_doc;
    const rapidjson::Value* m_data = nullptr;
};

}  // namespace portalkit
