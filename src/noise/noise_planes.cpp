#include "plugin/mottle.h"

// Placeholder until the noise synthesis lands.
void Mottle::buildNoise() {}
