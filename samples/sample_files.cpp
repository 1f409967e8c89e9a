#include "form1.h"

void Form1::PushButton9_Click() {}
