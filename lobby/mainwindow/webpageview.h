#pragma once
// The browser view the main window's web pages show their pages in. The
// game page's web area offers the view's calls (load, focus, back, reload,
// the load-finished signal); the web pages use it the same way, so both
// follow the browser view wherever it goes.
#include "gamewebview.h"

using WebPageView = GameWebView;
