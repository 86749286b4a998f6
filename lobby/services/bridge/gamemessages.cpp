/*
 * Writes the JSON that the lobby sends to a game, and turns the publisher's real-name replies into
 * such JSON. Members go through a rapidjson writer one by one, so the order of the calls is the
 * order of the bytes. The two Answer functions parse a reply and hand what the game's form carries
 * to the writing functions; an empty array stands for no answer. No state outlives a call.
 */
#include "gamemessages.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bridgemessages.h"
#include "services/jsonreply.h"
#include "oslayer/text.h"

namespace gamemessages {

namespace {

constexpr int kPayTestOk = 90002;

// A stream that puts a blank after each comma between members, as the
// login message's form has it; commas inside texts stay as they are.
class SpacedStream {
public:
    // rapidjson's Writer asks its output stream for Ch, Put and Flush; Flush is empty because Put
    // passes each byte straight on to m_out.
    typedef char Ch;
    explicit SpacedStream(rapidjson::StringBuffer& out) : m_out(out) {}

    // Follows the quotes to tell a separating comma from one inside a text. In "a\",b" the
    // backslash makes the next quote count as content, so the comma after it gets no blank; a
    // comma after the closing quote does.
    void Put(char c) {
        m_out.Put(c);
        if (m_inText) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inText = false;
        } else if (c == '"') {
            m_inText = true;
        } else if (c == ',') {
            m_out.Put(' ');
        }
    }
    void Flush() {}

private:
    rapidjson::StringBuffer& m_out;
    bool m_inText = false;
    bool m_escaped = false;
};

template <typename Writer>
void text(Writer& w, const char* key, const std::string& value) {
    w.Key(key);
    // With the size given, a NUL inside value is written as an escape instead of ending the text.
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

template <typename Writer>
void number(Writer& w, const char* key, int value) {
    w.Key(key);
    w.Int(value);
}

// type, code and message of the real-name replies.
template <typename Writer>
void realNameHead(Writer& w, int type, int code, const std::string& message) {
    number(w, "type", type);
    number(w, "code", code);
    text(w, "message", message);
}

// fill writes only the members; the bytes are copied out because buffer ends with the call.
template <typename Fill>
QByteArray compact(Fill fill) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    fill(w);
    w.EndObject();
    return QByteArray(buffer.GetString(), static_cast<int>(buffer.GetSize()));
}

}  // namespace

QByteArray Login(const std::string& token) {
    rapidjson::StringBuffer buffer;
    SpacedStream spaced(buffer);
    rapidjson::Writer<SpacedStream> w(spaced);
    w.StartObject();
    number(w, "type", bridgetype::Login);
    number(w, "gameid", GAME_ID_MAIN);
    text(w, "param", token);
    w.EndObject();
    return QByteArray(buffer.GetString(), static_cast<int>(buffer.GetSize()));
}

QByteArray PayResult(int code, const std::string& msg) {
    return compact([&](auto& w) {
        number(w, "type", bridgetype::Pay);
        number(w, "gameid", GAME_ID_MAIN);
        // 90002 gives 0; any other code, 0 included, gives 1.
        number(w, "result", code == kPayTestOk ? 0 : 1);
        number(w, "code", code);
        text(w, "msg", msg);
    });
}

QByteArray RealNameStatus(int code, const std::string& message, int cert, int reconfirm, int status,
                          const std::string& desc) {
    return compact([&](auto& w) {
        realNameHead(w, bridgetype::RealNameStatus, code, message);
        w.Key("data");
        w.StartObject();
        number(w, "cert", cert);
        number(w, "reconfirm", reconfirm);
        number(w, "status", status);
        text(w, "desc", desc);
        w.EndObject();
    });
}

QByteArray RealNameSubmitted(int code, const std::string& message, int status, const std::string& desc, int reconfirm) {
    return compact([&](auto& w) {
        realNameHead(w, bridgetype::RealNameSubmit, code, message);
        w.Key("data");
        w.StartObject();
        number(w, "status", status);
        text(w, "desc", desc);
        // Last here but second in RealNameStatus: games were built against these exact bytes, so
        // the orders must stay different.
        number(w, "reconfirm", reconfirm);
        w.EndObject();
    });
}

QByteArray RealNameRefused(int code, const std::string& message) {
    return compact([&](auto& w) { realNameHead(w, bridgetype::RealNameSubmit, code, message); });
}

// parsed tells two empty results apart: false when the reply was not JSON, true when it was JSON
// without a message.
QByteArray AnswerRealNameStatus(const QByteArray& reply, bool& parsed) {
    rapidjson::Document doc;
    parsed = jsonreply::Parse(doc, reply.constData(), static_cast<size_t>(reply.size()));
    if (!parsed)
        return QByteArray();
    int code = 0;
    jsonreply::Int(doc, "code", code);
    std::string message;
    if (!jsonreply::Text(doc, "message", message))
        return QByteArray();
    // Without a data object in the reply, these go out as they are: three zeros and an empty desc.
    int cert = 0, reconfirm = 0, status = 0;
    std::string desc;
    if (const rapidjson::Value* data = jsonreply::Object(doc, "data")) {
        jsonreply::Int(*data, "cert", cert);
        jsonreply::Int(*data, "reconfirm", reconfirm);
        jsonreply::Int(*data, "status", status);
        jsonreply::Text(*data, "desc", desc);
    }
    return RealNameStatus(code, message, cert, reconfirm, status, desc);
}

// A reply that is not JSON leaves code at 0, which matches neither branch below: the result is
// empty, and doc is searched for data only after a successful parse.
QByteArray AnswerRealNameSubmit(const QByteArray& reply) {
    rapidjson::Document doc;
    int code = 0;
    std::string text;
    if (jsonreply::Parse(doc, reply.constData(), static_cast<size_t>(reply.size()))) {
        jsonreply::Int(doc, "code", code);
        jsonreply::Text(doc, "message", text);
    }
    if (code == 30000 || code == 30001) {
        int status = 0, reconfirm = 0;
        std::string desc;
        if (const rapidjson::Value* data = jsonreply::Object(doc, "data")) {
            jsonreply::Int(*data, "status", status);
            jsonreply::Int(*data, "reconfirm", reconfirm);
            jsonreply::Text(*data, "desc", desc);
        }
        return RealNameSubmitted(code, text, status, kos::wideToAnsi(kos::utf8ToWide(desc)), reconfirm);
    }
    if (code == 30011 || code == 30012)
        return RealNameRefused(code, text);
    return QByteArray();
}

}  // namespace gamemessages
