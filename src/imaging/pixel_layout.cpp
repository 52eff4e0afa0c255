/*
 * Converts rows of pixels between grey and colour, with or without alpha, at 8 or 16 bits, and
 * tells in words what a conversion loses. Apart from a few direct cases, each pixel is widened to
 * 16-bit RGBA and then written in the target layout, so no pair of layouts needs code of its own.
 */
#include "imaging/pixel_layout.h"

#include <algorithm>
#include <cstring>

namespace tarvik {
namespace {

// One pixel as 16-bit RGBA, straight alpha.
struct Wide {
  // Values stay within 0 to 65535; 32 bits leave room for the products below.
  std::uint32_t R, G, B, A;
};

std::uint32_t Sample(const std::uint8_t* p, int depth) {
  // 257 maps 255 exactly to 65535, and Store brings each 8-bit value back unchanged: 128 becomes
  // 32896 and then 128 again.
  if (depth == 8) return *p * 257u;
  std::uint16_t v;
  // Copied bytewise because p need not be aligned; the sample is in the machine's byte order.
  std::memcpy(&v, p, 2);
  return v;
}

void Store(std::uint8_t* p, int depth, std::uint32_t v16) {
  if (depth == 8) {
    *p = static_cast<std::uint8_t>((v16 * 255u + 32767u) / 65535u);
  } else {
    const auto v = static_cast<std::uint16_t>(v16);
    std::memcpy(p, &v, 2);
  }
}

Wide Load(const std::uint8_t* p, PixelLayout layout) {
  const int s = layout.SampleBytes();
  Wide w{};
  if (layout.Colour()) {
    w.R = Sample(p, layout.Depth);
    w.G = Sample(p + s, layout.Depth);
    w.B = Sample(p + 2 * s, layout.Depth);
  } else {
    w.R = w.G = w.B = Sample(p, layout.Depth);
  }
  // Alpha is the last channel, after one grey or three colour samples; without it the pixel is
  // opaque.
  w.A = layout.HasAlpha() ? Sample(p + (layout.Channels - 1) * s, layout.Depth) : 65535u;
  return w;
}

// The largest sum, 65535 * 65535 + 32767, still fits in 32 bits. Black at alpha 32768 gives 32767,
// a middle grey.
std::uint32_t OnWhite(std::uint32_t c, std::uint32_t a) { return (c * a + 65535u * (65535u - a) + 32767u) / 65535u; }

void Put(std::uint8_t* p, PixelLayout layout, Wide w) {
  const int s = layout.SampleBytes();
  // Must come before the grey mix, so that a target without alpha gets the colour as seen on
  // white.
  if (!layout.HasAlpha() && w.A != 65535u) {
    w.R = OnWhite(w.R, w.A);
    w.G = OnWhite(w.G, w.A);
    w.B = OnWhite(w.B, w.A);
  }
  if (layout.Colour()) {
    Store(p, layout.Depth, w.R);
    Store(p + s, layout.Depth, w.G);
    Store(p + 2 * s, layout.Depth, w.B);
  } else {
    // The weights add up to 1000, so equal R, G and B come out unchanged and grey to grey loses
    // nothing here.
    Store(p, layout.Depth, (w.R * 299u + w.G * 587u + w.B * 114u + 500u) / 1000u);
  }
  if (layout.HasAlpha()) Store(p + (layout.Channels - 1) * s, layout.Depth, w.A);
}

}  // namespace

PixelLayout UnionLayout(PixelLayout a, PixelLayout b) {
  const bool colour = a.Colour() || b.Colour();
  const bool alpha = a.HasAlpha() || b.HasAlpha();
  // Grey with alpha at 8 bits joined with RGB at 16 gives four channels at 16 bits, which holds
  // either without loss.
  return {(colour ? 3 : 1) + (alpha ? 1 : 0), std::max(a.Depth, b.Depth)};
}

void ConvertRow(const std::uint8_t* in, PixelLayout from, std::uint8_t* out, PixelLayout to, int width) {
  // The rows must not overlap, as memcpy requires.
  if (from == to) {
    std::memcpy(out, in, from.RowBytes(width));
    return;
  }
  // The common cases a stick meets, without the general path's arithmetic.
  if (from == Rgb8Layout && to == PixelLayout{4, 8}) {
    for (int x = 0; x < width; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 255;
    }
    return;
  }
  if (from == PixelLayout{1, 8} && to == Rgb8Layout) {
    for (int x = 0; x < width; ++x, ++in, out += 3) out[0] = out[1] = out[2] = *in;
    return;
  }
  const int inStep = from.PixelBytes();
  const int outStep = to.PixelBytes();
  for (int x = 0; x < width; ++x, in += inStep, out += outStep) Put(out, to, Load(in, from));
}

// Empty when nothing is lost. Losses add up, one line each: 16-bit RGBA to 8-bit RGB gives the
// transparency note and the depth note.
std::string LayoutLossNote(PixelLayout from, PixelLayout to, const std::string& format) {
  std::string note;
  if (from.HasAlpha() && !to.HasAlpha()) {
    note += "Формат " + format + " не хранит прозрачность: картинка положена на белый фон.";
  }
  if (from.Depth > to.Depth) {
    if (!note.empty()) note += '\n';
    note += "Формат " + format + " не хранит 16 бит на канал: значения округлены до 8 бит.";
  }
  if (from.Colour() && !to.Colour()) {
    if (!note.empty()) note += '\n';
    note += "Формат " + format + " записан в оттенках серого.";
  }
  return note;
}

}  // namespace tarvik
