#pragma once
// What the anti-addiction service asks the SDK to show: a pop-up window or
// a message bubble. Texts are narrow, in the ANSI code page.
#include <cstdint>
#include <string>
#include <vector>

namespace portalkit {

struct PopupButton {
    std::string name;
    std::string func;  // the action, e.g. "exit_game", "countdown_end"
};

struct PopupConfig {
    std::string type;  // "window", "window_after_noauth", "pop"; "" = nothing to show
    std::string title;
    std::string content;
    std::string linkUrl;
    std::string linkName;
    std::string tips;
    std::vector<PopupButton> buttons;  // at most 2
    int32_t beforeStart = 0;
    std::string beforeStartText;
    std::string beforeStartFormat;
    int32_t popCode = 0;  // the answer code that showed it: 201, 202, 203
    std::string validating;
};

struct BubbleConfig {
    std::string type;
    std::string title;
    std::string content;
    int32_t moment = 0;  // remaining seconds at which a countdown shows it
    std::string linkUrl;
    std::string linkName;
    std::string buttonName;  // only for a bubble made from a "pop" pop-up
    std::string buttonFunc;
};

// How an anti-addiction pop-up begins.
enum class PopupMode {
    PopupFirst,          // "window": the pop-up, certification from it
    CertificationFirst,  // "window_after_noauth": the certification page, then the pop-up
};

}  // namespace portalkit
