/*
 * Connects toolkit widgets to the editor through two small adapters, so the widgets need no
 * knowledge of the command scheme or the message sink.
 */
#include "ui/shell/WidgetServicesBinding.h"

#include "engine/support/MessageSink.h"
#include "ui/shell/DUVorudCommandScheme.h"
#include "ui/toolkit/CodeKeywords.h"

namespace TQ {

int SchemeKeyCommands::commandForKey(std::string_view context, const KeyCode& key) {
    const DUVorudCommand& root = DUVorudCommandScheme::Default();
    // An empty context, or a name find cannot resolve, searches from the root.
    const DUVorudCommand* node = context.empty() ? &root : root.find(context);
    // A node's lookup asks the root itself when nothing in it matches.
    return (node ? node : &root)->findByKey(key, false).id;
}

void MessageStatusLine::message(std::string_view text, int type, float value) { postMessage(text, type, value); }

void bindWidgetServices() {
    // Static because the toolkit receives their addresses, which must outlive this call.
    static SchemeKeyCommands commands;
    static MessageStatusLine status;
    setKeyCommands(&commands);
    setStatusLine(&status);
    installCodeReferenceTable();
}

}  // namespace TQ
