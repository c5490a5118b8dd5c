#pragma once
// Strings by ID, as a program's string table: the texts that describe commands ("the prompt, a
// newline, the tool tip"), registered by the program and looked up by the toolkit's dialogs.
#include <QString>

#include "uikit/wnd/TKTypes.h"

void TKSetStringResource(UINT id, const QString& text);
void TKRemoveStringResource(UINT id);
// The text of the ID; empty when none is registered.
QString TKLoadStringResource(UINT id);
