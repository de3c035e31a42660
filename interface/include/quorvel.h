/* The C interface of the quorvel barcode reader. Every function returns a status:
 * 0 success, 1 invalid argument, 2 unknown handle, 3 buffer too small,
 * 4 internal failure, 5 limit reached. */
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

typedef struct QuorvelResultInfo {
  uint64_t json_length;
  uint64_t barcode_count;
  uint32_t unfinished;
  uint32_t localization_limited;
} QuorvelResultInfo;

typedef struct QuorvelBarcodeRecord {
  double x0, y0, x1, y1, x2, y2, x3, y3;
  uint32_t support;
  uint32_t padding;
  uint64_t text_length;
  char format[24];
} QuorvelBarcodeRecord;

QUORVEL_API int32_t barcode_abi_version(void);
QUORVEL_API int32_t barcode_capabilities(void);
QUORVEL_API int32_t barcode_mode(void);

QUORVEL_API int32_t quorvel_create(uint64_t* out);
QUORVEL_API int32_t quorvel_destroy(uint64_t scanner);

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
