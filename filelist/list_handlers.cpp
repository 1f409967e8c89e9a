#include "form1.h"

void Form1::PushButton1_Click() {}
void Form1::PushButton4_Click() {}
void Form1::PushButton8_Click() {}
void Form1::setupFileListBehaviour() {}
