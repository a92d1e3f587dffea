/* Compiled as C11 with warnings as errors: the header's records, enums and
   declarations must work for C callers too. */
#include "ocuvia.h"

int32_t ocuviaHeaderCheck(void);
int32_t ocuviaHeaderCheck(void) {
    T_RESULTS_STRUCT sample = {0};
    OCUVIA_MODEL model = OCUVIA_MODEL_VISTA;
    return (int32_t)sizeof sample + (int32_t)model + OCUVIA_ERR_BAD_ARGUMENT;
}
