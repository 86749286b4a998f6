#include "gamewebview.h"

// Paints nothing: the page's background shows where the web page would.
GameWebView::GameWebView(QWidget* parent) : QWidget(parent) {}
