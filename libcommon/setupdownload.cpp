// The setup download's free parts.
#include "setupdownload.h"

#include <iostream>
#include <regex>
#include <string>

#include "oslayer/files.h"
#include "oslayer/text.h"
#include "textutil.h"
#include "webfetch/webfetch.h"

const char* DownloadErrorText(int errorCode) {
    switch (errorCode) {
    case 1: return "Url empty.";
    case 2: return "Url parse err.";
    case 3: return "Save path empty.";
    case 4: return "Send Request fail.";
    case 5: return "Retry type none.";
    case 6: return "Retry times max.";
    case 7: return "Download size = 0.";
    case 8: return "Open tmp file fail.";
    default: return "";
    }
}

std::string DownloadFailureText(int errorCode, int cause) {
    if (cause == 404 || cause == 410)
        return "the server has no such file (HTTP " + std::to_string(cause) + ")";
    if (cause >= 500 && cause <= 599)
        return "server error (HTTP " + std::to_string(cause) + ")";
    if (cause >= 100 && cause <= 599)
        return "the server refused it (HTTP " + std::to_string(cause) + ")";
    switch (cause) {
    case WEBFETCH_CAUSE_NO_CONNECTION: return "no line to the server (its host was not found or not reached)";
    case WEBFETCH_CAUSE_TLS:
        return "the server's https certificate is not trusted (or its TLS handshake failed); nothing is taken "
               "over plain http instead";
    case WEBFETCH_CAUSE_STALLED: return "the server sent nothing for too long";
    case WEBFETCH_CAUSE_CUT: return "the connection broke off";
    case WEBFETCH_CAUSE_OTHER_PROTOCOL: return "a redirect to a protocol other than https";
    default: break;
    }
    const std::string text = DownloadErrorText(errorCode);
    return text.empty() ? "error " + std::to_string(errorCode) : text;
}

std::string ExtractUrlByRegex(const std::string& pagePath, const std::string& pattern) {
    if (pagePath.empty())
        return {};
    std::string page, text;
    if (kos::readWholeFile(pagePath, page) && kos::isValidUtf8(page))
        text = WStringToAnsi(Utf8ToWString(page.data(), static_cast<int>(page.size())));
    if (text.empty()) {
        std::cout << "transfer utf8 to gbk error" << std::endl;
        return {};
    }
    std::string found;
    try {
        std::smatch match;
        const std::regex expression(pattern, std::regex::ECMAScript);
        if (std::regex_search(text, match, expression))
            found = match.str(0);
    } catch (const std::exception&) {
        found.clear();  // a pattern that does not compile matches nothing
    }
    // One line, in the terminal's UTF-8.
    std::cout << "正则表达式:" << kos::wideToUtf8(AnsiToWString(pattern.c_str()))
              << "匹配:" << (found.empty() ? "失败." : "成功.") << std::endl;
    return found;
}
