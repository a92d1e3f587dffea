/*
 * ocuvia-cli's count of frames lost, fed sequences of frame counters. The
 * client's source is compiled in whole, with its main renamed, to reach its
 * static functions.
 */
#define main ocuvia_cli_main
#include "../ocuvia_cli.c"
#undef main

enum { MAX_FRAMES = 8 };

int main(void) {
    static const struct {
        const char *name;
        size_t count;
        uint64_t frames[MAX_FRAMES];
        unsigned long long lost;
    } cases[] = {
        {"no gap", 4, {5, 6, 7, 8}, 0},
        {"the first sample starts anywhere", 1, {500}, 0},
        {"a gap", 3, {10, 11, 15}, 3},
        {"Vista pairs with a lost report", 6, {0, 1, 2, 3, 6, 7}, 2},
        {"restart to 0", 4, {100, 101, 0, 1}, 0},
        {"restart to a later value", 4, {100, 101, 5, 6}, 5},
        {"duplicates", 4, {7, 7, 8, 8}, 0},
        {"gaps before and after a restart", 5, {1, 4, 2, 3, 9}, 2 + 2 + 5},
        {"the counter's top", 3, {0, UINT64_MAX - 1, UINT64_MAX}, UINT64_MAX - 2},
    };
    int failures = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        struct FrameGaps gaps = {false, 0, 0};
        for (size_t k = 0; k < cases[i].count; ++k) count_frame(&gaps, cases[i].frames[k]);
        if (gaps.lost != cases[i].lost) {
            fprintf(stderr, "%s: %llu frames lost, want %llu\n", cases[i].name, gaps.lost, cases[i].lost);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
