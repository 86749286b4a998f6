#pragma once
// What the anti-addiction windows show, as the engine hands it over.
#include <QString>
#include <QVector>

#include <functional>

namespace portalkit::ui {

struct PopupButton {
    QString name;
    QString func;  // the action: "exit_game", "wssfxx", "exit_popup", an address, ...
};

// One pop-up of a heartbeat answer.
struct PopupContent {
    QString typeName;  // "window", "window_after_noauth" or "pop"
    QString title;
    QString content;
    QString linkUrl;
    QString linkName;
    QString tips;
    QVector<PopupButton> buttons;  // at most two
    int beforeStart = 0;           // seconds of a countdown shown in the text
    QString beforeStartText;
    QString beforeStartFormat;
    int popCode = 0;  // the answer code that showed it
    QString validating;
};

// One message bubble.
struct BubbleContent {
    QString typeName;
    QString title;
    QString content;
    int moment = 0;  // remaining seconds at which a countdown shows it
    QString linkUrl;
    QString linkName;
    QString buttonName;
    QString buttonFunc;
};

// How a pop-up request starts.
enum class PopupMode {
    PopupFirst = 0,         // the pop-up at once
    CertificationFirst = 1  // the real-name page first; the pop-up when it fails
};

// Result of a real-name page that reported 10000.
constexpr int kRealNameCertified = 10000;

}  // namespace portalkit::ui
