/* Single stages of the quorvel native recognition code, driven by a host that runs its own
 * pipeline: the adaptive-threshold kernel (kernel_), the 95-module EAN decoder state (ean_)
 * and the sampler session (sampler_).
 *
 * Every handle is a plain heap object owned by the host from its family's new call to its
 * destroy call; the destroy calls ignore a null handle. Handles are not synchronised:
 * serialise the calls on one handle (different handles share nothing and may be used on
 * different threads). The new calls return null when memory runs out; no call ends the
 * process or lets a fault escape. A null handle gives the family's failure value: 0 for the
 * one-byte booleans and ean_decode, -1 for the counted stages, -1.0 for the real-valued ones,
 * a null pointer (or 0) from the accessors.
 *
 * Every real argument is checked: a value that is not finite fails like any other value out
 * of range. Digits written into the areas are digit values 0 ... 9, not characters. */
#ifndef QUORVEL_STAGES_H
#define QUORVEL_STAGES_H

#include <stddef.h>
#include <stdint.h>

#include "quorvel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Kernel: the adaptive threshold over a gray image of fixed size. ----
 * Typical use: kernel_new; write width x height gray bytes (row-major, no padding) through
 * kernel_input; kernel_box or kernel_process any number of times; read width x height bytes
 * (255 where a pixel is brighter than its local mean or blurred value minus the offset,
 * else 0) through kernel_output; kernel_destroy. */
typedef struct QuorvelKernel QuorvelKernel;

/* Null when width x height overflows, is 0 or exceeds 8,000,000, or memory runs out. */
QUORVEL_API QuorvelKernel* kernel_new(uint64_t width, uint64_t height);
QUORVEL_API void kernel_destroy(QuorvelKernel* kernel);
QUORVEL_API uint8_t* kernel_input(QuorvelKernel* kernel);
QUORVEL_API const uint8_t* kernel_output(const QuorvelKernel* kernel);
/* Mean (box) and Gaussian thresholds over a size x size window. 1 when the threshold ran
 * (the output rewritten completely); 0, output untouched, unless size is odd in 3 ... 101
 * and the offset finite. The input is never changed. */
QUORVEL_API uint8_t kernel_box(QuorvelKernel* kernel, uint64_t size, double offset);
QUORVEL_API uint8_t kernel_process(QuorvelKernel* kernel, uint64_t size, double offset);

/* ---- EAN decoder state: a 404-byte, 4-byte-aligned block whose layout hosts read by
 * byte position:
 *   0 ... 379   95 module values (32-bit floats in [0, 1], 1 dark), written by the host
 *   380 ... 383 error of the last successful decode (32-bit float; 1.0 initially)
 *   384 ... 387 margin of the last successful decode (32-bit float; 0.0 initially)
 *   388 ... 400 the 13 digits of the last successful decode (0 initially)
 * Typical use: ean_new; write the modules through ean_input; ean_decode; read the digits
 * through ean_output and the error and margin at bytes 380 and 384; ean_destroy. */
typedef struct QuorvelEanState QuorvelEanState;

QUORVEL_API QuorvelEanState* ean_new(void);
QUORVEL_API void ean_destroy(QuorvelEanState* state);
/* The state's own address: its 95 module values. */
QUORVEL_API float* ean_input(QuorvelEanState* state);
/* Decodes the 95 modules: 1 read (error, margin and digits replaced), 0 no read, invalid
 * modules (not finite or outside [0, 1]) or invalid thresholds (not finite or negative); a 0
 * leaves the last successful read in place. The library itself uses 0.1 and 0.02. */
QUORVEL_API uint32_t ean_decode(QuorvelEanState* state, float max_error, float min_margin);
/* Address of the 13 digit bytes (byte 388 of the state). */
QUORVEL_API const uint8_t* ean_output(const QuorvelEanState* state);

/* ---- Sampler session: one image and the stages that run on it. ----
 * Typical use: sampler_new; sampler_resize; write the rows through sampler_input (row y at
 * byte y x stride); write the inputs a stage needs (matrix, scan input, association inputs);
 * run stages in any order, any number of times; read the areas; sampler_destroy. Each stage
 * overwrites only its own results.
 *
 * A quad is eight doubles x0, y0, x1, y1, x2, y2, x3, y3: four corners in image pixels
 * (pixel (i, j) covers [i, i + 1) x [j, j + 1)).
 *
 * Fixed areas (addresses stable for the session's life):
 *   matrix               9 doubles, row-major. sampler_sample reads it as the map from the
 *                        unit square of a region (u, v) to image pixels: X = m0 u + m1 v + m2,
 *                        Y = m3 u + m4 v + m5, W = m6 u + m7 v + m8, point (X / W, Y / W);
 *                        the warps read it as the map from output pixels to image pixels.
 *   output (profile)     512 floats in [0, 1], 1 dark
 *   profile meta         5 floats. After a read of sampler_profile_decode: [0] start and [1]
 *                        end of the 95-module span along the profile in the direction of the
 *                        read, [2] error, [3] margin, [4] 1.0 when the read runs backwards.
 *                        After sampler_run_continuity: [0] lines decoded, [1] the reason code
 *                        (0 when the quads correspond); [2 ... 4] kept.
 *   profile digits       13 bytes of the last read (zero after a profile without a read)
 *   proposal output      12 boxes of 5 doubles (left, top, right, bottom, fill ratio)
 *   scan input           64 quads (512 doubles); sampler_bands reads the first
 *   scan output          2,048 doubles, written by the stage that ran last, zeroed first:
 *     sampler_stripes    proposal k (a quad, then its score in [0, 0.99]) at 9k ... 9k + 8;
 *                        the detector's counters at 256 ... 268: originalComponents,
 *                        mergeEligible, mergedHypotheses, mergeChecks, refinedHypotheses,
 *                        unrefinedHypotheses, validBeforeCap, extentUnexamined,
 *                        extentEligible, extentExamined, extentIneligible, bandRefined,
 *                        bandUnexamined
 *     sampler_oriented   quad k (at most 12, then its score) at 9k ... 9k + 8
 *     sampler_bands, sampler_scan_mode: entry k at 32k ... 32k + 31: [0] for bands 1.0, for
 *                        regions 1.0 read, 2.0 read on contrast-normalised lines, 3.0 read by
 *                        the five-line fallback, 0.0 no read, -1.0 the region failed; [1] 0
 *                        for bands, the lines sampled for a region; [2 ... 14] the digits;
 *                        [15 ... 22] the read's quad; [23] error; [24] margin; [25] axis (0
 *                        or 1); [26 ... 28] first line: cross position (region units), start
 *                        and end sample (of 512); [29 ... 31] last line the same. A region
 *                        without a read has only [0] and [1]. sampler_bands also writes [256]
 *                        the paths sampled and [257] 1.0 when a band beyond eight was refused.
 *   association input    256 doubles: quad or polygon A from index 0 (point i at 2i,
 *                        2i + 1), quad or polygon B from index 128
 *   band association input  128 records of 10 doubles: [0] group key (a whole number
 *                        0 ... 4,294,967,295; only equal keys are compared), [1] anchor flag
 *                        (exactly 0.0 or 1.0), [2 ... 9] the band's quad
 *   association output   128 uint32: the label of band i (the index of the band whose group
 *                        it joined, or its own)
 * Growable buffers (valid until the next run of the stage that fills them; not to be read
 * before its first success): input, row output, half, RGBA, crop, threshold, enhance and
 * neural outputs.
 *   row output           [0] entries n, [1] lines examined, [2] decode attempts, [3] 1.0
 *                        when 4,096 items were reached, then 24 doubles per entry at
 *                        4 + 24k: [0] 1.0 when at least two lines agree on a read, [1 ... 13]
 *                        its digits (0 without), [14 ... 21] the quad, [22] lines, [23] 0 for
 *                        sampler_row_scan, the group's member count for the grouped forms
 *
 * Every stage that reads the image first checks it (a session never resized fails it);
 * the crop stages check the crop image the last successful warp left (none after a resize
 * or a failed warp). */
typedef struct QuorvelSampler QuorvelSampler;

QUORVEL_API QuorvelSampler* sampler_new(void);
QUORVEL_API void sampler_destroy(QuorvelSampler* session);
/* Sizes the input to the footprint width x channels + stride x (height - 1), keeping the
 * leading bytes (new bytes are 0), and drops the crop image. 0, nothing changed, when width
 * or height is 0, channels is not 1, 3 or 4, stride < width x channels, or the footprint
 * overflows or exceeds 134,217,728 bytes; 0 also when memory runs out (geometry kept). */
QUORVEL_API uint8_t sampler_resize(QuorvelSampler* session, uint64_t width, uint64_t height,
                                   uint64_t channels, uint64_t stride);

/* Accessors: change nothing. */
QUORVEL_API uint8_t* sampler_input(QuorvelSampler* session);
QUORVEL_API double* sampler_matrix(QuorvelSampler* session);
QUORVEL_API float* sampler_output(QuorvelSampler* session);
QUORVEL_API const float* sampler_profile_meta(const QuorvelSampler* session);
QUORVEL_API const uint8_t* sampler_profile_digits(const QuorvelSampler* session);
QUORVEL_API const double* sampler_proposal_output(const QuorvelSampler* session);
QUORVEL_API double* sampler_scan_input(QuorvelSampler* session);
QUORVEL_API const double* sampler_scan_output(const QuorvelSampler* session);
QUORVEL_API double* sampler_association_input(QuorvelSampler* session);
QUORVEL_API double* sampler_band_association_input(QuorvelSampler* session);
QUORVEL_API const uint32_t* sampler_association_output(const QuorvelSampler* session);
QUORVEL_API const double* sampler_row_output(const QuorvelSampler* session);
/* Omitted count and limited flag of the last sampler_localize or sampler_stripes. */
QUORVEL_API uint64_t sampler_localize_omitted(const QuorvelSampler* session);
QUORVEL_API uint8_t sampler_localize_limited(const QuorvelSampler* session);
/* Grouping counters of the last grouped or soft row scan. */
QUORVEL_API uint64_t sampler_row_group_checks(const QuorvelSampler* session);
QUORVEL_API uint64_t sampler_row_group_merged(const QuorvelSampler* session);
QUORVEL_API uint8_t sampler_row_group_exhausted(const QuorvelSampler* session);
/* Half image: ceil(width / 2) x ceil(height / 2) gray bytes. */
QUORVEL_API const uint8_t* sampler_half_output(const QuorvelSampler* session);
QUORVEL_API uint64_t sampler_half_width(const QuorvelSampler* session);
QUORVEL_API uint64_t sampler_half_height(const QuorvelSampler* session);
/* RGBA image: width x height x 4 bytes. */
QUORVEL_API const uint8_t* sampler_rgba_output(const QuorvelSampler* session);
QUORVEL_API uint64_t sampler_rgba_width(const QuorvelSampler* session);
QUORVEL_API uint64_t sampler_rgba_height(const QuorvelSampler* session);
/* Crop image: out_w x out_h x (the image's channels, or 1 after the luminance warp). */
QUORVEL_API const uint8_t* sampler_crop_output(const QuorvelSampler* session);
/* Crop threshold: crop width x crop height bytes, 255 or 0. */
QUORVEL_API const uint8_t* sampler_threshold_output(const QuorvelSampler* session);
/* Upscale-sharpen: (2 x crop width) x (2 x crop height) x crop channels bytes. */
QUORVEL_API const uint8_t* sampler_enhance_output(const QuorvelSampler* session);
/* Neural input: 3 x size x size floats, planar. */
QUORVEL_API const float* sampler_neural_output(const QuorvelSampler* session);

/* Samples 512 points along a path across the region the matrix maps (axis 0 along u at
 * cross position offset, axis 1 along v; bow bends the line, margin extends it past both
 * ends). Zeroes the profile first. 1 written, 0 contrast too low, -1 invalid image, matrix
 * or path. */
QUORVEL_API int32_t sampler_sample(QuorvelSampler* session, uint64_t axis, double offset,
                                   double bow, double margin);
/* Decodes the profile as EAN-13 / UPC-A. Zeroes the digits first. 1 read (digits and meta
 * written), 0 no read (meta unchanged), -1 a profile value not finite or outside [0, 1]. */
QUORVEL_API int32_t sampler_profile_decode(QuorvelSampler* session);
/* Block localiser into the proposal output (zeroed first): boxes 0 ... 12, or -1. */
QUORVEL_API int32_t sampler_localize(QuorvelSampler* session);
/* Oriented localiser into the scan output: quads 0 ... 12, or -1. */
QUORVEL_API int32_t sampler_oriented(QuorvelSampler* session);
/* Stripe detector into the scan output: proposals, or -1 (also for an image less than 3
 * pixels wide or high). */
QUORVEL_API int32_t sampler_stripes(QuorvelSampler* session);
/* Band scanner over the first quad of the scan input: bands 0 ... 8, or -1. */
QUORVEL_API int32_t sampler_bands(QuorvelSampler* session);
/* Fixed five-line scan of the first count quads of the scan input (count at most 64):
 * mode 0 plain, 1 with a contrast-normalised retry, 2 with the five-line fallback. count, or
 * -1: at once for a mode above 2 (scan output kept), after zeroing the output otherwise.
 * sampler_scan is mode 0. */
QUORVEL_API int32_t sampler_scan_mode(QuorvelSampler* session, uint64_t count, uint32_t mode);
QUORVEL_API int32_t sampler_scan(QuorvelSampler* session, uint64_t count);
/* Row scans of the whole image into the row output (emptied first): its length 4 + 24 n,
 * or -1 (among others for an image side above 16,384 or more than 33,554,432 pixels). The
 * grouped forms join the reads of one symbol (the soft form decodes element widths). */
QUORVEL_API int64_t sampler_row_scan(QuorvelSampler* session);
QUORVEL_API int64_t sampler_row_scan_grouped(QuorvelSampler* session);
QUORVEL_API int64_t sampler_row_scan_soft(QuorvelSampler* session);
/* Groups the first count (at most 128) records of the band association input: anchors
 * first, then the rest, each joining the single anchor of equal key it continues. The
 * number of continuity checks made (at most 128), or -1 for a count out of range, an
 * invalid image or a malformed record (then nothing is written). */
QUORVEL_API int32_t sampler_associate(QuorvelSampler* session, uint64_t count);
/* Continuity of quads A and B of the association input: the score when continuous, 0.0
 * when not, -1.0 for invalid input. */
QUORVEL_API double sampler_continuity(QuorvelSampler* session);
/* Whether quads A and B show the same symbol: 1 they correspond (digits written), 0 not,
 * -1 invalid; meta [0] and [1] as above. */
QUORVEL_API int32_t sampler_run_continuity(QuorvelSampler* session);
/* Overlap of the convex hulls of polygons A (n_a points) and B (n_b points) of the
 * association input, each count 2 ... 64: the intersection over the smaller area, in
 * [0, 1]; -1.0 for a count out of range or a degenerate polygon. Does not read the image. */
QUORVEL_API double sampler_overlap(QuorvelSampler* session, uint64_t n_a, uint64_t n_b);
/* Image operations: 1 done, 0 invalid image or parameters or out of memory. */
QUORVEL_API uint8_t sampler_half(QuorvelSampler* session);
QUORVEL_API uint8_t sampler_rgba(QuorvelSampler* session);
/* Warps the image through the matrix into an out_w x out_h crop (colour or luminance). */
QUORVEL_API uint8_t sampler_warp(QuorvelSampler* session, uint64_t out_w, uint64_t out_h);
QUORVEL_API uint8_t sampler_warp_luminance(QuorvelSampler* session, uint64_t out_w, uint64_t out_h);
/* Gaussian adaptive threshold of the crop: block odd in 3 ... 101, offset finite. */
QUORVEL_API uint8_t sampler_crop_threshold(QuorvelSampler* session, uint64_t block, double offset);
QUORVEL_API uint8_t sampler_crop_up2_sharpen(QuorvelSampler* session);
/* The neural localiser's input tensor of a colour image, size 1 ... 2048. */
QUORVEL_API uint8_t sampler_neural_input(QuorvelSampler* session, uint64_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_STAGES_H */
