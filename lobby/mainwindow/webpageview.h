#pragma once
// The browser view the main window's web pages show their pages in.
#include "web/miniblink.h"

using WebPageView = Miniblink;
