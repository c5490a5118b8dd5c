#pragma once
// The console's one version: the title bar and the About box both show this text.
#define HALDCON_VERSION_TEXT "6.0.0.107"
