#pragma once
// The console's one version: the title bar and the About box both show this text. It is the
// version of every program (the project's version, which the build passes in).
#ifndef HALD_VERSION_TEXT
#error "HALD_VERSION_TEXT comes from the build (hald_console's definitions)"
#endif
#define HALDCON_VERSION_TEXT HALD_VERSION_TEXT
