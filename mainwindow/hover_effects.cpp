#include "form1.h"

void Form1::setupHoverEffects() {}
void Form1::applyMousePointer() {}
