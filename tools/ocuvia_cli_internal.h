/*
 * What ocuvia_cli.c shares with ocuvia-cli's parts in C++ (listen, which
 * reads the viewer's stream with the viewer's own code): the messages, the
 * sample lines and the counting of a stream, so that every command prints
 * them alike.
 */
#ifndef OCUVIA_CLI_INTERNAL_H
#define OCUVIA_CLI_INTERNAL_H

#include <stdbool.h>
#include <stdint.h>

#include <ocuvia.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { EXIT_DEVICE = 1, EXIT_USAGE = 2 };

/* T_RESULTS_STRUCT.reportId of a raw and of a calibrated sample. */
enum { REPORT_ID_RAW = 200, REPORT_ID_CALIBRATED = 201 };

/* "ocuvia-cli: " and the message, on standard error. */
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Seconds on CLOCK_MONOTONIC. */
double now_seconds(void);

/* Ctrl-C and TERM end a command's loop (see stop_requested) instead of the
 * program, and cut its waits short. */
void stop_on_signals(void);
bool stop_requested(void);

/* The '#' line of column names above the samples, raw or calibrated, with a
 * time column first with `times`. */
void print_column_names(bool calibrated, bool times);
/* A sample's host time, the first column with --times: "nan" while unknown. */
void print_host_time(double seconds);
/* One line of numbers, the columns the sample's reportId calls for. */
void print_sample(const T_RESULTS_STRUCT *sample);
/* The last line of a stream. */
void print_summary(long long received, unsigned long long framesLost, long long stalls, double longestPause);

/* Frames the tracker numbered that never reached us, from the counters of
 * consecutive samples. */
struct FrameGaps {
    bool seen;
    uint64_t last;
    unsigned long long lost;
};
void count_frame(struct FrameGaps *gaps, uint64_t frame);

/* Pauses between samples; one of more than STALL_SECONDS is a stall. */
enum { STALL_SECONDS = 1 };
struct Pauses {
    double lastSample; /* when the last sample came (the poll that brought it), or the stream began */
    double lastProbe;
    double longest;
    long long stalls;
    bool stalled;
};
void sample_arrived(struct Pauses *pauses, double now);

struct ListenOptions {
    long long maxSamples; /* 0: no limit */
    double maxSeconds;    /* 0: no limit */
    bool times;
    bool events;
    const char *endpoint; /* NULL: where the viewer publishes by default */
};

/* ocuvia-cli listen: prints the viewer's stream until a limit or a signal;
 * the exit status. */
int run_listen(const struct ListenOptions *options);

#ifdef __cplusplus
}
#endif

#endif
