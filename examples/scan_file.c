/* scan_file: the shortest complete quorvel host. Reads a binary PGM file (P5, 8-bit,
 * no comments), scans it for every format and prints one line per barcode: its format
 * and text. Build: cc scan_file.c $(pkg-config --cflags --libs quorvel-medium)
 * Usage: scan_file FILE.pgm */
#include <quorvel.h>
#include <stdio.h>
#include <stdlib.h>

#define ALL_FORMATS 0x27fffu

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: scan_file FILE.pgm\n");
    return 2;
  }
  /* The image: a header, one whitespace byte, then width x height samples. */
  FILE* f = fopen(argv[1], "rb");
  size_t width = 0, height = 0;
  int maxval = 0;
  if (f == NULL || fscanf(f, "P5 %zu %zu %d", &width, &height, &maxval) != 3 || maxval != 255 ||
      fgetc(f) == EOF || width == 0 || height == 0 || width > 65536 || height > 65536) {
    fprintf(stderr, "%s: not an 8-bit binary PGM file\n", argv[1]);
    if (f != NULL) fclose(f);
    return 1;
  }
  unsigned char* pixels = malloc(width * height);
  const size_t got = pixels == NULL ? 0 : fread(pixels, 1, width * height, f);
  fclose(f);
  if (got != width * height) {
    fprintf(stderr, "%s: truncated file or out of memory\n", argv[1]);
    free(pixels);
    return 1;
  }

  /* Scan, read every barcode's record and text, release both handles. */
  uint64_t scanner = 0, result = 0;
  int32_t status = quorvel_create(&scanner);
  if (status == 0)
    status = barcode_scan_formats(scanner, pixels, width * height, width, height, 1, width, 0,
                                  ALL_FORMATS, &result);
  QuorvelResultInfo info = {0};
  if (status == 0) status = barcode_result_info(result, &info);
  for (uint64_t i = 0; status == 0 && i < info.barcode_count; ++i) {
    QuorvelBarcodeRecord record;
    status = barcode_result_read(result, i, &record);
    char* text = status == 0 ? malloc(record.text_length + 1) : NULL;
    if (status == 0 && text == NULL) status = 4;
    if (status == 0) status = barcode_result_copy_text(result, i, text, record.text_length + 1);
    if (status == 0) printf("%s %s\n", record.format, text);
    free(text);
  }
  if (result != 0) {
    const int32_t destroyed = barcode_result_destroy(result);
    if (status == 0) status = destroyed;
  }
  if (scanner != 0) {
    const int32_t destroyed = quorvel_destroy(scanner);
    if (status == 0) status = destroyed;
  }
  free(pixels);
  if (status != 0) fprintf(stderr, "%s: quorvel status %d\n", argv[1], (int)status);
  return status == 0 ? 0 : 1;
}
