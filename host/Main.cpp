// The desktop program's entry: JUCE's application start with our application object.
#include "host/PluginHostApp.h"

START_JUCE_APPLICATION(TQ::Host::PluginHostApp)
