/*
 * Checks the WebP reader and writer by sending generated pictures through files in a temporary
 * directory and comparing what comes back. WriteWebp and ReadWebp carry a picture through the
 * codec in bands of rows; the round-trip, metadata and flag tests build on them and judge pixels,
 * layout, lossy state, ICC and EXIF. Other tests patch bytes of freshly written files, or build
 * files by hand, and expect an Error with a given text and detail, either on opening or while rows
 * are read. The patches use fixed byte offsets, which hold only for the chunk order asserted
 * before use.
 */
#include "imaging/webp_codec.h"

#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/jpeg_image.h"
#include "support/images.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::TempDir;

// The general text of a refusal, compared whole with what(); the particular cause is looked for in
// Detail().
constexpr const char* InvalidWebp = "WebP image is not valid";

// A picture's samples, rows packed.
struct Samples {
  int Width = 0;
  int Height = 0;
  PixelLayout Layout = Rgb8Layout;
  std::vector<std::uint8_t> Bytes;
  // There is no range check: y must be below Height and Bytes already filled. An RGB picture 7
  // wide has 21 bytes a row, so Row(2) starts at byte 42.
  const std::uint8_t* Row(int y) const { return Bytes.data() + Layout.RowBytes(Width) * static_cast<std::size_t>(y); }
};

// Samples that differ from their neighbours; with alpha, every third pixel is fully transparent
// over a colour, the others partly or wholly opaque.
Samples Pattern(int width, int height, int channels) {
  // Needs 3 or 4 channels, since three colour samples are stored for each pixel. The result
  // depends on the arguments alone, so a test can call it again and get the same picture.
  Samples s{width, height, PixelLayout{channels, 8}, {}};
  s.Bytes.resize(s.Layout.RowBytes(width) * static_cast<std::size_t>(height));
  std::uint8_t* p = s.Bytes.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += channels) {
      // The cast keeps the low 8 bits, so values wrap: x = 37 gives 260, stored as 4.
      p[0] = static_cast<std::uint8_t>(x * 7 + 1);
      p[1] = static_cast<std::uint8_t>(y * 13 + 2);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 5 + 3);
      // Pixel 0 meets the condition at every width, which is what makes a 1 x 1 RGBA picture
      // wholly transparent. In the first row x = 1 gets 139, and x = 13 gets 271, which wraps to
      // 15.
      if (channels == 4) p[3] = (x + y * width) % 3 == 0 ? 0 : static_cast<std::uint8_t>(128 + x * 11 + y);
    }
  }
  return s;
}

// A photo-like picture, which coding with loss keeps close.
Samples Photo(int width, int height, int channels) {
  // The bitmap is read as 3 bytes a pixel; the fourth sample, when asked for, is made here.
  const Bitmap photo = test::MakePhotoLike(width, height);
  Samples s{width, height, PixelLayout{channels, 8}, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* in = photo.Row(y) + 3 * x;
      s.Bytes.insert(s.Bytes.end(), in, in + 3);
      // The left half is opaque and the right half has an alpha that grows down the rows, 40 to
      // 135 at a height of 96. It is not 0 at the heights used here, so MaxDifference leaves out
      // no pixel of a Photo.
      if (channels == 4) s.Bytes.push_back(static_cast<std::uint8_t>(x < width / 2 ? 255 : 40 + y));
    }
  }
  return s;
}

// The defaults give a lossless file without metadata, which is stored in the simple form that
// starts directly with its image chunk.
struct WriteOptions {
  bool Lossless = true;
  int Quality = 90;
  std::vector<std::uint8_t> Icc = {};
  std::vector<std::uint8_t> Exif = {};
  int Band = 4;  // rows given a call
};

// Takes a picture through the writer's whole sequence: all rows from the top down, then Finish,
// then Commit.
void WriteWebp(const std::string& path, const Samples& s, const WriteOptions& options = {}) {
  RowWriterSettings settings;
  settings.Layout = s.Layout;
  settings.Lossless = options.Lossless;
  settings.Quality = options.Quality;
  settings.Markers.Icc = options.Icc;
  settings.Markers.Exif = options.Exif;
  // Declared before the writer, which is given a reference to it, so that it is destroyed after
  // the writer.
  AtomicFileWriter file(path);
  const auto writer = MakeWebpWriter(file, s.Width, s.Height, settings);
  for (int y = 0; y < s.Height; y += options.Band) {
    std::vector<const std::uint8_t*> rows;
    // The last band is cut at the picture's height: 5 rows in bands of 2 go out as 2, 2 and 1.
    for (int i = y; i < std::min(s.Height, y + options.Band); ++i) rows.push_back(s.Row(i));
    writer->WriteRows(rows.data(), static_cast<int>(rows.size()));
  }
  // Finish refuses a picture that still lacks rows, and it has to come before Commit, which puts
  // the finished file at its path.
  writer->Finish();
  file.Commit();
}

struct Read {
  Samples Pixels;
  bool Lossy = false;
  JpegMetadata Metadata;
};

// Reads the whole picture from the top down in bands. The default of 3 differs from the writer's
// 4, so the two sides need not agree on how rows are grouped.
Read ReadWebp(const std::string& path, int band = 3, const ReadLimits& limits = {}) {
  const auto reader = OpenWebpRows(ReadableFile(path), limits);
  Read read;
  read.Pixels = {reader->Width(), reader->Height(), reader->Layout(), {}};
  // Sized in full before the loop, because the row pointers handed to the reader point into this
  // buffer and a later resize could move it.
  read.Pixels.Bytes.resize(read.Pixels.Layout.RowBytes(read.Pixels.Width) *
                           static_cast<std::size_t>(read.Pixels.Height));
  for (int y = 0; y < read.Pixels.Height; y += band) {
    std::vector<std::uint8_t*> rows;
    for (int i = y; i < std::min(read.Pixels.Height, y + band); ++i) {
      // Row returns a pointer to const; the cast only takes that back, as Bytes itself is a
      // mutable vector.
      rows.push_back(const_cast<std::uint8_t*>(read.Pixels.Row(i)));
    }
    reader->ReadRows(rows.data(), static_cast<int>(rows.size()));
  }
  read.Lossy = reader->LossyCoded();
  // The pointer may be null, in which case the default metadata stays. The content is copied
  // because the reader is gone once this function returns.
  if (const JpegMetadata* metadata = reader->SourceMetadata()) read.Metadata = *metadata;
  return read;
}

// Largest difference of any sample, over pixels whose alpha (when there is one) is not 0.
int MaxDifference(const Samples& a, const Samples& b, int channels) {
  // Walks both buffers by the same index, so b must hold at least as many samples as a.
  int worst = 0;
  for (std::size_t i = 0; i < a.Bytes.size(); i += static_cast<std::size_t>(channels)) {
    // The alpha looked at is that of a, the source. Colour under a fully transparent pixel cannot
    // be seen, and coding with loss may change it freely.
    if (channels == 4 && a.Bytes[i + 3] == 0) continue;
    // Bytes are promoted to int before the subtraction, so 3 - 250 is -247 and counts as 247. With
    // 4 channels alpha is compared as well.
    for (int c = 0; c < channels; ++c) worst = std::max(worst, std::abs(a.Bytes[i + c] - b.Bytes[i + c]));
  }
  return worst;
}

struct RoundTrip {
  const char* Name;
  int Width;
  int Height;
  int Channels;
  bool Lossless;
  int Band;  // rows a call, written and read
  // The largest difference allowed for any sample in a lossy case; lossless cases are compared
  // byte for byte and don't use it.
  int Tolerance;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in place of its raw
// bytes.
void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.Name; }

class WebpRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(WebpRoundTrip, ReadsBackWhatWasWritten) {
  const RoundTrip& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("a.webp");
  // Pattern's sharp changes suit an exact comparison; the loss is measured on the smoother Photo.
  const Samples source = c.Lossless ? Pattern(c.Width, c.Height, c.Channels) : Photo(c.Width, c.Height, c.Channels);
  WriteOptions options;
  options.Lossless = c.Lossless;
  options.Band = c.Band;
  WriteWebp(path, source, options);

  const Read read = ReadWebp(path, c.Band);
  // Fatal, unlike the checks on layout and lossy state: with another size, comparing samples by
  // index would have no meaning.
  ASSERT_EQ(read.Pixels.Width, c.Width);
  ASSERT_EQ(read.Pixels.Height, c.Height);
  EXPECT_EQ(read.Pixels.Layout, (PixelLayout{c.Channels, 8}));
  EXPECT_EQ(read.Lossy, !c.Lossless);
  if (c.Lossless) {
    // Colour under fully transparent pixels too.
    EXPECT_EQ(read.Pixels.Bytes, source.Bytes);
  } else {
    EXPECT_LE(MaxDifference(source, read.Pixels, c.Channels), c.Tolerance);
  }
  if (c.Channels == 4 && !c.Lossless) {
    // Alpha is coded without loss within a lossy file.
    for (std::size_t i = 3; i < source.Bytes.size(); i += 4) ASSERT_EQ(read.Pixels.Bytes[i], source.Bytes[i]) << i;
  }
  EXPECT_TRUE(read.Metadata.Icc.empty());
  EXPECT_TRUE(read.Metadata.Exif.empty());
  EXPECT_EQ(read.Metadata.Orientation, 1);
}

// The bands cover whole pictures in one call (61 and 96 rows) as well as uneven ends: 203 rows by
// 16 leave a last band of 11, and 96 rows by 7 leave one of 5. The smallest lossy picture gets a
// wider tolerance, 32 against 20. Names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bands, WebpRoundTrip,
                         testing::Values(RoundTrip{"LosslessRgb1x1", 1, 1, 3, true, 1, 0},
                                         RoundTrip{"LosslessRgba1x1Transparent", 1, 1, 4, true, 1, 0},
                                         RoundTrip{"LosslessRgb7x5", 7, 5, 3, true, 2, 0},
                                         RoundTrip{"LosslessRgba7x5", 7, 5, 4, true, 3, 0},
                                         RoundTrip{"LosslessRgb301x203", 301, 203, 3, true, 16, 0},
                                         RoundTrip{"LosslessRgba97x61", 97, 61, 4, true, 61, 0},
                                         RoundTrip{"LossyRgb7x5", 7, 5, 3, false, 2, 32},
                                         RoundTrip{"LossyRgb160x96", 160, 96, 3, false, 7, 20},
                                         RoundTrip{"LossyRgba160x96", 160, 96, 4, false, 96, 20}),
                         [](const testing::TestParamInfo<RoundTrip>& p) { return std::string(p.param.Name); });

TEST(WebpStoredLayout, EightBitColourKeepingAlpha) {
  // WebP has neither a grey nor a 16-bit form, so grey becomes three colour channels, an alpha
  // channel is added to those, and the depth is always 8: two channels of 16 bits are stored as
  // four of 8.
  const struct {
    PixelLayout Rows;
    PixelLayout Stored;
  } cases[] = {
      {{1, 8}, {3, 8}},  {{2, 8}, {4, 8}},  {{3, 8}, {3, 8}},  {{4, 8}, {4, 8}},
      {{1, 16}, {3, 8}}, {{2, 16}, {4, 8}}, {{3, 16}, {3, 8}}, {{4, 16}, {4, 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebpStoredLayout(c.Rows), c.Stored) << c.Rows.Channels << "x" << c.Rows.Depth;
  }
}

// "Exif\0\0", then a little-endian TIFF whose first IFD holds only an orientation.
std::vector<std::uint8_t> ExifBlock(int orientation) {
  // Offsets inside a TIFF count from its own first byte, the first 'I', and not from this prefix.
  // The 8 in the header therefore points just past the header, where the entries begin.
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  const std::vector<std::uint8_t> header = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::vector<std::uint8_t> entries = {1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0};
  block.insert(block.end(), header.begin(), header.end());
  block.insert(block.end(), entries.begin(), entries.end());
  // The value field is 4 bytes wide, with a short value in its first two; the last 4 zeros say
  // that no further IFD follows.
  block.insert(block.end(), {static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0});
  return block;
}

// Not a real ICC profile: the tests that use it compare only bytes and sizes, so repeatable
// content of a chosen length is enough.
std::vector<std::uint8_t> FakeProfile(std::size_t size) {
  std::vector<std::uint8_t> profile(size);
  for (std::size_t i = 0; i < size; ++i) profile[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return profile;
}

// The payload of the first chunk of a kind in a RIFF file; empty when there is none.
std::string ChunkPayload(const std::string& file, const char* fourcc) {
  // Chunks start after the 12 bytes of "RIFF", the size and "WEBP"; each needs 8 bytes for its own
  // tag and size.
  for (std::size_t at = 12; at + 8 <= file.size();) {
    std::uint32_t size = 0;
    // The size is little-endian, so it is built from its last byte down. The cast keeps bytes of
    // 0x80 and above from being sign-extended.
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<std::uint8_t>(file[at + 4 + i]);
    if (file.compare(at, 4, fourcc) == 0) return file.substr(at + 8, size);
    // The stored size leaves out the pad byte that follows a payload of odd length: a payload of
    // 3001 bytes moves on by 8 + 3001 + 1 = 3010.
    at += 8 + size + (size & 1);
  }
  return {};
}

TEST(WebpMetadata, ProfileAndExifKeptAndOrientationRead) {
  const struct {
    bool Lossless;
    int Channels;
  } cases[] = {{true, 3}, {true, 4}, {false, 3}, {false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Lossless ? "lossless " : "lossy ") + std::to_string(c.Channels));
    TempDir dir;
    const std::string path = dir.File("m.webp");
    WriteOptions options;
    options.Lossless = c.Lossless;
    // An odd length, so a pad byte follows the profile and the chunks after it are found only if
    // it is skipped.
    options.Icc = FakeProfile(3001);
    options.Exif = ExifBlock(6);
    WriteWebp(path, Pattern(9, 4, c.Channels), options);

    // Stored as most writers store them: announced by VP8X, the EXIF chunk as bare TIFF bytes.
    const std::string bytes = test::ReadAll(path);
    EXPECT_EQ(bytes.substr(12, 4), "VP8X");
    // The explicit length keeps the trailing zero byte, at which a plain literal would end.
    EXPECT_EQ(ChunkPayload(bytes, "EXIF").substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(ChunkPayload(bytes, "ICCP").size(), 3001u);

    const Read read = ReadWebp(path);
    EXPECT_EQ(read.Metadata.Icc, options.Icc);
    // The options' block starts with "Exif\0\0", which the chunk in the file lacks, so equality
    // here means the writer took the prefix off and the reader put it back.
    EXPECT_EQ(read.Metadata.Exif, options.Exif);
    EXPECT_EQ(read.Metadata.Orientation, 6);
    EXPECT_EQ(read.Metadata.DroppedIccBytes, 0u);
    EXPECT_EQ(read.Pixels.Layout.Channels, c.Channels);
    EXPECT_EQ(read.Lossy, !c.Lossless);
  }
}

// Replaces a chunk of a WebP file through the mux, as another writer might store it.
void SetChunk(const std::string& path, const char* fourcc, const std::vector<std::uint8_t>& payload) {
  const std::string bytes = test::ReadAll(path);
  const WebPData image{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  // The 1 asks the mux to copy the data, so it doesn't depend on bytes once created.
  WebPMux* mux = WebPMuxCreate(&image, 1);
  ASSERT_NE(mux, nullptr);
  const WebPData chunk{payload.data(), payload.size()};
  WebPData out;
  WebPDataInit(&out);
  // Both results go into one flag, so that the mux is deleted on success and on failure before the
  // assertion can leave the function.
  const bool done = WebPMuxSetChunk(mux, fourcc, &chunk, 1) == WEBP_MUX_OK && WebPMuxAssemble(mux, &out) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  // A failed assertion leaves only this helper; the calling test runs on with the file unchanged.
  ASSERT_TRUE(done);
  test::WriteAll(path, std::string(reinterpret_cast<const char*>(out.bytes), out.size));
  // The assembled bytes were allocated by the library and must be released through it, after they
  // have been written out.
  WebPDataClear(&out);
}

TEST(WebpMetadata, ExifChunkInJpegFormKeptAsItIs) {
  TempDir dir;
  const std::string path = dir.File("e.webp");
  WriteWebp(path, Pattern(5, 5, 3));
  // This payload already has the "Exif\0\0" prefix. A reader that added one without looking would
  // return it twice, and the exact comparison would show it.
  SetChunk(path, "EXIF", ExifBlock(8));
  const Read read = ReadWebp(path);
  EXPECT_EQ(read.Metadata.Exif, ExifBlock(8));
  EXPECT_EQ(read.Metadata.Orientation, 8);
}

TEST(WebpMetadata, ProfileAboveTheCapDroppedWithItsSize) {
  TempDir dir;
  const std::string path = dir.File("p.webp");
  WriteOptions options;
  // One byte over the cap, the smallest size that is dropped. The writer still stores such a
  // profile; it is the reader that leaves it out, reports its size and goes on to the pixels.
  options.Icc = FakeProfile(MaxIccProfileBytes + 1);
  const Samples source = Pattern(6, 3, 3);
  WriteWebp(path, source, options);
  const Read read = ReadWebp(path);
  EXPECT_TRUE(read.Metadata.Icc.empty());
  EXPECT_EQ(read.Metadata.DroppedIccBytes, MaxIccProfileBytes + 1);
  EXPECT_EQ(read.Pixels.Bytes, source.Bytes);
}

TEST(WebpReader, BytesAfterTheRiffChunkIgnored) {
  TempDir dir;
  const std::string path = dir.File("t.webp");
  const Samples source = Pattern(8, 6, 4);
  WriteWebp(path, source);
  // The RIFF size in the header isn't changed, so these 100 bytes lie outside the chunk it
  // describes.
  test::WriteAll(path, test::ReadAll(path) + std::string(100, '\x5a'));
  EXPECT_EQ(ReadWebp(path).Pixels.Bytes, source.Bytes);
}

// The VP8X flags of a file written with a profile: alpha is 0x10.
TEST(WebpReader, AlphaAsTheDataHoldsItNotAsTheFlagClaims) {
  const struct {
    const char* Name;
    bool Lossless;
    int Channels;
    bool AlphaFlag;
  } cases[] = {
      {"lossy without an alpha chunk, flag set", false, 3, true},
      {"lossless with alpha, flag cleared", true, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string path = dir.File("f.webp");
    WriteOptions options;
    options.Lossless = c.Lossless;
    // The profile is there to bring in the VP8X chunk; a simple file has no flags to change.
    options.Icc = FakeProfile(40);
    const Samples source = Pattern(6, 5, c.Channels);
    WriteWebp(path, source, options);
    std::string bytes = test::ReadAll(path);
    ASSERT_EQ(bytes.substr(12, 4), "VP8X");
    // Byte 20 is the first of the VP8X payload: 12 bytes of RIFF header, then 8 of tag and size.
    // Only the alpha bit changes, so the profile stays announced.
    bytes[20] = static_cast<char>(c.AlphaFlag ? bytes[20] | 0x10 : bytes[20] & ~0x10);
    test::WriteAll(path, bytes);
    const Read read = ReadWebp(path);
    EXPECT_EQ(read.Pixels.Layout.Channels, c.Channels);
    // Lossy samples differ from the source anyway, so for those the channel count is what is
    // checked.
    if (c.Lossless) {
      EXPECT_EQ(read.Pixels.Bytes, source.Bytes);
    }
  }
}

// Overwrites four existing bytes, lowest first, and doesn't lengthen the string: 0x0102 is stored
// as 02 01 00 00. Get32 is its inverse.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

// A simple lossless file: RIFF, then a VP8L chunk whose header states the size, then the data.
std::string LosslessHeader(int width, int height, bool alpha, const std::string& data) {
  std::string payload(5, '\0');
  payload[0] = '\x2f';
  // Width and height are stored less one in 14 bits each, so a side of 16383 is stored as 16382,
  // and the alpha bit comes after them at bit 28.
  const std::uint32_t bits = static_cast<std::uint32_t>(width - 1) | static_cast<std::uint32_t>(height - 1) << 14 |
                             static_cast<std::uint32_t>(alpha) << 28;
  Put32(payload, 1, bits);
  payload += data;
  std::string file = "RIFF0000WEBPVP8L0000" + payload;
  // The pad byte counts in the RIFF size but not in the chunk's. With 12 bytes of data the payload
  // is 17, the file 20 + 17 + 1 = 38, the RIFF size 30 and the chunk size 17.
  if (payload.size() & 1) file += '\0';
  Put32(file, 4, static_cast<std::uint32_t>(file.size() - 8));
  Put32(file, 16, static_cast<std::uint32_t>(payload.size()));
  return file;
}

// Sets the stated size of a lossless file's picture, its data left as it is.
std::string RestateLosslessSize(std::string file, int width, int height) {
  // The size bits follow the chunk header, which ends at byte 20, and the one signature byte. The
  // mask clears the low 28 bits, both sides of the picture, and keeps the alpha bit and those
  // above it.
  const std::uint32_t bits = Get32(file, 21);
  Put32(file, 21,
        (bits & ~std::uint32_t{0xfffffff}) | static_cast<std::uint32_t>(width - 1) |
            static_cast<std::uint32_t>(height - 1) << 14);
  return file;
}

// When assembling fails the result is an empty string, which is refused for having no RIFF header,
// so the animation case would then fail on its detail.
std::string AnimationOfTwoFrames() {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(8, 8, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  std::string file;
  for (int frame = 0; frame < 2; ++frame) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = 8;
    picture.height = 8;
    WebPPictureAlloc(&picture);
    // The factor makes the second frame differ from the first, so that there is a change to store.
    // The largest value, 63 * 1000 * 2 = 126000, stays below bit 24 and leaves the opaque alpha
    // alone.
    for (int i = 0; i < 64; ++i) picture.argb[i] = 0xff000000u | static_cast<std::uint32_t>(i * 1000 * (frame + 1));
    WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
    WebPPictureFree(&picture);
  }
  // A null picture marks the end of the input; its timestamp of 200 gives the last frame, added at
  // 100, its duration.
  WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
  WebPData data;
  WebPDataInit(&data);
  if (WebPAnimEncoderAssemble(encoder, &data)) file.assign(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return file;
}

// The stage at which the error must come: from OpenWebpRows, or from a later ReadRows on a reader
// that opened without complaint.
enum class Fails { Opening, Reading };

struct Hostile {
  const char* Name;
  // From a simple lossless and a simple lossy file of 16 x 16 pixels.
  std::string (*Make)(const std::string& lossless, const std::string& lossy);
  Fails When;
  // Must equal what() exactly, whereas Detail only has to occur somewhere in the error's detail.
  const char* Text;
  const char* Detail;  // contained in the detail
};

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.Name; }

const Hostile HostileCases[] = {
    {"CutInHalf", [](const std::string& l, const std::string&) { return l.substr(0, l.size() / 2); }, Fails::Opening,
     InvalidWebp, "RIFF size runs past"},
    {"CutWithRiffSizeMended",
     [](const std::string& l, const std::string&) {
       std::string f = l.substr(0, l.size() * 3 / 5);
       // The RIFF size counts what follows its own field, hence the 8. With it matching the
       // shortened file, the refusal has to come from the chunk that is now cut off.
       Put32(f, 4, static_cast<std::uint32_t>(f.size() - 8));
       return f;
     },
     Fails::Opening, InvalidWebp, "chunks"},
    {"RiffSizeBeyondTheFile",
     [](const std::string& l, const std::string&) {
       std::string f = l;
       Put32(f, 4, Get32(f, 4) + 100);
       return f;
     },
     Fails::Opening, InvalidWebp, "RIFF size runs past"},
    {"RiffSizeBelowItsChunk",
     [](const std::string&, const std::string& y) {
       std::string f = y;
       // The RIFF chunk now ends at byte 38, inside the image chunk that starts at byte 12.
       Put32(f, 4, 30);
       return f;
     },
     Fails::Opening, InvalidWebp, "chunks"},
    {"ChunkSizeBeyondTheRiffChunk",
     [](const std::string&, const std::string& y) {
       std::string f = y;
       // The RIFF size stays as it was, so the image chunk claims to run past the chunk that holds
       // it.
       Put32(f, 16, Get32(f, 16) + 1000);
       return f;
     },
     Fails::Opening, InvalidWebp, "chunks"},
    {"LossyFirstPartitionBeyondItsChunk",
     [](const std::string&, const std::string& y) {
       std::string f = y;
       // The frame tag's 19-bit partition size, from bit 5 of the chunk's first bytes.
       const std::uint32_t tag = static_cast<std::uint8_t>(f[20]) | static_cast<std::uint8_t>(f[21]) << 8 |
                                 static_cast<std::uint8_t>(f[22]) << 16;
       // Keeps the five flag bits below the size and sets all 19 size bits, which claims a
       // partition of 524287 bytes.
       const std::uint32_t lying = (tag & 0x1f) | 0x7ffffu << 5;
       f[20] = static_cast<char>(lying);
       f[21] = static_cast<char>(lying >> 8);
       f[22] = static_cast<char>(lying >> 16);
       return f;
     },
     Fails::Opening, InvalidWebp, ""},
    {"LossyFrameLargerThanItsData",
     [](const std::string&, const std::string& y) {
       std::string f = y;
       // Width and height follow the frame tag and the start code.
       f[26] = static_cast<char>(2000 & 0xff);
       // 2000 is 0x7d0, stored low byte first as d0 07. The data still codes 16 x 16 pixels, so
       // the header opens and the rows run out later.
       f[27] = static_cast<char>(2000 >> 8);
       f[28] = static_cast<char>(2000 & 0xff);
       f[29] = static_cast<char>(2000 >> 8);
       return f;
     },
     Fails::Reading, InvalidWebp, "ends early"},
    {"LosslessSizeLargerThanItsData",
     [](const std::string& l, const std::string&) { return RestateLosslessSize(l, 3000, 3000); }, Fails::Reading,
     InvalidWebp, ""},
    {"TinyLosslessOf16383x16383",
     [](const std::string&, const std::string&) { return LosslessHeader(16383, 16383, true, std::string(12, '\0')); },
     Fails::Opening, "Out of memory", "its pixels"},
    {"TinyOpaqueLosslessOf16383x16383",
     [](const std::string&, const std::string&) { return LosslessHeader(16383, 16383, false, std::string(12, '\0')); },
     Fails::Opening, "Out of memory", "its pixels"},
    {"NoRiffHeader", [](const std::string&, const std::string&) { return std::string("\x89PNG\r\n\x1a\n0000IHDR"); },
     Fails::Opening, InvalidWebp, "no RIFF"},
    {"Empty", [](const std::string&, const std::string&) { return std::string(); }, Fails::Opening, InvalidWebp,
     "no RIFF"},
    {"Animation", [](const std::string&, const std::string&) { return AnimationOfTwoFrames(); }, Fails::Opening,
     InvalidWebp, "an animation"},
};

class WebpHostile : public testing::TestWithParam<Hostile> {};

TEST_P(WebpHostile, RefusedQuickly) {
  const Hostile& c = GetParam();
  TempDir dir;
  WriteWebp(dir.File("lossless.webp"), Pattern(16, 16, 3));
  WriteOptions lossy;
  lossy.Lossless = false;
  WriteWebp(dir.File("lossy.webp"), Photo(16, 16, 3), lossy);
  const std::string lossless = test::ReadAll(dir.File("lossless.webp"));
  const std::string lossyBytes = test::ReadAll(dir.File("lossy.webp"));
  // The cases patch fixed offsets such as 16, 20, 21 and 26, which are right only when the image
  // chunk comes first, with no VP8X before it.
  ASSERT_EQ(lossless.substr(12, 4), "VP8L");
  ASSERT_EQ(lossyBytes.substr(12, 4), "VP8 ");
  const std::string path = dir.File("hostile.webp");
  test::WriteAll(path, c.Make(lossless, lossyBytes));

  const auto start = std::chrono::steady_clock::now();
  // Declared outside the try block so that the handler can tell by a null pointer that opening
  // threw.
  std::unique_ptr<RowReader> reader;
  try {
    reader = OpenWebpRows(ReadableFile(path), ReadLimits());
    // Reached only when opening succeeded, so a case that should fail on opening stops here.
    ASSERT_EQ(c.When, Fails::Reading) << "opened";
    std::vector<std::uint8_t> row(reader->Layout().RowBytes(reader->Width()));
    std::uint8_t* rows[] = {row.data()};
    // Each row overwrites the one before it; the pixels don't matter, only that some call throws
    // before the last row is done.
    for (int y = 0; y < reader->Height(); ++y) reader->ReadRows(rows, 1);
    FAIL() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), std::string(c.Text));
    EXPECT_NE(e.Detail().find(c.Detail), std::string::npos) << e.Detail();
    EXPECT_EQ(e.Path(), path);
    EXPECT_EQ(reader == nullptr, c.When == Fails::Opening);
  }
  // 16383 x 16383 is about 268 million pixels, so such a claim has to be refused without first
  // doing work in proportion to it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(Files, WebpHostile, testing::ValuesIn(HostileCases),
                         [](const testing::TestParamInfo<Hostile>& p) { return std::string(p.param.Name); });

TEST(WebpReader, FileLargerThanAnyPictureRefusedUnread) {
  TempDir dir;
  const std::string path = dir.File("huge.webp");
  // The file is valid before it is lengthened, and bytes after the RIFF chunk are otherwise
  // ignored, so its length alone is the reason for the refusal.
  WriteWebp(path, Pattern(4, 4, 3));
  // Sparse: no disk is used for it.
  ASSERT_EQ(::truncate(path.c_str(), (std::int64_t{3} << 29) + 1), 0);
  try {
    OpenWebpRows(ReadableFile(path), ReadLimits());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), std::string(InvalidWebp));
    EXPECT_NE(e.Detail().find("larger than"), std::string::npos) << e.Detail();
  }
}

TEST(WebpWriter, SizesBeyondTheFormatRefusedBeforeAnyRow) {
  const struct {
    int Width;
    int Height;
    const char* Detail;
  } cases[] = {
      {16384, 16, "at most 16383 x 16383"},
      {16, 16384, "at most 16383 x 16383"},
      {0, 5, "without pixels"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    // Each case gets a new file writer and none is committed, which is why nothing may exist at
    // the path afterwards.
    AtomicFileWriter file(dir.File("big.webp"));
    RowWriterSettings settings;
    try {
      // The result isn't kept and no row is given: the call itself must throw. 16384 is one more
      // than the longest side allowed.
      MakeWebpWriter(file, c.Width, c.Height, settings);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), std::string(InvalidWebp));
      EXPECT_NE(e.Detail().find(c.Detail), std::string::npos) << e.Detail();
    }
  }
  EXPECT_FALSE(FileExists(dir.File("big.webp")));
}

TEST(WebpWriter, FinishBeforeTheLastRowRefused) {
  TempDir dir;
  AtomicFileWriter file(dir.File("short.webp"));
  const Samples s = Pattern(4, 4, 3);
  const auto writer = MakeWebpWriter(file, 4, 4, RowWriterSettings());
  const std::uint8_t* rows[] = {s.Row(0), s.Row(1)};
  // Two of the four rows announced, so Finish has an incomplete picture and must throw.
  writer->WriteRows(rows, 2);
  EXPECT_THROW(writer->Finish(), Error);
}

}  // namespace
}  // namespace tarvik
