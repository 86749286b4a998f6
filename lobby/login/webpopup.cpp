#include "webpopup.h"

namespace {

WebPopupRunner& runner() {
    static WebPopupRunner r;
    return r;
}

}  // namespace

void SetWebPopupRunner(WebPopupRunner r) { runner() = std::move(r); }

void RunWebPopup(QWidget* parent, const WebPopupRequest& request) {
    if (runner()) {
        runner()(parent, request);
        return;
    }
    RunNormalDlg(parent, request);
}
