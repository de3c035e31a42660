/* The multi-format session interface of the quorvel barcode reader: drives the
 * multi-format reader alone, without the scanner front end.
 *
 * A session is a plain heap object owned by the host from multi_new to multi_free. It is
 * not synchronised: serialise the calls on one session (different sessions may be used on
 * different threads). Statuses: 0 success, 1 null session (or, for multi_capture_source,
 * an input that is not exactly width x height bytes), 2 bad size or failed crop,
 * 3 RGBA input not four bytes per gray byte, 4 internal failure, running out of memory
 * included (the call had no effect beyond what is stated; after a failed scan the output
 * is empty). Unlike the barcode_ calls, no multi_ call ends the process when memory runs out.
 *
 * Typical use: multi_new; multi_prepare (or multi_prepare_rgba); write the image through
 * multi_input (or multi_input_rgba); multi_scan (or multi_scan_rgba); read multi_output
 * and multi_output_len. Crops: after filling the input, multi_capture_source once per
 * frame; for each crop write the eight coefficients through multi_crop_transform, then
 * multi_crop and multi_scan.
 *
 * Addresses returned by the accessors stay valid until the next call that resizes or
 * replaces that buffer (prepare, prepare_rgba, crop, capture_source, scan, scan_rgba) or
 * multi_free. Every accessor returns a null pointer (or 0) for a null session. */
#ifndef QUORVEL_MULTI_H
#define QUORVEL_MULTI_H

#include <stddef.h>
#include <stdint.h>

#include "quorvel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuorvelMultiSession QuorvelMultiSession;

/* Always 31. */
QUORVEL_API int32_t multi_capabilities(void);

/* A new session with empty buffers and a zero geometry; null when out of memory. */
QUORVEL_API QuorvelMultiSession* multi_new(void);
/* Frees the session and its buffers; null is ignored. */
QUORVEL_API void multi_free(QuorvelMultiSession* session);

/* Sizes the gray input to width x height bytes (at most 33,554,432 pixels, neither 0),
 * keeping existing bytes up to the new length; the _rgba form also sizes the RGBA input
 * to 4 x width x height bytes. */
QUORVEL_API int32_t multi_prepare(QuorvelMultiSession* session, size_t width, size_t height);
QUORVEL_API int32_t multi_prepare_rgba(QuorvelMultiSession* session, size_t width, size_t height);
QUORVEL_API uint8_t* multi_input(QuorvelMultiSession* session);
QUORVEL_API uint8_t* multi_input_rgba(QuorvelMultiSession* session);

/* Copies the gray input into the crop source. */
QUORVEL_API int32_t multi_capture_source(QuorvelMultiSession* session);
/* The eight coefficients c0..c7 of the map from crop pixels (u, v) to source pixels:
 * X = (c0 u + c1 v + c2) / (c6 u + c7 v + 1), Y = (c3 u + c4 v + c5) / (c6 u + c7 v + 1). */
QUORVEL_API double* multi_crop_transform(QuorvelMultiSession* session);
/* Replaces the gray input with the width x height crop of the source. */
QUORVEL_API int32_t multi_crop(QuorvelMultiSession* session, size_t width, size_t height);

/* Scans the gray input (or the RGBA input converted to gray) for the formats of the mask
 * (the bits of quorvel.h) at effort 0, 1 or 2 (3 and more: as 2 plus bent QR symbols) and
 * replaces the output with the JSON text
 * {"barcodes":[...],"regions":[...],"unfinished":false,"lines":0}. */
QUORVEL_API int32_t multi_scan(QuorvelMultiSession* session, uint32_t formats, size_t effort);
QUORVEL_API int32_t multi_scan_rgba(QuorvelMultiSession* session, uint32_t formats, size_t effort);
/* The output bytes (no terminating zero) and their length. */
QUORVEL_API const uint8_t* multi_output(const QuorvelMultiSession* session);
QUORVEL_API size_t multi_output_len(const QuorvelMultiSession* session);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_MULTI_H */
