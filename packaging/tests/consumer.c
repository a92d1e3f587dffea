/* A program built against an installed libOcuvia, as any caller would. */
#include <ocuvia.h>
#include <stdio.h>

int main(void) {
    const int32_t version = dvoOcuviaGetLibVersion();
    if (version != 6) {
        fprintf(stderr, "library version %d, expected 6\n", (int)version);
        return 1;
    }
    return 0;
}
