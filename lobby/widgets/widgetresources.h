#pragma once
// The kit's embedded images (":/LoginDialog/Login/...") live in this static
// library; nothing else references their registration, so the widgets that
// use them register them first.
void initWidgetResources();
