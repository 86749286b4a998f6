// The sample game's home page, the web area of its game page
// (MainWebUrl = the platform's root).
#include "services.h"

namespace {

const SampleService gameHome("GET", "/", [](const ServiceCall& call) {
    const std::string page = sampleReadFile(call.site / "game" / "index.html");
    if (page.empty())
        return;  // not mine: the usual answer for a missing file
    call.reply(200, page, "text/html; charset=utf-8");
});

}  // namespace
