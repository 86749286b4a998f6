#pragma once
// The login dialog's web pages (registration, password recovery, customer
// service, the QQ and WeChat login pages) open in a modal pop-up over it.
// The browser-engine pop-up dialog plugs in here through SetWebPopupRunner;
// until one is set, the pop-up is the dialog without an engine: its title
// bar over an empty page, closed by its close button or by a page's report
// of a finished registration or login.
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <utility>

class QWidget;

struct WebPopupRequest {
    WebPopupRequest(QString title, QUrl url) : title(std::move(title)), url(std::move(url)) {}

    QString title;
    QUrl url;
    QString type;                 // "QQ", "WX" or empty
    QSize fixedSize;              // invalid: the pop-up's own size
    bool hideTitleSpacer = false;
};

// Runs one pop-up modally over parent and returns when it has closed.
using WebPopupRunner = std::function<void(QWidget* parent, const WebPopupRequest& request)>;

// Replaces the runner; an empty one restores the built-in pop-up.
void SetWebPopupRunner(WebPopupRunner runner);
void RunWebPopup(QWidget* parent, const WebPopupRequest& request);
