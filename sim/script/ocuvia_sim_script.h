/*
 * ocuvia_sim_script.h - plain C calls that drive the scripted virtual
 * tracker, for test code that cannot use the C++ interface of ocuvia_sim.h
 * (Python through ctypes, C programs).
 *
 * libocuvia-sim-script.so links libocuvia-sim.so. Loaded into a program that
 * runs under the ocuvia-sim launcher (or that links libocuvia-sim.so ahead of
 * libOcuvia), it shares that one virtual bus with the hidapi calls libOcuvia
 * makes, so whatever is set up here is what libOcuvia opens and reads.
 *
 * The calls act on the "current" tracker: the one the last
 * ocuvia_sim_script_add_tracker added. ocuvia_sim_script_reset forgets it.
 * Without a current tracker the calls that act on it return -1 (or 0 for
 * the counters and ocuvia_sim_script_param) and change nothing.
 *
 * Nothing runs in the background: reports a stream generates, and replies to
 * the library's queries, appear when the library reads, as the hidraw driver
 * would have buffered them. Each call holds the bus's lock, as every hidapi
 * call does, so a script may drive the tracker while the library's intake
 * thread reads it.
 *
 * Functions returning int give 0 when done and -1 when refused (no current
 * tracker, or an argument out of range), unless documented otherwise.
 */
#ifndef OCUVIA_SIM_SCRIPT_H
#define OCUVIA_SIM_SCRIPT_H

#include <stddef.h>
#include <stdint.h>

#define OCUVIA_SIM_SCRIPT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Switches the bus to scripted mode and removes every device: the live
 * tracker the launcher configured from the environment too. Handles the
 * library still holds then fail like an unplugged tracker's (close the
 * library with dvoOcuviaHidClose first to start clean). */
OCUVIA_SIM_SCRIPT_API void ocuvia_sim_script_reset(void);

/* Adds a tracker to the bus; it becomes the current one. The first call in
 * a process that has not called ocuvia_sim_script_reset resets first, so
 * that the launcher's live tracker is never the one opened.
 *   model                   1 Halo, 2 Prism, 3 Vista (one eye, two frames
 *                           per report)
 *   firmware_version        0 to 0xFFFF, what the firmware query answers
 *   answers_firmware_query  0: the tracker ignores the firmware query
 *   buffer_capacity         input reports the bus keeps unread before it
 *                           loses newer ones; 0 means hidraw's 64
 * Serial number "OCV-SIM-0001", build text "Dec  1 2026 09:30:00"; every
 * parameter reads 0 until set; results type raw.
 * Returns 0, or -1 for a model or firmware version out of range. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_add_tracker(int model, int firmware_version, int answers_firmware_query,
                                                        size_t buffer_capacity);

/* The synthetic subject's next `reports` tracking reports, sent at once; the
 * subject's clock moves on by 1 / reports_per_second each. Raw or
 * calibrated as the tracker's results type is at the time (the library sets
 * it with dvoOcuviaSetResultsType; dvoOcuviaHidInit sets raw). Frame
 * counters continue the tracker's own (from 0, shared with the stream).
 * Returns -1 unless reports_per_second is finite and positive. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_send_from_subject(size_t reports, double reports_per_second);

/* One raw report (id 200) with this frame counter, trigger 0, and both eyes
 * pupil found, tracked and both glints present, in camera pixels:
 *            pupil X, Y   width  height  glint 1    glint 2    gaze X, Y
 *   left     200, 240     31     28      194, 245   202, 245    2, -5
 *   right    440, 240     32     29      433, 246   441, 246    3, -6
 * (gaze: pupil minus the glints' mean, as the library computes it). Every
 * value is exact in a float. On a Vista the library makes two samples of
 * it, frames 2 * frame and 2 * frame + 1, with the left values then the
 * right ones in the left-eye fields. Sent whatever the results type. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_send_raw(uint64_t frame);

/* One report of exactly these 64 bytes (message id in bytes 0-1,
 * little-endian). Returns -1 when report64 is NULL. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_send_report(const uint8_t *report64);

/* Streams the subject's reports at this many a second from now on, in real
 * time: the reports that fell due since are there at each read. Reports
 * that fall due while the buffer is full are lost (and counted). Returns -1
 * unless rate is finite and positive. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_start_stream(double rate);

/* Stops the stream, after buffering what fell due until now. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_stop_stream(void);

/* Reports lost since the tracker was added because the input buffer was
 * full (sent ones and streamed ones). */
OCUVIA_SIM_SCRIPT_API uint64_t ocuvia_sim_script_dropped_reports(void);

/* Reports the stream produced since the last ocuvia_sim_script_start_stream,
 * lost ones included; reports sent by the calls above do not count. */
OCUVIA_SIM_SCRIPT_API uint64_t ocuvia_sim_script_reports_streamed(void);

/* Unplugs the tracker for good: the library's handle fails every read and
 * write, the bus lists it no more, and its camera is gone. Add another to
 * plug one in. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_unplug(void);

/* Sets one of the tracker's faults; each holds until set again:
 *   "silent"                nonzero: answers no query
 *   "wrongKey"              nonzero: parameter and table replies echo key + 1
 *   "failWrites"            nonzero: every write fails
 *   "failingReads"          this many reads fail (negative: every read)
 *   "replyAfterEmptyReads"  replies become readable after this many empty
 *                           reads
 *   "openFails"             nonzero: opening the tracker fails
 *   "stringsFail"           nonzero: the string queries (serial number) fail
 * Returns -1 for any other name (or a NULL one). */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_set_fault(const char *name, int value);

/* The tracker's parameter as it holds it (what the library last set, or
 * what ocuvia_sim_script_set_param put there); 0 when never set. The ids are
 * OCUVIA_PARAMETER's: 0 tracked eyes, 1 IPD, 2 Scroll, 7 SRG. */
OCUVIA_SIM_SCRIPT_API int32_t ocuvia_sim_script_param(uint16_t id);

/* Sets a parameter on the tracker's side, as if set on the device itself:
 * what the library's next query reads. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_set_param(uint16_t id, int32_t value);

/* The tracker's results type: 0 raw, 1 calibrated, -1 without a tracker. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_results_type(void);

/* The calibration the tracker applies to one eye (0 left, 1 right): the
 * tables as last uploaded, widened back from float32, or before any upload
 * the synthetic subject's own with RPC 138.76. matrix16 receives 16 doubles
 * (row-major, A11 to A44), rpc one. Returns -1 for another eye or a NULL
 * pointer. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_calibration(int eye, double *matrix16, double *rpc);

/* The 64 bytes of the last calibration table message (id 301) the library
 * wrote for table 1 to 6 (1 to 3 left eye, 4 to 6 right eye) into out64.
 * Returns -1 when that table was never written or out64 is NULL. */
OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_calibration_table(uint16_t table, uint8_t *out64);

#ifdef __cplusplus
}
#endif

#endif
