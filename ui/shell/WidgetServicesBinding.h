// Gives the toolkit's list and text widgets what they ask of the editor: key lookups in the
// process's keyboard scheme and a status line that reaches the shared services object through
// the message sink (nothing while there is none).
#pragma once

#include "ui/toolkit/WidgetServices.h"

namespace TQ {

/// Looks keys up in the process scheme (`DUVorudCommandScheme::Default`), so that the boxes
/// follow the user's shortcuts.
class SchemeKeyCommands : public KeyCommands {
public:
    int commandForKey(std::string_view context, const KeyCode& key) override;
};

/// Posts status texts to the process's message sink.
class MessageStatusLine : public StatusLine {
public:
    void message(std::string_view text, int type, float value) override;
};

/// Installs both for the rest of the process. User-interface thread, when the editor starts.
void bindWidgetServices();

}  // namespace TQ
