/* Peer for the cut benchmark: libvips loads the image once and saves a rows x cols grid of
 * JPEG tiles at the given quality. Usage: vips_cut IN OUTDIR ROWS COLS QUALITY */
#include <stdio.h>
#include <stdlib.h>
#include <vips/vips.h>

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  if (argc != 6) {
    fprintf(stderr, "usage: %s IN OUTDIR ROWS COLS QUALITY\n", argv[0]);
    return 2;
  }
  const int rows = atoi(argv[3]), cols = atoi(argv[4]), quality = atoi(argv[5]);
  VipsImage *in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_RANDOM, NULL);
  if (!in) vips_error_exit(NULL);
  const int tw = in->Xsize / cols, th = in->Ysize / rows;
  for (int c = 0; c < cols; c++) {
    for (int r = 0; r < rows; r++) {
      VipsImage *tile;
      char name[4096];
      if (vips_extract_area(in, &tile, c * tw, r * th, tw, th, NULL)) vips_error_exit(NULL);
      snprintf(name, sizeof name, "%s/tile_%d-%d.jpg", argv[2], c + 1, r + 1);
      if (vips_jpegsave(tile, name, "Q", quality, NULL)) vips_error_exit(NULL);
      g_object_unref(tile);
    }
  }
  g_object_unref(in);
  vips_shutdown();
  return 0;
}
