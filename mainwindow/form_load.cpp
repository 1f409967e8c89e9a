/*
 * Start-up, both option clicks, Text1 edits and PushButton3's click do nothing.
 */
#include "form1.h"

void Form1::Form_Load() {}
void Form1::Option1_Click() {}
void Form1::Option2_Click() {}
void Form1::Text1_Change() {}
void Form1::PushButton3_Click() {}
