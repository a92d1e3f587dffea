/* Prints the layout of T_RESULTS_STRUCT as the C compiler lays it out from
   ocuvia.h: "NAME OFFSET SIZE" per field, then "sizeof SIZE". The Python
   tests compare SAMPLE_DTYPE with it. */
#include <stddef.h>
#include <stdio.h>

#include "ocuvia.h"

#define FIELD(name) printf("%s %zu %zu\n", #name, offsetof(T_RESULTS_STRUCT, name), sizeof(((T_RESULTS_STRUCT *)0)->name))
#define EYE(side)                                                                                              \
    FIELD(side##Aux1); FIELD(side##Aux2); FIELD(side##GlintX); FIELD(side##GlintY); FIELD(side##PupilX);     \
    FIELD(side##PupilY); FIELD(side##PupilWidth); FIELD(side##PupilHeight); FIELD(side##GazeX);              \
    FIELD(side##GazeY); FIELD(side##ScreenX); FIELD(side##ScreenY); FIELD(side##Aux3); FIELD(side##Azimuth); \
    FIELD(side##Elevation); FIELD(side##Longitude); FIELD(side##Latitude); FIELD(side##Tracked);             \
    FIELD(side##PupilFound)

int main(void) {
    FIELD(frameCount);
    FIELD(reportId);
    FIELD(reserved0);
    EYE(left);
    FIELD(reserved1);
    EYE(right);
    FIELD(reserved2);
    FIELD(trigger);
    FIELD(reserved3);
    printf("sizeof %zu\n", sizeof(T_RESULTS_STRUCT));
    return 0;
}
