/* The C interface of the quorvel barcode reader. Every function returns a status:
 * 0 success, 1 invalid argument, 2 unknown handle, 3 buffer too small,
 * 4 internal failure, 5 limit reached. Running out of memory inside a call ends the
 * process (abort), unlike the multi_ calls of quorvel_multi.h, which report it as 4. */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUORVEL_API __attribute__((visibility("default")))
#else
#define QUORVEL_API
#endif

/* Scan options (at most 31). */
#define QUORVEL_OPTION_SINGLE 1u        /* report at most one barcode */
#define QUORVEL_OPTION_DETAILED 2u      /* unread regions and detailed blocks */
#define QUORVEL_OPTION_ADDON_LOOK 4u    /* look for EAN-2/EAN-5 add-ons */
#define QUORVEL_OPTION_ADDON_REQUIRE 8u /* report EAN/UPC only with an add-on */
#define QUORVEL_OPTION_UNBOUNDED 16u    /* lift the global work budgets */

/* Filled by barcode_result_info (24 bytes). */
typedef struct QuorvelResultInfo {
  uint64_t json_length;           /* bytes of the JSON report, without NUL */
  uint64_t barcode_count;         /* number of barcode records */
  uint32_t unfinished;            /* 1 when a work limit cut the scan short */
  uint32_t localization_limited;  /* 1 when candidate search hit its limit */
} QuorvelResultInfo;

/* One barcode of a result, filled by barcode_result_read (104 bytes). */
typedef struct QuorvelBarcodeRecord {
  double x0, y0, x1, y1, x2, y2, x3, y3; /* the polygon's corners, pixels from the top-left */
  uint32_t support;                      /* the report's "support" of the barcode */
  uint32_t padding;                      /* always 0 */
  uint64_t text_length;                  /* bytes of the text, without NUL */
  char format[24];                       /* format name, NUL-terminated and NUL-padded */
} QuorvelBarcodeRecord;

/* Constants: the interface version (4), the capabilities (1) and the build tier
 * (0 low, 1 medium, 2 high, 3 very-high). */
QUORVEL_API int32_t barcode_abi_version(void);
QUORVEL_API int32_t barcode_capabilities(void);
QUORVEL_API int32_t barcode_mode(void);

/* Scanner handles: at most 1,024 live at once. Handles of both kinds are never 0 and
 * never reused. A scanner may be used from any thread; scans on one scanner take
 * turns, scans on different scanners run in parallel. */
QUORVEL_API int32_t quorvel_create(uint64_t* out);
QUORVEL_API int32_t quorvel_destroy(uint64_t scanner);

/* Largest image the scan calls take, in pixels (width x height, whatever the channels). */
#define QUORVEL_MAX_PIXELS 33554432u

/* Scans one image: 8-bit samples, channels 1 (gray), 3 (R, G, B) or 4 (R, G, B and an
 * ignored byte), rows stride bytes apart, at least 3 x 3 pixels and at most
 * QUORVEL_MAX_PIXELS (33,554,432) pixels, length at most 134,217,728. A larger image
 * returns 1 at once, before any byte of it is read. barcode_scan reads EAN-13, UPC-A,
 * EAN-8 and UPC-E with options 0;
 * barcode_scan_formats takes a formats mask. On success *out holds a new result
 * handle (at most 1,024 live results); a result stays readable after its scanner is
 * destroyed. */

QUORVEL_API int32_t barcode_scan(uint64_t scanner, const uint8_t* data, size_t length,
                                 size_t width, size_t height, uint32_t channels, size_t stride,
                                 uint64_t* out);
QUORVEL_API int32_t barcode_scan_with_options(uint64_t scanner, const uint8_t* data,
                                              size_t length, size_t width, size_t height,
                                              uint32_t channels, size_t stride, uint32_t options,
                                              uint64_t* out);
QUORVEL_API int32_t barcode_scan_formats(uint64_t scanner, const uint8_t* data, size_t length,
                                         size_t width, size_t height, uint32_t channels,
                                         size_t stride, uint32_t options, uint32_t formats,
                                         uint64_t* out);

/* Result reads. The copy calls write the bytes and a NUL and need a capacity of at
 * least length + 1, else they return 3 and write nothing.
 *
 * The JSON report: "schemaVersion" 2, "mode" (the tier name), "multiple", "elapsedMs",
 * "localizationLimited" and "scan" with "barcodes" (each with "text", "format",
 * "polygon", "support" and, when several recognisers ran, "rank") and "unfinished".
 * A detailed report (QUORVEL_OPTION_DETAILED) adds the detailed blocks of the passes that
 * ran ("localization", "searchWindows", "recovery") and, in every scan but the one for
 * EAN-13 alone, "scan"."regions" (every barcode, then the unread regions). The scan for
 * EAN-13 alone (barcode_scan_formats with formats 1, add-on bits clear) is the retail
 * pass's own report, which has no "scan"."regions"; with an add-on bit set it takes the
 * general path and has them. The records list the same barcodes as "scan"."barcodes".
 *
 * In every scan but the one for EAN-13 alone, reads that contradict one another never
 * reach "barcodes" or the records: a linear read lying mostly inside a decoded
 * two-dimensional symbol, an ITF, Codabar or Code 39 read (symbologies without a check
 * character) lying mostly inside a read of a checked linear symbology with at least its
 * support, an EAN-8 or UPC-E read lying mostly inside a read EAN-13 or UPC-A or on its
 * bars beyond the lines that read it (spelling what those bars spell as a short symbol, or
 * starting at its guard and crossing its lines; not where the image shows the long
 * symbol's bars ending between the two and paper beyond the short read's ends, a short
 * symbol on bars of its own), of two EAN/UPC reads on one symbol that agree on one half
 * the one with at most half the lines of the other text there when its fit error, the
 * regions that read it or its lines lying between the other text's on both sides point at
 * it too (at equal support, the larger fit error), and a read at the place of a different
 * read with at least three times its support, or with at least twice its support and a
 * smaller fit error, or (EAN/UPC) with twice its support on lines either side of its own.
 * When two different reads at one place have comparable support, or nothing but the number
 * of lines tells a misread half from the true one, both stay. A detailed report then holds
 * "readConsistency":
 *   "droppedCount"      the number of reads left out,
 *   "droppedReads"      each of them, with "droppedBecause" ("insideTwoDimensionalSymbol",
 *                       "insideCheckedSymbol", "insideLongerRetailSymbol",
 *                       "sharesHalfWithStrongerRead" or "outsupportedAtSamePlace") and
 *                       "keptRank", the rank of the read that outweighed it,
 *   "conflictingRanks"  pairs of ranks of different reads at one place that both stay.
 * The key is absent when nothing was left out and nothing conflicts. With add-ons looked
 * for (QUORVEL_OPTION_ADDON_LOOK), an EAN-13 or UPC-A that only the multi-format reader
 * read, without an add-on, is reported only at a confident fit ("error" at most 0.08), or
 * where no read of another text stands on its symbol and the bars its text spells are
 * seen there: no module its text leaves paper lies on ink as dark as its bars.
 *
 * Where add-ons are looked for, an EAN/UPC read's "eanAddOn" is the text that a clear
 * majority of the lines across its add-on read (three in five of them), and that the other
 * reads of the symbol do not contradict. Where those lines, or the reads, give different
 * texts without such a majority, the read carries no "eanAddOn" (with add-ons required, it
 * is left out), and in a detailed report it has "eanAddOnAmbiguous": true. */
QUORVEL_API int32_t barcode_result_info(uint64_t result, QuorvelResultInfo* out);
QUORVEL_API int32_t barcode_result_read(uint64_t result, size_t index, QuorvelBarcodeRecord* out);
QUORVEL_API int32_t barcode_result_copy_text(uint64_t result, size_t index, char* dst,
                                             size_t capacity);
QUORVEL_API int32_t barcode_result_copy_json(uint64_t result, char* dst, size_t capacity);
QUORVEL_API int32_t barcode_result_destroy(uint64_t result);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
