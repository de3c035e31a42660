/* Region sessions of the quorvel native retail pipeline (regions_), driven by a host on its
 * own thread: localisation of candidate bar areas (stripe detector and shear refinement,
 * reported as JSON), and the native region scanner over quads the host supplies (reported as
 * the region scanner's JSON, optionally with the retail collector's report of EAN-8 / UPC-E
 * reads).
 *
 * Typical use: regions_new; regions_prepare (geometry); write the pixels through
 * regions_input_ptr / regions_input_len (row y at byte y x stride); then either
 * regions_localize, or write quads through regions_quads_ptr and call regions_scan (or
 * regions_scan_mask), optionally after regions_retail; read exactly regions_output_len bytes
 * at regions_output_ptr (the output is not terminated by a zero byte); repeat from any step;
 * regions_destroy.
 *
 * Threads: sessions live in a registry private to the calling thread. Handles are 32-bit,
 * count from 1 on every thread and are never reused on a thread; a handle is unknown on every
 * thread but its own (or names a different session there). At most four sessions live on a
 * thread at a time; the thread's remaining sessions are freed when the thread ends. A call
 * made during thread exit after the thread's sessions were freed answers as for an unknown
 * handle (and regions_new gives 0). No locks: calls on different threads run in parallel.
 *
 * Pointers lent by the accessors stay valid until the next regions_prepare (input, quads),
 * the next regions_localize or scan (output), or regions_destroy of that handle, and only on
 * the creating thread. No call ends the process or lets a fault escape.
 *
 * Image geometry: width and height at least 1; channels 1 (gray), 3 (RGB) or 4 (RGBA);
 * stride at least width x channels; footprint width x channels + stride x (height - 1) at
 * most 134,217,728 bytes, none of it overflowing 64 bits. The input holds exactly the
 * footprint. A re-prepare keeps the old bytes within the new footprint and zero-fills the
 * rest; the quad buffer is 512 zeros after every successful prepare.
 *
 * A quad is eight doubles x0, y0, x1, y1, x2, y2, x3, y3: four corners in image pixels,
 * corner 0 -> corner 1 across the bars, corner 1 -> corner 2 along them.
 *
 * Localisation JSON (one line, no line breaks):
 *   {"proposals":[{"polygon":[[x0, y0], [x1, y1], [x2, y2], [x3, y3]],"text":"","score":S},
 *   ...],"omitted":O,"workLimited":W,"trace":{"originalComponents":N, ... ,"bandUnexamined":N,
 *   "shearExamined":E,"shearAdded":A,"shearUnexamined":U[,"secondaryProposals":J,
 *   "secondaryAdded":S,"secondaryOmitted":Q]}}
 * Every detector proposal is printed in detector order, then the shear-refined proposals of
 * the first min(max, n) of them in the order of their sources, then (very-high) the
 * secondary detection's. Coordinates: shortest digits that read back as the same double,
 * with a fractional digit (12.0), in exponent form below 1e-4 (not 0) or from 1e16 on (5e-5,
 * 1e16). Scores: shortest digits, never an exponent (1, 0.8125). O is the detector's omitted
 * count plus the proposals beyond max; W is true when max was below the number of proposals
 * or the detector hit a work limit. The trace holds the detector's 13 counters, then
 * E = min(max, n), A = the refined proposals added, U = n - E, and, per tier:
 *
 *   tier                trace members                  proposals printed
 *   low, medium, high   16: the 13 counters, E, A, U   n + A
 *   very-high           19: the same 16, then J, S, Q  n + A + S
 *
 * Very-high runs a secondary detection on images whose longer side exceeds 640 pixels,
 * whatever max: J = its proposals, S = those appended (its first min(J, 8)) plus the
 * shear refinements of its first min(J, 4), Q = J - min(J, 4) (its proposals not refined)
 * plus the detection's own omitted count. Q is added to O, and W is also true when Q > 0 or
 * the secondary detection failed or hit a limit. On an image whose longer side is at most
 * 640 pixels the three keys are present with J = S = Q = 0.
 *
 * Scan options: mode bits 0 ... 4 are the scanner's five switches (local-signal pass,
 * identity reconciliation, interior retry, ink-spread pass, single-read detections); bit 5
 * lifts the third and fourth budgets. The budgets b1 ... b5: per-region line limit (at most
 * 4,096), discovery and retry lines (at most 65,536), pairwise connection checks (at most
 * 2,000,000), connection samples (at most 16,000,000), barcodes kept (1 ... 4,096). The
 * library's own scans use mode 15 with 512, 8,192, 200,000, 2,000,000, 1,024 (mode 47 lifts
 * the two budgets as well). */
#ifndef QUORVEL_REGIONS_H
#define QUORVEL_REGIONS_H

#include <stdint.h>

#include "quorvel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1. regions_completion_supported is the same function. */
QUORVEL_API int32_t regions_version(void);
QUORVEL_API int32_t regions_completion_supported(void);

/* A new, unprepared session: its handle, or 0 when four sessions already live on this
 * thread, the handle counter is exhausted, or memory runs out. */
QUORVEL_API uint32_t regions_new(void);

/* 0 prepared; 1 unknown handle; 2 invalid geometry; 3 the buffers could not be allocated.
 * The output is emptied first and the session is unprepared unless 0 is returned. */
QUORVEL_API int32_t regions_prepare(uint32_t handle, uint64_t width, uint64_t height,
                                     uint64_t channels, uint64_t stride);

/* Of a prepared session: the input bytes, their count (the footprint) and the 512 doubles
 * of the quad buffer (64 quads). Null or 0 when the handle is unknown or not prepared. */
QUORVEL_API uint8_t* regions_input_ptr(uint32_t handle);
QUORVEL_API uint64_t regions_input_len(uint32_t handle);
QUORVEL_API double* regions_quads_ptr(uint32_t handle);

/* Localises candidate areas and refines the first max (at most 8) proposals; the output is
 * emptied first. 0 done (output: the localisation JSON); 1 unknown handle; 5 max above 8
 * (checked before preparation); 4 not prepared; 6 image rejected by the detector (width or
 * height below 3). */
QUORVEL_API int32_t regions_localize(uint32_t handle, uint64_t max);

/* Scans the first count quads of the quad buffer (every region's retries allowed); the
 * output is emptied first. 0 done (output: the region scanner's JSON, with a "retail" member
 * when the retail mask asks for EAN-8 or UPC-E); 1 unknown handle; 4 not prepared (checked
 * before the arguments); 5 count above 64, mode above 63, a budget out of its bound or the
 * scanner failed; 6 invalid image. */
QUORVEL_API int32_t regions_scan(uint32_t handle, uint64_t count, uint32_t mode, uint64_t b1,
                                 uint64_t b2, uint64_t b3, uint64_t b4, uint64_t b5);

/* As regions_scan with a region mask: bit i (of high << 32 | low) lets region i keep its
 * retry lines when none of its first lines was accepted. Medium, high and very-high
 * libraries only. */
QUORVEL_API int32_t regions_scan_mask(uint32_t handle, uint64_t count, uint32_t mode,
                                       uint64_t b1, uint64_t b2, uint64_t b3, uint64_t b4,
                                       uint64_t b5, uint32_t low, uint32_t high);

/* The retail collector of the session's scans: mask bit 0 must be set, bit 2 asks for
 * EAN-8, bit 3 for UPC-E (1, 3, 5, ... 15); level 0 ... 3 turns on the collector's
 * short-run decoding (level >= 1), peak passes (>= 2) and extended peaks (3). 0 set (kept
 * until the next regions_retail; a prepare leaves it); 1 unknown handle; 5 invalid mask or
 * level, nothing changed. The session need not be prepared. Low and medium libraries only. */
QUORVEL_API int32_t regions_retail(uint32_t handle, uint32_t mask, uint32_t level);

/* The JSON of the last successful localisation or scan (a non-null pointer and 0 when
 * empty); null and 0 when the handle is unknown. */
QUORVEL_API const uint8_t* regions_output_ptr(uint32_t handle);
QUORVEL_API uint64_t regions_output_len(uint32_t handle);

/* 0 removed and freed; 1 unknown handle. */
QUORVEL_API int32_t regions_destroy(uint32_t handle);

#ifdef __cplusplus
}
#endif

#endif
