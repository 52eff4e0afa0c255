/*
 * Turns the bytes of a Windows metafile into a Document: a list of drawing ops plus the frame and
 * pixel size of the picture. WmfReader steps through the records by their declared sizes, and
 * Record translates each into ops or into a change of the object table. Objects are known in the
 * file only by slot number, so creations and deletions must be replayed in file order for later
 * selections to find the right one. One Budget is shared by points, bitmaps and ops across the
 * whole file. The picture size is settled last, because without a placeable header it is worked
 * out from the ops collected.
 */
#include "imaging/metafile/wmf_reader.h"

#include <climits>
#include <optional>
#include <set>
#include <string>

#include "imaging/metafile/dib.h"
#include "imaging/metafile/parse_common.h"
#include "util/encoding.h"

namespace tarvik::metafile {
namespace {

// Record dispatches on these values, except kEof, which ends the loop in Read. The high byte of
// the two DIB blit codes also matters: WithoutBitmap computes a record length from it.
enum : std::uint16_t {
  kEof = 0x0000,
  kSaveDc = 0x001E,
  kSetBkMode = 0x0102,
  kSetMapMode = 0x0103,
  kSetPolyFillMode = 0x0106,
  kSetBkColor = 0x0201,
  kSetTextColor = 0x0209,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kSetViewportOrg = 0x020D,
  kSetViewportExt = 0x020E,
  kOffsetWindowOrg = 0x020F,
  kOffsetViewportOrg = 0x0211,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kScaleWindowExt = 0x0410,
  kScaleViewportExt = 0x0412,
  kExcludeClipRect = 0x0415,
  kIntersectClipRect = 0x0416,
  kEllipse = 0x0418,
  kRectangle = 0x041B,
  kSetPixel = 0x041F,
  kRoundRect = 0x061C,
  kPatBlt = 0x061D,
  kArc = 0x0817,
  kPie = 0x081A,
  kChord = 0x0830,
  kTextOut = 0x0521,
  kExtTextOut = 0x0A32,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
  kPolyPolygon = 0x0538,
  kRestoreDc = 0x0127,
  kSelectClipRegion = 0x012C,
  kSelectObject = 0x012D,
  kSetTextAlign = 0x012E,
  kSelectPalette = 0x0234,
  kDeleteObject = 0x01F0,
  kCreatePalette = 0x00F7,
  kCreatePatternBrush = 0x01F9,
  kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB,
  kCreateBrushIndirect = 0x02FC,
  kCreateRegion = 0x06FF,
  kDibCreatePatternBrush = 0x0142,
  kDibBitBlt = 0x0940,
  kDibStretchBlt = 0x0B41,
  kStretchDib = 0x0F43,
};

// Slots are addressed by 16-bit numbers; with this limit the highest index is 65534, which still
// fits.
constexpr std::size_t kMaxObjects = 65535;
constexpr int kRussianCharset = 204;

// The object table: a new object takes the lowest free slot, as the format's player does.
class ObjectTable {
 public:
  // The limit is tested only when the table has to grow, so a full table with freed slots still
  // accepts objects. With slots 0, 1 and 2 taken, deleting 1 makes the next object land in 1, and
  // the one after it in 3.
  void Add(GdiObject object) {
    if (!Free_.empty()) {
      // The set is ordered, so its first element is the lowest free index; it is copied out before
      // the erase invalidates the iterator.
      const std::size_t index = *Free_.begin();
      Free_.erase(Free_.begin());
      Slots_[index] = std::move(object);
      return;
    }
    if (Slots_.size() >= kMaxObjects) Fail("too many objects");
    Slots_.emplace_back(std::move(object));
  }
  const GdiObject& Get(std::uint16_t index) const {
    if (index >= Slots_.size() || !Slots_[index]) Fail("no object at index " + std::to_string(index));
    return *Slots_[index];
  }
  // Get is called for its check alone: an index out of range or already empty fails here, so no
  // slot is freed twice.
  void Delete(std::uint16_t index) {
    Get(index);
    // The slot is emptied but stays in the vector, since removing it would shift the numbers of
    // the objects after it.
    Slots_[index].reset();
    Free_.insert(index);
  }

 private:
  // An empty optional is a free slot. A slot holding std::monostate is occupied: it stands for an
  // object whose content is not kept.
  std::vector<std::optional<GdiObject>> Slots_;
  // Holds exactly the indices of the empty slots; Add and Delete must change both members
  // together.
  std::set<std::size_t> Free_;
};

// Points among the parameters are stored y first. The two reads are separate statements because
// each moves the cursor, and their order decides which value is which.
QPoint ReadYX(ByteReader& r) {
  const int y = r.I16();
  const int x = r.I16();
  return {x, y};
}

// Rectangles in parameter order: bottom, right, top, left.
Box ReadBox(ByteReader& r) {
  Box box;
  box.Bottom = r.I16();
  box.Right = r.I16();
  box.Top = r.I16();
  box.Left = r.I16();
  return box;
}

// Unlike ReadYX, point arrays are stored x first.
std::vector<QPoint> ReadPoints(ByteReader& r, std::size_t count, Budget& budget) {
  // A point takes 4 bytes, so 10 points need 40 bytes left in the record. This comes before the
  // reserve, so that a count larger than its record cannot cause a large allocation.
  if (count * 4 > r.Remaining()) Fail("points run past their record");
  budget.AddPoints(count);
  std::vector<QPoint> points;
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int x = r.I16();
    const int y = r.I16();
    points.emplace_back(x, y);
  }
  return points;
}

// The name ends at the first zero byte or after size bytes, so a name that fills its field needs
// no terminator. Charset 204 is decoded as Cp1251 and every other charset as Latin-1.
QString DecodeFace(const std::uint8_t* bytes, std::size_t size, int charset) {
  std::string face;
  for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) face += static_cast<char>(bytes[i]);
  return charset == kRussianCharset ? QString::fromStdString(Cp1251ToUtf8(face))
                                    : QString::fromLatin1(face.data(), static_cast<int>(face.size()));
}

// Reads one file. The document, budget and object table build up across records, so an instance
// serves for a single Read.
class WmfReader {
 public:
  WmfReader(const std::uint8_t* data, std::size_t size) : File_(data, size) {}

  // Works in three stages: the optional placeable header and the standard one, then the records up
  // to the end marker, then the picture size. Any failure leaves as an exception, so no partial
  // document is returned.
  Document Read() {
    std::size_t start = 0;
    std::optional<Box> bounds;
    double inch = 1440;
    // The size test comes first because the key itself takes four bytes; a shorter file goes
    // straight to the standard header.
    if (File_.Size() >= 4 && File_.U32() == kPlaceableKey) {
      File_.U16();  // handle
      Box box;
      box.Left = File_.I16();
      box.Top = File_.I16();
      box.Right = File_.I16();
      box.Bottom = File_.I16();
      bounds = box;
      // A stored zero keeps the default of 1440 units per inch, so it is not passed on as the
      // divisor for the size.
      if (const std::uint16_t units = File_.U16(); units != 0) inch = units;
      File_.Skip(4 + 2);  // reserved, checksum
      // The placeable header is 4 + 2 + 8 + 2 + 4 + 2 = 22 bytes long.
      start = 22;
    }
    // Also rewinds to 0 when the first four bytes were read but were not the key.
    File_.Seek(start);
    const std::uint16_t type = File_.U16();
    const std::uint16_t headerWords = File_.U16();
    File_.U16();  // version
    // Widened to 64 bits so that doubling it into bytes below cannot overflow.
    const std::uint64_t totalWords = File_.U32();
    File_.Skip(2 + 4 + 2);  // objects, largest record, unused
    // Nine words are the 18 bytes just read, so the cursor now stands on the first record.
    if ((type != 1 && type != 2) || headerWords != 9) Fail("not a Windows metafile header");

    bool ended = false;
    while (File_.Remaining() > 0) {
      // Remembered before the record header is consumed, so that error messages point at the start
      // of the record.
      const std::size_t offset = File_.Pos();
      if (File_.Remaining() < 6) Fail("truncated record at offset " + std::to_string(offset));
      const std::uint64_t words = File_.U32();
      const std::uint16_t function = File_.U16();
      // The size counts the record's own header, which is 3 words. A smaller value would make the
      // subtraction of 6 bytes below wrap around; a size of 5 words leaves 4 bytes of parameters.
      if (words < 3) Fail("record of size " + std::to_string(words) + " at offset " + std::to_string(offset));
      if (words * 2 - 6 > File_.Remaining()) {
        Fail("record at offset " + std::to_string(offset) + " runs past the end of the file");
      }
      // Record gets a reader over its own parameters only, separate from the cursor of the file.
      ByteReader params = File_.Sub(File_.Pos(), static_cast<std::size_t>(words * 2 - 6));
      // The file cursor moves on by the declared size before the record is decoded, so the next
      // record is found however few parameters are read.
      File_.Skip(params.Size());
      // Whatever follows the end marker is ignored, and the declared total length is then not
      // checked.
      if (function == kEof) {
        ended = true;
        break;
      }
      // Helpers fail without knowing where they are; the error is thrown again with its own text
      // kept and the record's code and offset put before the detail.
      try {
        Record(function, static_cast<std::size_t>(words), params);
      } catch (const Error& error) {
        throw Error(error.what(),
                    "record 0x" + Hex(function) + " at offset " + std::to_string(offset) + ": " + error.Detail());
      }
    }
    // A file cut short at a record boundary: the header still says how long it was.
    if (!ended && totalWords * 2 > File_.Size() - start) Fail("the file is truncated");

    if (bounds) {
      // The differences keep their sign, so a box whose right lies left of its left side gives a
      // frame of negative width.
      Doc_.Frame = QRectF(bounds->Left, bounds->Top, bounds->Right - bounds->Left, bounds->Bottom - bounds->Top);
      Doc_.Width = PixelsAt96Dpi(Doc_.Frame.width(), inch);
      Doc_.Height = PixelsAt96Dpi(Doc_.Frame.height(), inch);
    } else {
      SizeFromRecords();
    }
    // Doc_ is a member, so without the explicit move it would be copied; the reader is left
    // without its document.
    return std::move(Doc_);
  }

 private:
  // Gives four digits with leading zeros, taking the highest four bits first: 0x0940 becomes
  // "0940".
  static std::string Hex(std::uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xf];
    return text;
  }

  // The op is charged to the budget before it is stored. Ops made here go through this method,
  // except selections, which Record charges itself.
  void Add(Op op) {
    Budget_.AddOp();
    Doc_.Ops.push_back(std::move(op));
  }

  // Parameters lie mostly in the reverse order of the matching GDI call: y before x, height before
  // width, size before position. The order of the reads is therefore the file layout and must not
  // be rearranged. The words argument is the full record size, needed only by the two DIB blits.
  void Record(std::uint16_t function, std::size_t words, ByteReader& r) {
    switch (function) {
      case kSaveDc: Add(op::SaveDc{}); break;
      case kRestoreDc: Add(op::RestoreDc{r.I16()}); break;
      case kSetMapMode: Add(op::SetMapMode{r.U16()}); break;
      case kSetWindowOrg: Coord(op::Coord::WindowOrg, r); break;
      case kSetWindowExt: Coord(op::Coord::WindowExt, r); break;
      case kSetViewportOrg: Coord(op::Coord::ViewportOrg, r); break;
      case kSetViewportExt: Coord(op::Coord::ViewportExt, r); break;
      case kOffsetWindowOrg: Coord(op::Coord::OffsetWindowOrg, r); break;
      case kOffsetViewportOrg: Coord(op::Coord::OffsetViewportOrg, r); break;
      case kScaleWindowExt:
      case kScaleViewportExt: {
        // The denominator comes before the numerator on each axis, and the y axis before the x
        // axis.
        op::ScaleExt scale;
        scale.Window = function == kScaleWindowExt;
        scale.YDenom = r.I16();
        scale.YNum = r.I16();
        scale.XDenom = r.I16();
        scale.XNum = r.I16();
        Add(scale);
        break;
      }
      case kSetBkColor: Add(op::SetBkColor{ReadColorRef(r)}); break;
      case kSetTextColor: Add(op::SetTextColor{ReadColorRef(r)}); break;
      case kSetBkMode: Add(op::SetAttr{op::Attr::BkMode, r.U16()}); break;
      case kSetPolyFillMode: Add(op::SetAttr{op::Attr::PolyFillMode, r.U16()}); break;
      case kSetTextAlign: Add(op::SetAttr{op::Attr::TextAlign, r.U16()}); break;
      case kLineTo: Add(op::LineTo{ReadYX(r)}); break;
      case kMoveTo: Add(op::MoveTo{ReadYX(r)}); break;
      case kExcludeClipRect: Add(op::ClipRect{true, ReadBox(r)}); break;
      case kIntersectClipRect: Add(op::ClipRect{false, ReadBox(r)}); break;
      case kSelectClipRegion: Add(op::ClipRegion{}); break;
      case kEllipse: Add(op::Shape{op::ShapeKind::Ellipse, ReadBox(r), {}, {}}); break;
      case kRectangle: Add(op::Shape{op::ShapeKind::Rectangle, ReadBox(r), {}, {}}); break;
      case kRoundRect: {
        // The corner size precedes the box. It is passed in the position where ArcLike puts the
        // start point of an arc.
        const int height = r.I16();
        const int width = r.I16();
        Add(op::Shape{op::ShapeKind::RoundRect, ReadBox(r), QPoint(width, height), {}});
        break;
      }
      case kArc: ArcLike(op::ShapeKind::Arc, r); break;
      case kPie: ArcLike(op::ShapeKind::Pie, r); break;
      case kChord: ArcLike(op::ShapeKind::Chord, r); break;
      case kPatBlt: {
        op::PatBlt blt;
        blt.Rop = r.U32();
        blt.H = r.I16();
        blt.W = r.I16();
        blt.Y = r.I16();
        blt.X = r.I16();
        Add(blt);
        break;
      }
      case kSetPixel: {
        // The colour is stored before the point, while the op lists the point first. Braced
        // initialisers run left to right, so reading both inside the braces would swap them.
        const QRgb color = ReadColorRef(r);
        Add(op::SetPixel{ReadYX(r), color});
        break;
      }
      case kTextOut: TextOut(r); break;
      case kExtTextOut: ExtTextOut(r); break;
      case kPolygon:
      case kPolyline: {
        const int count = r.I16();
        // Must precede the cast to size_t, where -1 would turn into a huge count.
        if (count < 0) Fail("negative point count");
        op::Poly poly;
        poly.Kind = function == kPolygon ? op::PolyKind::Polygon : op::PolyKind::Polyline;
        poly.Points = ReadPoints(r, static_cast<std::size_t>(count), Budget_);
        Add(std::move(poly));
        break;
      }
      case kPolyPolygon: PolyPolygon(r); break;
      case kSelectObject:
        // AddSelect receives the op list itself and bypasses Add, so the op is charged separately
        // on the next line.
        AddSelect(Objects_.Get(r.U16()), Doc_.Ops);
        Budget_.AddOp();
        break;
      // Nothing is drawn with palettes; the lookup only makes a bad index fail as it does for
      // other selections.
      case kSelectPalette: Objects_.Get(r.U16()); break;
      case kDeleteObject: Objects_.Delete(r.U16()); break;
      case kCreatePalette:
      // Palettes and regions are not kept, but each must occupy a slot, or the objects created
      // after it would get different numbers from those the file uses.
      case kCreateRegion: Objects_.Add(std::monostate{}); break;
      // The bitmap in the record is not read; a brush with an empty image takes the slot.
      case kCreatePatternBrush: Objects_.Add(MakePatternBrush({})); break;
      case kCreatePenIndirect: CreatePen(r); break;
      case kCreateFontIndirect: CreateFont(r); break;
      case kCreateBrushIndirect: {
        const std::uint16_t style = r.U16();
        const QRgb color = ReadColorRef(r);
        const std::uint16_t hatch = r.U16();
        Objects_.Add(MakeBrush(style, color, hatch));
        break;
      }
      case kDibCreatePatternBrush: {
        const std::uint16_t style = r.U16();
        const std::uint16_t usage = r.U16();
        QImage pattern;
        if (style != 3) {  // BS_PATTERN holds a device-dependent bitmap, not drawn here
          pattern = DecodePackedDib(r.Rest(), usage == 1 ? DibColors::PaletteIndices : DibColors::Rgb, Budget_);
        }
        // Runs for style 3 too, with a null image, so the slot numbering stays in step with the
        // file.
        Objects_.Add(MakePatternBrush(std::move(pattern)));
        break;
      }
      case kDibBitBlt: DibBitBlt(words, r); break;
      case kDibStretchBlt: DibStretchBlt(words, r); break;
      case kStretchDib: StretchDib(r); break;
      default: break;  // records that are not drawn are skipped by their size
    }
  }

  void Coord(op::Coord what, ByteReader& r) { Add(op::SetCoord{what, ReadYX(r)}); }

  // The end point is stored before the start point, and the box comes last; the op takes them as
  // start, then end.
  void ArcLike(op::ShapeKind kind, ByteReader& r) {
    const QPoint end = ReadYX(r);
    const QPoint begin = ReadYX(r);
    Add(op::Shape{kind, ReadBox(r), begin, end});
  }

  // The position follows the string, so the string's length decides where it is found.
  void TextOut(ByteReader& r) {
    const int length = r.I16();
    if (length < 0) Fail("negative text length");
    op::Text text;
    const std::uint8_t* bytes = r.Bytes(static_cast<std::size_t>(length));
    text.NarrowText.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    // Strings are padded to a whole word: 5 characters take 6 bytes. Without the skip the position
    // would be read one byte too early.
    if (length % 2 != 0) r.Skip(1);
    text.At = ReadYX(r);
    Add(std::move(text));
  }

  // Here the position comes before the string, and an optional rectangle and optional advances
  // surround the text.
  void ExtTextOut(ByteReader& r) {
    op::Text text;
    text.At = ReadYX(r);
    const int length = r.I16();
    if (length < 0) Fail("negative text length");
    text.Options = r.U16();
    // The rectangle is present only when one of these two flags is set; otherwise the string
    // follows the options at once. Its sides run left, top, right, bottom, so ReadBox does not
    // fit.
    if (text.Options & 0x0006) {  // ETO_OPAQUE, ETO_CLIPPED
      text.HasRect = true;
      text.Rect.Left = r.I16();
      text.Rect.Top = r.I16();
      text.Rect.Right = r.I16();
      text.Rect.Bottom = r.I16();
    }
    const std::uint8_t* bytes = r.Bytes(static_cast<std::size_t>(length));
    text.NarrowText.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    // Unlike in TextOut, the padding byte may be absent, as the string can be the last thing in
    // the record.
    if (length % 2 != 0 && r.Remaining() > 0) r.Skip(1);
    // The advances are optional: writers leave them out.
    if (r.Remaining() >= static_cast<std::size_t>(length) * 2 && length > 0) {
      // There is one 16-bit advance per character, so 5 characters need 10 bytes. If fewer remain,
      // Dx stays empty instead of being filled in part.
      text.Dx.reserve(static_cast<std::size_t>(length));
      for (int i = 0; i < length; ++i) text.Dx.push_back(r.I16());
    }
    Add(std::move(text));
  }

  // All the counts come first, then the points of all the polygons in one run. Counts of 3 and 4
  // are followed by 7 points, the first 3 of which belong to the first polygon.
  void PolyPolygon(ByteReader& r) {
    const std::uint16_t polygons = r.U16();
    // Each count takes 2 bytes; the check keeps the loop inside the record.
    if (static_cast<std::size_t>(polygons) * 2 > r.Remaining()) Fail("polygon counts run past their record");
    op::Poly poly;
    poly.Kind = op::PolyKind::PolyPolygon;
    std::uint64_t total = 0;
    for (std::uint16_t i = 0; i < polygons; ++i) {
      const std::uint16_t count = r.U16();
      poly.Counts.push_back(count);
      total += count;
    }
    // The sum of the counts is checked against the bytes left by ReadPoints, before any points are
    // stored.
    poly.Points = ReadPoints(r, static_cast<std::size_t>(total), Budget_);
    Add(std::move(poly));
  }

  void CreatePen(ByteReader& r) {
    auto pen = std::make_shared<PenSpec>();
    pen->Style = r.U16();
    const int width = r.I16();
    r.I16();  // the height of the width point is not used
    pen->Color = ReadColorRef(r);
    // Only the magnitude counts: -5 gives a width of 5, and 0 marks the pen as cosmetic.
    pen->Width = width < 0 ? -static_cast<double>(width) : width;
    pen->Cosmetic = width == 0;
    Objects_.Add(PenPtr(std::move(pen)));
  }

  void CreateFont(ByteReader& r) {
    auto font = std::make_shared<FontSpec>();
    font->Height = r.I16();
    font->Width = r.I16();
    font->Escapement = r.I16();
    // Read only to move the cursor; skipping this word would shift every field after it.
    r.I16();  // orientation
    font->Weight = r.I16();
    font->Italic = r.U8() != 0;
    font->Underline = r.U8() != 0;
    font->StrikeOut = r.U8() != 0;
    font->Charset = r.U8();
    r.Skip(4);  // precisions, quality, pitch and family
    // The face name takes at most 32 bytes, but a record may end sooner, so only what is there is
    // read.
    const std::size_t faceBytes = std::min<std::size_t>(r.Remaining(), 32);
    font->Face = DecodeFace(r.Bytes(faceBytes), faceBytes, font->Charset);
    Objects_.Add(FontPtr(std::move(font)));
  }

  void AddBitmap(op::Bitmap bitmap, QImage image) {
    // A null image adds no op at all, so code that handles a Bitmap op made here can count on an
    // image with content.
    if (image.isNull()) return;
    bitmap.Image = std::make_shared<const QImage>(std::move(image));
    Add(std::move(bitmap));
  }

  // With no bitmap the record is one word longer than its function's high byte says.
  static bool WithoutBitmap(std::uint16_t function, std::size_t words) {
    // The sum includes the 3 header words. For 0x0940 it is 9 + 3 = 12: header 3, raster operation
    // 2, source and reserved 3, destination 4. For 0x0B41 it is 11 + 3 = 14, as the source size
    // adds two words.
    return words == static_cast<std::size_t>((function >> 8) + 3);
  }

  // Without a bitmap the record becomes a PatBlt, which has only a destination and a raster
  // operation. The reserved word sits before the destination in that form alone.
  void DibBitBlt(std::size_t words, ByteReader& r) {
    const std::uint32_t rop = r.U32();
    if (WithoutBitmap(kDibBitBlt, words)) {
      r.Skip(6);  // source y, x, reserved
      op::PatBlt blt;
      blt.Rop = rop;
      blt.H = r.I16();
      blt.W = r.I16();
      blt.Y = r.I16();
      blt.X = r.I16();
      Add(blt);
      return;
    }
    op::Bitmap bitmap;
    bitmap.Rop = rop;
    bitmap.SrcY = r.I16();
    bitmap.SrcX = r.I16();
    // This record carries a single size, used for both source and destination, so the bitmap is
    // not scaled in logical units.
    bitmap.DestH = bitmap.SrcH = r.I16();
    bitmap.DestW = bitmap.SrcW = r.I16();
    bitmap.DestY = r.I16();
    bitmap.DestX = r.I16();
    AddBitmap(bitmap, DecodePackedDib(r.Rest(), DibColors::Rgb, Budget_));
  }

  // Follows the same two forms as DibBitBlt, but with a source size of its own, so the bitmap can
  // be stretched.
  void DibStretchBlt(std::size_t words, ByteReader& r) {
    const std::uint32_t rop = r.U32();
    if (WithoutBitmap(kDibStretchBlt, words)) {
      r.Skip(10);  // source height, width, y, x, reserved
      op::PatBlt blt;
      blt.Rop = rop;
      blt.H = r.I16();
      blt.W = r.I16();
      blt.Y = r.I16();
      blt.X = r.I16();
      Add(blt);
      return;
    }
    op::Bitmap bitmap;
    bitmap.Rop = rop;
    bitmap.SrcH = r.I16();
    bitmap.SrcW = r.I16();
    bitmap.SrcY = r.I16();
    bitmap.SrcX = r.I16();
    bitmap.DestH = r.I16();
    bitmap.DestW = r.I16();
    bitmap.DestY = r.I16();
    bitmap.DestX = r.I16();
    AddBitmap(bitmap, DecodePackedDib(r.Rest(), DibColors::Rgb, Budget_));
  }

  // This record states how its colour table is to be read, which the other two blits do not, and
  // has no form without a bitmap.
  void StretchDib(ByteReader& r) {
    op::Bitmap bitmap;
    bitmap.Rop = r.U32();
    const std::uint16_t usage = r.U16();
    bitmap.SrcH = r.I16();
    bitmap.SrcW = r.I16();
    bitmap.SrcY = r.I16();
    bitmap.SrcX = r.I16();
    bitmap.DestH = r.I16();
    bitmap.DestW = r.I16();
    bitmap.DestY = r.I16();
    bitmap.DestX = r.I16();
    bool topDown = false;
    QImage image =
        DecodePackedDib(r.Rest(), usage == 1 ? DibColors::PaletteIndices : DibColors::Rgb, Budget_, &topDown);
    // For a bottom-up bitmap the source row is counted from the bottom, so it is converted using
    // the image height. Top-down bitmaps already count from the top, and a null image has no
    // height to convert with.
    if (!topDown && !image.isNull()) bitmap.SrcY = SourceRowsFromTop(image.height(), bitmap.SrcY, bitmap.SrcH);
    AddBitmap(bitmap, std::move(image));
  }

  // A file without the placeable header: the window it sets, else the extent of its drawing.
  void SizeFromRecords() {
    // Only the first origin and the first extent in the file count; later changes of the window do
    // not affect the size.
    std::optional<QPoint> origin;
    std::optional<QPoint> extent;
    // The limits start inverted, so left <= right holds only once at least one point has been
    // included.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    auto include = [&](QPoint p) {
      left = std::min(left, p.x());
      right = std::max(right, p.x());
      top = std::min(top, p.y());
      bottom = std::max(bottom, p.y());
    };
    // Coordinates are taken as recorded, with no mapping applied. Text and bitmaps do not widen
    // the extent.
    for (const Op& any : Doc_.Ops) {
      if (const auto* coord = std::get_if<op::SetCoord>(&any)) {
        if (coord->What == op::Coord::WindowOrg && !origin) origin = coord->Value;
        if (coord->What == op::Coord::WindowExt && !extent) extent = coord->Value;
      } else if (const auto* poly = std::get_if<op::Poly>(&any)) {
        for (const QPoint& p : poly->Points) include(p);
      } else if (const auto* shape = std::get_if<op::Shape>(&any)) {
        include({shape->Rect.Left, shape->Rect.Top});
        include({shape->Rect.Right, shape->Rect.Bottom});
      } else if (const auto* line = std::get_if<op::LineTo>(&any)) {
        include(line->At);
      } else if (const auto* move = std::get_if<op::MoveTo>(&any)) {
        include(move->At);
      }
    }
    // An extent with a zero side is passed over in favour of the drawn extent. That one is at
    // least 1 by 1, so a drawing with the single point (50, 50) gets the frame (50, 50, 1, 1).
    // With neither, a unit frame is used.
    QRectF frame;
    if (extent && extent->x() != 0 && extent->y() != 0) {
      const QPoint org = origin.value_or(QPoint());
      frame = QRectF(org.x(), org.y(), extent->x(), extent->y());
    } else if (left <= right && top <= bottom) {
      frame = QRectF(left, top, std::max(1, right - left), std::max(1, bottom - top));
    } else {
      frame = QRectF(0, 0, 1, 1);
    }
    // The frame keeps a negative extent, which describes an axis running the other way; only the
    // pixel size below uses absolute values.
    Doc_.Frame = frame;
    // Logical units taken as pixels; a window beyond any screen is scaled down to fit.
    double width = std::fabs(frame.width());
    double height = std::fabs(frame.height());
    // One factor for both sides keeps the proportions, and the cap of 1.0 means small pictures are
    // never enlarged. No division by zero can occur, as each kind of frame above has non-zero
    // sides.
    const double scale = std::min(1.0, kMaxPictureSide / std::max(width, height));
    // A long, thin picture may round to 0 on its short side after scaling, so each side is held at
    // 1 or more.
    Doc_.Width = std::max(1, static_cast<int>(std::round(width * scale)));
    Doc_.Height = std::max(1, static_cast<int>(std::round(height * scale)));
  }

  ByteReader File_;
  Document Doc_;
  Budget Budget_;
  ObjectTable Objects_;
};

}  // namespace

Document ReadWmf(const std::uint8_t* data, std::size_t size) { return WmfReader(data, size).Read(); }

}  // namespace tarvik::metafile
