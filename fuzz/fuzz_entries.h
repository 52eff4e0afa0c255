#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::fuzz {

// One input each. An entry returns when the code under test behaves: the input is read, or
// refused with the program's own error. A broken property aborts after a line on stderr, so
// the libFuzzer programs and the replay test see the same fault.

// BMP bytes: decoded whole; read in bands as the cut reads a file, with the same pixels or
// the same error; a decoded picture written and read back unchanged.
void FuzzBmp(const std::uint8_t* data, std::size_t size);

// A mode byte, then JPEG bytes. Low two bits: 0 decodes them in memory (as the cut, or as the
// view when bit 2 is set); 1 reads them as a file in bands of 1 + (byte >> 2) rows, as the cut
// does, with the pixels or the error of the memory decode; 2 loads the file as the window does
// and decodes its pixels; 3 takes the bytes as an EXIF block, read and given an orientation.
void FuzzJpeg(const std::uint8_t* data, std::size_t size);

// INI bytes, then (after the last NUL) a change: the document writes back byte for byte; the
// value set reads back after a write and a new read; no other key reads otherwise.
// PNG, TIFF and WebP bytes each: read as the cut reads a file, in bands; refused with the
// program's own error or read whole within the limits; what is read written and read back
// with the same samples.
void FuzzPng(const std::uint8_t* data, std::size_t size);
void FuzzTiff(const std::uint8_t* data, std::size_t size);
void FuzzWebp(const std::uint8_t* data, std::size_t size);

void FuzzIniDocument(const std::uint8_t* data, std::size_t size);

// A mode byte, then PNG, TIFF, WebP or JPEG bytes (low two bits, in that order) given the
// orientation 1 + ((mode >> 2) & 7): an eXIf chunk after IHDR, an EXIF chunk through the mux, an
// APP1 marker after SOI, or a TIFF's own orientation tag changed in place. Read as the cut reads
// a file (OpenPictureRows) in bands of 1 + 5 * (mode >> 5) rows: refused with the format's own
// error or "Out of memory" (a turn beyond the caps), or upright rows that are the stored rows
// of the format's reader turned as the tag says (a JPEG: its picture decoded whole).
void FuzzUpright(const std::uint8_t* data, std::size_t size);

// A mode byte, then the bytes of a cut log, stuck from a folder of a few tiny parts (bit 1: two
// decoders; bit 2: without loss where the log allows). With bit 0 set also straight into a file
// (bit 3: BMP, else JPEG), which must hold the bytes the stick in order saves.
void FuzzCutLogStick(const std::uint8_t* data, std::size_t size);

// A mode byte, then picture bytes (JPEG, or BMP), cut into 1 + (mode & 3) rows and
// 1 + ((mode >> 2) & 3) columns (bit 4: with overlaps; bit 6: covering the whole picture; bit
// 5: a JPEG without loss) twice: as the command line cuts a file (PreparedCut::FromFile) and as
// the window cuts the picture it loaded whole (PreparedCut::FromPicture). Both cut or both
// refuse, and their parts are the same bytes or the same pixels.
void FuzzCutDifferential(const std::uint8_t* data, std::size_t size);

// A mode byte (rows, columns and overlaps as above), then JPEG bytes, cut without loss: every
// part written decodes, and the log stuck without loss gives back the source's DCT
// coefficients (a photo its EXIF turns: only that its parts decode).
void FuzzLosslessRoundTrip(const std::uint8_t* data, std::size_t size);

}  // namespace tarvik::fuzz
