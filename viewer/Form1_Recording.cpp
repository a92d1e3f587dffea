// Sample and video recording. The recording features fill these in; until
// then the buttons and the per-sample step do nothing.
#include "Form1.h"

void Form1::RecordSample(const T_RESULTS_STRUCT &) {}

void Form1::WriteDataFileHeader() {}

void Form1::btnTextRecord_Click() {}

void Form1::btnRecordVid_Click() {}
