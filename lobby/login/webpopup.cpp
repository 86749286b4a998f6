#include "webpopup.h"

#include "normaldlg.h"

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
    NormalDlgRequest dlg;
    dlg.title = request.title;
    dlg.url = request.url;
    dlg.type = request.type;
    dlg.fixedSize = request.fixedSize;
    dlg.hideTitleSpacer = request.hideTitleSpacer;
    RunNormalDlg(parent, dlg);
}
