#pragma once
// The web area of a game page: the lobby's browser-engine view, made once
// the page is first drawn (Miniblink::ViewStart::WhenShown). The game page
// talks to it only through the view's calls and signals.
#include "web/miniblink.h"

class GameWebView : public Miniblink {
    Q_OBJECT
public:
    explicit GameWebView(QWidget* parent = nullptr);
};
