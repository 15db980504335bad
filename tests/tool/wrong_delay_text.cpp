// The effect with one fault: its "Info ORVS" text states a bank delay 1024 samples longer than its bank's.
// Everything else is the effect's own code; this file stands in for its Texts.cpp.
#include <cmath>
#include <cstring>

#include "PlugIn/Algorithms/Multirate/Decimal.h"
#include "PlugIn/Algorithms/Multirate/PlugIn.h"
#include "PlugIn/Algorithms/Multirate/PropertyTable.h"

// After the class is declared, so that only the texts' uses of the member change.
#define bankDelay bankDelay + 1024
#include "PlugIn/Algorithms/Multirate/Texts.cpp"
