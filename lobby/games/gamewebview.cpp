#include "gamewebview.h"

// A page that is never shown makes no view: with many games, only the pages
// the player opens cost the engine's view.
GameWebView::GameWebView(QWidget* parent) : Miniblink(parent, ViewStart::WhenShown) {}
