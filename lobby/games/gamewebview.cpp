#include "gamewebview.h"

GameWebView::GameWebView(QWidget* parent) : Miniblink(parent) {}
