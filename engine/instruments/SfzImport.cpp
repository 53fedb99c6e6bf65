// SFZ files: not yet read.
#include "engine/instruments/Instrument.h"

namespace TQ {

int Instrument::importSfz(Instrument&, const char*, DUVorudInstruments&) { return 3; }

}  // namespace TQ
