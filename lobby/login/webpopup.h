#pragma once
// The login dialog's web pages (registration, password recovery, customer
// service, the QQ and WeChat login pages) open in a modal pop-up over it:
// the web pop-up dialog (NormalDlg). These pop-ups alone may report a
// registration or a login (LoginPageFunctions, web/pagefunctions.h): no
// other view of the lobby has those page functions. Tests put a runner
// of their own in its place through SetWebPopupRunner.
#include <functional>

#include "web/normaldlg.h"

class QWidget;

// Title, page, kind ("QQ", "WX" or empty), fixed size, title spacer.
using WebPopupRequest = NormalDlgRequest;

// Runs one pop-up modally over parent and returns when it has closed.
using WebPopupRunner = std::function<void(QWidget* parent, const WebPopupRequest& request)>;

// Replaces the runner; an empty one restores the web pop-up dialog.
void SetWebPopupRunner(WebPopupRunner runner);
void RunWebPopup(QWidget* parent, const WebPopupRequest& request);
