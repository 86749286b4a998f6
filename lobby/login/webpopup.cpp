#include "webpopup.h"

namespace {

WebPopupRunner& runner() {
    static WebPopupRunner r;
    return r;
}

}  // namespace

void SetWebPopupRunner(WebPopupRunner r) { runner() = std::move(r); }

void RunWebPopup(QWidget* parent, const WebPopupRequest& request) {
    // The login dialog's own pop-ups are the only pages that may report a
    // registration or a login to it.
    WebPopupRequest own = request;
    own.loginReports = true;
    if (runner()) {
        runner()(parent, own);
        return;
    }
    RunNormalDlg(parent, own);
}
