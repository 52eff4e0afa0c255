/*
 * Parses an enhanced metafile into a Document by walking its records in file order. The header
 * comes first, since it sizes the object table and gives the picture's frame; after that each
 * record gets a reader limited to its own bytes and is turned into drawing operations appended to
 * the document. Records that create pens, brushes and fonts fill numbered slots instead, and later
 * select records look them up there. One budget counts operations, points and pixels over the
 * whole parse. Malformed data ends the parse with an error, while record types without a handler
 * are passed over.
 */
#include "imaging/metafile/emf_reader.h"

#include <cmath>
#include <string>

#include "imaging/metafile/dib.h"
#include "imaging/metafile/parse_common.h"

namespace tarvik::metafile {
namespace {

enum : std::uint32_t {
  kHeader = 1,
  kPolyBezier = 2,
  kPolygon = 3,
  kPolyline = 4,
  kPolyBezierTo = 5,
  kPolylineTo = 6,
  kPolyPolyline = 7,
  kPolyPolygon = 8,
  kSetWindowExtEx = 9,
  kSetWindowOrgEx = 10,
  kSetViewportExtEx = 11,
  kSetViewportOrgEx = 12,
  kEof = 14,
  kSetPixelV = 15,
  kSetMapMode = 17,
  kSetBkMode = 18,
  kSetPolyFillMode = 19,
  kSetTextAlign = 22,
  kSetTextColor = 24,
  kSetBkColor = 25,
  kMoveToEx = 27,
  kExcludeClipRect = 29,
  kIntersectClipRect = 30,
  kScaleViewportExtEx = 31,
  kScaleWindowExtEx = 32,
  kSaveDc = 33,
  kRestoreDc = 34,
  kSetWorldTransform = 35,
  kModifyWorldTransform = 36,
  kSelectObject = 37,
  kCreatePen = 38,
  kCreateBrushIndirect = 39,
  kDeleteObject = 40,
  kEllipse = 42,
  kRectangle = 43,
  kRoundRect = 44,
  kArc = 45,
  kChord = 46,
  kPie = 47,
  kSelectPalette = 48,
  kCreatePalette = 49,
  kLineTo = 54,
  kArcTo = 55,
  kSetArcDirection = 57,
  kBeginPath = 59,
  kEndPath = 60,
  kCloseFigure = 61,
  kFillPath = 62,
  kStrokeAndFillPath = 63,
  kStrokePath = 64,
  kSelectClipPath = 67,
  kAbortPath = 68,
  kExtSelectClipRgn = 75,
  kBitBlt = 76,
  kStretchBlt = 77,
  kStretchDiBits = 81,
  kExtCreateFontIndirectW = 82,
  kExtTextOutA = 83,
  kExtTextOutW = 84,
  kPolyBezier16 = 85,
  kPolygon16 = 86,
  kPolyline16 = 87,
  kPolyBezierTo16 = 88,
  kPolylineTo16 = 89,
  kPolyPolyline16 = 90,
  kPolyPolygon16 = 91,
  kCreateMonoBrush = 93,
  kCreateDibPatternBrushPt = 94,
  kExtCreatePen = 95,
  kCreateColorSpace = 99,
  kAlphaBlend = 114,
  kCreateColorSpaceW = 122,
};

// Set in an object index, this bit names a predefined object instead of a table slot: 0x80000005
// is stock object 5, the null brush.
constexpr std::uint32_t kStockObject = 0x80000000;
// The bytes that ReadHeader reads, from the record type to the device size in millimetres; longer
// headers are accepted and their extra fields ignored.
constexpr std::size_t kHeaderSize = 88;
constexpr std::uint32_t kEtoNoRect = 0x0100;
// With this option the advances are stored as x and y pairs, 8 bytes per character instead of 4.
constexpr std::uint32_t kEtoPdy = 0x2000;

std::string Number(std::uint64_t value) { return std::to_string(value); }

QPoint ReadPoint(ByteReader& r) {
  // Separate statements fix the order of the two reads; as arguments of an ordinary call they
  // could be evaluated in either order.
  const int x = r.I32();
  const int y = r.I32();
  return {x, y};
}

Box ReadRect(ByteReader& r) {
  Box box;
  box.Left = r.I32();
  box.Top = r.I32();
  box.Right = r.I32();
  box.Bottom = r.I32();
  return box;
}

bool Finite(float value) { return std::isfinite(value); }

QTransform ReadXform(ByteReader& r) {
  float m[6];
  for (float& value : m) {
    value = r.F32();
    // Infinities are refused as well as NaN, so that neither can spread through the matrix
    // products of later world transforms.
    if (!Finite(value)) Fail("transform with a value that is not a number");
  }
  return QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Stock objects that draw: brushes 0-5, pens 6-8, fonts 10-17.
GdiObject StockObject(std::uint32_t index) {
  // Built on the first call and shared from then on; the brushes are only handed out as copies of
  // the object.
  static const GdiObject objects[] = {
      MakeBrush(0, qRgb(255, 255, 255), 0), MakeBrush(0, qRgb(192, 192, 192), 0), MakeBrush(0, qRgb(128, 128, 128), 0),
      MakeBrush(0, qRgb(64, 64, 64), 0),    MakeBrush(0, qRgb(0, 0, 0), 0),       MakeBrush(1, qRgb(0, 0, 0), 0),
  };
  if (index < 6) return objects[index];
  if (index >= 6 && index <= 8) {
    auto pen = std::make_shared<PenSpec>();
    // Pen style 5 is the null pen. Width and Cosmetic keep their defaults, so the white and black
    // pens draw one device pixel wide.
    pen->Style = index == 8 ? 5 : 0;
    pen->Color = index == 6 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    return PenPtr(std::move(pen));
  }
  if (index >= 10 && index <= 17) return FontPtr(std::make_shared<FontSpec>());
  // Indices that name nothing drawable, such as 9, give an empty object rather than an error.
  return std::monostate{};
}

// Point coordinates of a polygon record: 32 bits, or 16 in the compact records.
enum class Coords { Bits32, Bits16 };
// The characters of a text record: one byte each, or UTF-16.
enum class Chars { Narrow, Wide };
// The three blit records begin with the same fields. Stretch and AlphaBlend add a source size, and
// AlphaBlend uses the raster operation field for its blend function.
enum class BltKind { Bit, Stretch, AlphaBlend };

// Holds the state of one parse and serves for one call of Read, which moves the finished document
// out.
class EmfReader {
 public:
  EmfReader(const std::uint8_t* data, std::size_t size) : File_(data, size) {}

  Document Read() {
    Doc_.Enhanced = true;
    ReadHeader();
    bool ended = false;
    // The walk starts again at the header record, which Record ignores like any other type it has
    // no case for.
    File_.Seek(0);
    while (File_.Remaining() > 0) {
      const std::size_t offset = File_.Pos();
      if (File_.Remaining() < 8) Fail("truncated record at offset " + Number(offset));
      const std::uint32_t type = File_.U32();
      const std::uint32_t size = File_.U32();
      // The size counts the 8 bytes of type and size already read. Testing for less than 8 first
      // keeps size - 8 from wrapping, and also keeps a size of 0 from holding the loop at one
      // record for ever.
      if (size < 8 || size - 8 > File_.Remaining()) {
        Fail("record of size " + Number(size) + " at offset " + Number(offset));
      }
      // The record's reader starts at its type field, because the offsets stored inside records
      // count from there. File_ moves on before the record is decoded, so the next one is found by
      // size alone, however much a handler reads: a record of 20 bytes at offset 88 is followed by
      // one at 108.
      ByteReader record = File_.Sub(offset, size);
      File_.Seek(offset + size);
      if (type == kEof) {
        ended = true;
        break;
      }
      record.Seek(8);
      try {
        Record(type, record);
      } catch (const Error& error) {
        // The message stays as it was and only the detail gains the record's type and offset, so
        // handlers can fail without knowing where they are in the file.
        throw Error(error.what(), "record " + Number(type) + " at offset " + Number(offset) + ": " + error.Detail());
      }
    }
    // Running out of records is not a proper end; an end record must have been seen. Bytes after
    // that record are ignored.
    if (!ended) Fail("the file is truncated");
    return std::move(Doc_);
  }

 private:
  // Must run before any record is handled, since it sets Handles_ and Objects_. The fields are
  // read strictly in file order, so even those that are not used have to be read or skipped.
  void ReadHeader() {
    if (File_.Size() < kHeaderSize) Fail("too short for a header");
    const std::uint32_t type = File_.U32();
    const std::uint32_t size = File_.U32();
    if (type != kHeader || size < kHeaderSize || size > File_.Size()) Fail("no enhanced metafile header");
    const Box bounds = ReadRect(File_);
    const Box frame = ReadRect(File_);
    if (File_.U32() != kEmfSignature) Fail("no enhanced metafile signature");
    File_.U32();  // version
    const std::uint32_t totalBytes = File_.U32();
    File_.U32();  // records
    Handles_ = File_.U16();
    File_.Skip(2 + 4 + 4 + 4);  // reserved, description, palette entries
    const int deviceX = File_.I32();
    const int deviceY = File_.I32();
    const int millimetresX = File_.I32();
    const int millimetresY = File_.I32();
    // Only a file shorter than its header claims is refused; extra bytes at the end are accepted.
    if (totalBytes > File_.Size()) Fail("the file is truncated");
    // All slots start empty, which Lookup reports as a missing object.
    Objects_.assign(Handles_, std::nullopt);

    // Unless all four sizes are positive, the document keeps its default of 96 dots per inch,
    // which also rules out a division by zero. A device 1920 pixels and 508 mm wide gives about
    // 3.78 pixels per millimetre.
    if (deviceX > 0 && deviceY > 0 && millimetresX > 0 && millimetresY > 0) {
      Doc_.DevicePerMmX = static_cast<double>(deviceX) / millimetresX;
      Doc_.DevicePerMmY = static_cast<double>(deviceY) / millimetresY;
    }
    // The edges are subtracted as doubles, because the difference of two extreme 32-bit values
    // would overflow an int.
    const double frameWidth = static_cast<double>(frame.Right) - frame.Left;
    const double frameHeight = static_cast<double>(frame.Bottom) - frame.Top;
    if (frameWidth > 0 && frameHeight > 0) {
      // The frame is in hundredths of a millimetre.
      Doc_.Frame = QRectF(frame.Left / 100.0 * Doc_.DevicePerMmX, frame.Top / 100.0 * Doc_.DevicePerMmY,
                          frameWidth / 100.0 * Doc_.DevicePerMmX, frameHeight / 100.0 * Doc_.DevicePerMmY);
      // An inch is 2540 hundredths of a millimetre, so a frame 5080 wide is two inches, or 192
      // pixels at 96 dots per inch.
      Doc_.Width = PixelsAt96Dpi(frameWidth, 2540);
      Doc_.Height = PixelsAt96Dpi(frameHeight, 2540);
    } else {
      // No frame: the bounds, inclusive device pixels, serve.
      const double width = static_cast<double>(bounds.Right) - bounds.Left + 1;
      const double height = static_cast<double>(bounds.Bottom) - bounds.Top + 1;
      if (width > 0 && height > 0) {
        Doc_.Frame = QRectF(bounds.Left, bounds.Top, width, height);
      } else {
        // With neither a frame nor bounds a single pixel is used, so Frame has a positive size in
        // every case.
        Doc_.Frame = QRectF(0, 0, 1, 1);
      }
      Doc_.Width = PixelsAt96Dpi(Doc_.Frame.width(), 96);
      Doc_.Height = PixelsAt96Dpi(Doc_.Frame.height(), 96);
    }
  }

  // The budget is charged before the list grows, so an operation over the limit is never stored.
  void Add(Op op) {
    Budget_.AddOp();
    Doc_.Ops.push_back(std::move(op));
  }

  // Slot 0 is not available to records, and Handles_ counts it: with 3 handles the valid indices
  // are 1 and 2.
  std::uint32_t CheckedIndex(std::uint32_t index) const {
    if (index == 0 || index >= Handles_) Fail("object index " + Number(index) + " outside the table");
    return index;
  }

  // An object already in the slot is replaced without an error. Selections made earlier hold their
  // own shared pointers and are not affected.
  void Store(std::uint32_t index, GdiObject object) { Objects_[CheckedIndex(index)] = std::move(object); }

  // Expects the reader at byte 8, just past type and size. A handler may leave bytes unread, but
  // it has to take the fields in the order they are stored.
  void Record(std::uint32_t type, ByteReader& r) {
    switch (type) {
      case kPolyBezier: Poly(op::PolyKind::PolyBezier, r, Coords::Bits32); break;
      case kPolygon: Poly(op::PolyKind::Polygon, r, Coords::Bits32); break;
      case kPolyline: Poly(op::PolyKind::Polyline, r, Coords::Bits32); break;
      case kPolyBezierTo: Poly(op::PolyKind::PolyBezierTo, r, Coords::Bits32); break;
      case kPolylineTo: Poly(op::PolyKind::PolylineTo, r, Coords::Bits32); break;
      case kPolyBezier16: Poly(op::PolyKind::PolyBezier, r, Coords::Bits16); break;
      case kPolygon16: Poly(op::PolyKind::Polygon, r, Coords::Bits16); break;
      case kPolyline16: Poly(op::PolyKind::Polyline, r, Coords::Bits16); break;
      case kPolyBezierTo16: Poly(op::PolyKind::PolyBezierTo, r, Coords::Bits16); break;
      case kPolylineTo16: Poly(op::PolyKind::PolylineTo, r, Coords::Bits16); break;
      case kPolyPolyline: PolyPoly(op::PolyKind::PolyPolyline, r, Coords::Bits32); break;
      case kPolyPolygon: PolyPoly(op::PolyKind::PolyPolygon, r, Coords::Bits32); break;
      case kPolyPolyline16: PolyPoly(op::PolyKind::PolyPolyline, r, Coords::Bits16); break;
      case kPolyPolygon16: PolyPoly(op::PolyKind::PolyPolygon, r, Coords::Bits16); break;
      case kSetWindowExtEx: Add(op::SetCoord{op::Coord::WindowExt, ReadPoint(r)}); break;
      case kSetWindowOrgEx: Add(op::SetCoord{op::Coord::WindowOrg, ReadPoint(r)}); break;
      case kSetViewportExtEx: Add(op::SetCoord{op::Coord::ViewportExt, ReadPoint(r)}); break;
      case kSetViewportOrgEx: Add(op::SetCoord{op::Coord::ViewportOrg, ReadPoint(r)}); break;
      case kScaleViewportExtEx:
      case kScaleWindowExtEx: {
        op::ScaleExt scale;
        scale.Window = type == kScaleWindowExtEx;
        scale.XNum = r.I32();
        scale.XDenom = r.I32();
        scale.YNum = r.I32();
        scale.YDenom = r.I32();
        Add(scale);
        break;
      }
      case kSetPixelV: {
        const QPoint at = ReadPoint(r);
        Add(op::SetPixel{at, ReadColorRef(r)});
        break;
      }
      case kSetMapMode: Add(op::SetMapMode{static_cast<int>(r.U32())}); break;
      case kSetBkMode: Add(op::SetAttr{op::Attr::BkMode, r.U32()}); break;
      case kSetPolyFillMode: Add(op::SetAttr{op::Attr::PolyFillMode, r.U32()}); break;
      case kSetTextAlign: Add(op::SetAttr{op::Attr::TextAlign, r.U32()}); break;
      case kSetArcDirection: Add(op::SetAttr{op::Attr::ArcDirection, r.U32()}); break;
      case kSetTextColor: Add(op::SetTextColor{ReadColorRef(r)}); break;
      case kSetBkColor: Add(op::SetBkColor{ReadColorRef(r)}); break;
      case kMoveToEx: Add(op::MoveTo{ReadPoint(r)}); break;
      case kLineTo: Add(op::LineTo{ReadPoint(r)}); break;
      case kExcludeClipRect: Add(op::ClipRect{true, ReadRect(r)}); break;
      case kIntersectClipRect: Add(op::ClipRect{false, ReadRect(r)}); break;
      case kSaveDc: Add(op::SaveDc{}); break;
      case kRestoreDc: Add(op::RestoreDc{r.I32()}); break;
      case kSetWorldTransform: Add(op::SetWorld{op::WorldMode::Set, ReadXform(r)}); break;
      case kModifyWorldTransform: {
        const QTransform matrix = ReadXform(r);
        const std::uint32_t mode = r.U32();
        // Other modes have no WorldMode value, so such a record adds nothing.
        if (mode >= 1 && mode <= 4) Add(op::SetWorld{static_cast<op::WorldMode>(mode), matrix});
        break;
      }
      case kSelectObject: SelectObject(r.U32()); break;
      case kDeleteObject: {
        const std::uint32_t index = r.U32();
        // Stock objects occupy no slot, so deleting one does nothing. For the rest, Lookup makes
        // deleting an empty slot an error, as happens when an object is deleted twice.
        if (index & kStockObject) break;
        Lookup(index);
        Objects_[index].reset();
        break;
      }
      case kSelectPalette: {
        const std::uint32_t index = r.U32();
        // The palette itself has no effect on the operations; the index is only checked to name an
        // existing object.
        if (!(index & kStockObject)) Lookup(index);
        break;
      }
      case kCreatePen: {
        const std::uint32_t index = r.U32();
        auto pen = std::make_shared<PenSpec>();
        pen->Style = r.U32();
        const int width = r.I32();
        // The width is stored as a point, of which only x counts; y is read to reach the colour
        // behind it.
        r.I32();
        pen->Color = ReadColorRef(r);
        pen->Width = std::fabs(static_cast<double>(width));
        pen->Cosmetic = width == 0;
        Store(index, PenPtr(std::move(pen)));
        break;
      }
      case kExtCreatePen: ExtCreatePen(r); break;
      case kCreateBrushIndirect: {
        const std::uint32_t index = r.U32();
        const std::uint32_t style = r.U32();
        const QRgb color = ReadColorRef(r);
        const std::uint32_t hatch = r.U32();
        Store(index, MakeBrush(style, color, hatch));
        break;
      }
      case kCreateMonoBrush:
      case kCreateDibPatternBrushPt: {
        const std::uint32_t index = r.U32();
        const std::uint32_t usage = r.U32();
        // Dib finds its four offset and size fields right after the usage. The offsets count from
        // the start of the record, so it does not matter how far the reader has advanced.
        QImage pattern = Dib(r, usage, false, nullptr);
        Store(index, MakePatternBrush(std::move(pattern)));
        break;
      }
      case kCreatePalette:
      case kCreateColorSpace:
      // These objects draw nothing, but they must occupy their slot, or a later record that
      // selects or deletes them would fail in Lookup.
      case kCreateColorSpaceW: Store(r.U32(), std::monostate{}); break;
      case kExtCreateFontIndirectW: CreateFont(r); break;
      case kEllipse: Add(op::Shape{op::ShapeKind::Ellipse, ReadRect(r), {}, {}}); break;
      case kRectangle: Add(op::Shape{op::ShapeKind::Rectangle, ReadRect(r), {}, {}}); break;
      case kRoundRect: {
        const Box box = ReadRect(r);
        Add(op::Shape{op::ShapeKind::RoundRect, box, ReadPoint(r), {}});
        break;
      }
      case kArc: ArcLike(op::ShapeKind::Arc, r); break;
      case kArcTo: ArcLike(op::ShapeKind::ArcTo, r); break;
      case kChord: ArcLike(op::ShapeKind::Chord, r); break;
      case kPie: ArcLike(op::ShapeKind::Pie, r); break;
      case kBeginPath: Add(op::Path{op::PathStep::Begin}); break;
      case kEndPath: Add(op::Path{op::PathStep::End}); break;
      case kCloseFigure: Add(op::Path{op::PathStep::Close}); break;
      case kFillPath: Add(op::Path{op::PathStep::Fill}); break;
      case kStrokeAndFillPath: Add(op::Path{op::PathStep::StrokeAndFill}); break;
      case kStrokePath: Add(op::Path{op::PathStep::Stroke}); break;
      case kAbortPath: Add(op::Path{op::PathStep::Abort}); break;
      case kSelectClipPath: Add(op::Path{op::PathStep::SelectClip, static_cast<int>(r.U32())}); break;
      case kExtSelectClipRgn: ClipRegion(r); break;
      case kExtTextOutA: TextOut(r, Chars::Narrow); break;
      case kExtTextOutW: TextOut(r, Chars::Wide); break;
      case kBitBlt: Blt(r, BltKind::Bit); break;
      case kStretchBlt: Blt(r, BltKind::Stretch); break;
      case kAlphaBlend: Blt(r, BltKind::AlphaBlend); break;
      case kStretchDiBits: StretchDiBits(r); break;
      default: break;  // records that are not drawn are skipped by their size
    }
  }

  // Fails for an index outside the table as well as for an empty slot. The reference points into
  // Objects_, so it is good only until that slot is changed.
  const GdiObject& Lookup(std::uint32_t index) const {
    const auto& slot = Objects_[CheckedIndex(index)];
    if (!slot) Fail("no object at index " + Number(index));
    return *slot;
  }

  void SelectObject(std::uint32_t index) {
    if (index & kStockObject) {
      AddSelect(StockObject(index & ~kStockObject), Doc_.Ops);
    } else {
      AddSelect(Lookup(index), Doc_.Ops);
    }
    // AddSelect is given the list itself and bypasses Add, so the selection is charged here.
    Budget_.AddOp();
  }

  // Points after the bounds rectangle and the count.
  std::vector<QPoint> ReadPoints(ByteReader& r, std::uint64_t count, Coords coords) {
    const bool small = coords == Coords::Bits16;
    // The count comes from the file and is compared with the bytes at hand before anything is
    // reserved: 1000 compact points need 4000 bytes, full ones 8000. In 64 bits the product cannot
    // wrap.
    const std::uint64_t bytes = count * (small ? 4 : 8);
    if (bytes > r.Remaining()) Fail(Number(count) + " points run past their record");
    Budget_.AddPoints(count);
    std::vector<QPoint> points;
    points.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      if (small) {
        // Compact coordinates are signed 16-bit values. They are read into locals because the
        // order of evaluation inside the emplace_back call is not fixed.
        const int x = r.I16();
        const int y = r.I16();
        points.emplace_back(x, y);
      } else {
        points.push_back(ReadPoint(r));
      }
    }
    return points;
  }

  void Poly(op::PolyKind kind, ByteReader& r, Coords coords) {
    r.Skip(16);  // bounds
    const std::uint32_t count = r.U32();
    op::Poly poly;
    poly.Kind = kind;
    poly.Points = ReadPoints(r, count, coords);
    Add(std::move(poly));
  }

  // The record holds one point count per polygon, then the points of all polygons in one run.
  void PolyPoly(op::PolyKind kind, ByteReader& r, Coords coords) {
    r.Skip(16);  // bounds
    const std::uint32_t polys = r.U32();
    const std::uint32_t total = r.U32();
    if (static_cast<std::uint64_t>(polys) * 4 > r.Remaining()) Fail("polygon counts run past their record");
    op::Poly poly;
    poly.Kind = kind;
    poly.Counts.reserve(polys);
    // A 32-bit sum could wrap and match by accident: counts of 4294967295 and 2 would add up to 1.
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < polys; ++i) {
      poly.Counts.push_back(r.U32());
      sum += poly.Counts.back();
    }
    // This guarantees that Counts divides Points exactly, so the list can be split without further
    // range checks.
    if (sum != total) Fail("polygon counts do not add up to the point count");
    poly.Points = ReadPoints(r, total, coords);
    Add(std::move(poly));
  }

  void ArcLike(op::ShapeKind kind, ByteReader& r) {
    const Box box = ReadRect(r);
    const QPoint start = ReadPoint(r);
    // Braced initialisers are evaluated from left to right, and the start point has been read
    // already, so this last read is the end point.
    Add(op::Shape{kind, box, start, ReadPoint(r)});
  }

  void ExtCreatePen(ByteReader& r) {
    const std::uint32_t index = r.U32();
    r.Skip(16);  // pattern bitmap offsets and sizes: a pattern pen draws in its colour
    auto pen = std::make_shared<PenSpec>();
    pen->Style = r.U32();
    const std::uint32_t width = r.U32();
    const std::uint32_t brushStyle = r.U32();
    pen->Color = ReadColorRef(r);
    r.U32();  // hatch
    const std::uint32_t entries = r.U32();
    if (static_cast<std::uint64_t>(entries) * 4 > r.Remaining()) Fail("pen style entries run past their record");
    // Only a geometric pen has a width in logical units; any other type is made cosmetic with
    // width 0, whatever the record says.
    const bool geometric = (pen->Style & 0x000F0000) == 0x00010000;
    pen->Width = geometric ? width : 0;
    pen->Cosmetic = !geometric || width == 0;
    if (brushStyle == 1) pen->Style = (pen->Style & ~0xFu) | 5;  // a null brush draws nothing
    // A null brush has just turned the low style bits into 5, so its dash entries are not read.
    // For a user style the first 64 entries are kept and the rest ignored.
    if ((pen->Style & 0xF) == 7) {
      for (std::uint32_t i = 0; i < entries && i < 64; ++i) pen->Dashes.push_back(r.U32());
    }
    Store(index, PenPtr(std::move(pen)));
  }

  void CreateFont(ByteReader& r) {
    const std::uint32_t index = r.U32();
    auto font = std::make_shared<FontSpec>();
    font->Height = r.I32();
    font->Width = r.I32();
    font->Escapement = r.I32();
    r.I32();  // orientation
    font->Weight = r.I32();
    font->Italic = r.U8() != 0;
    font->Underline = r.U8() != 0;
    font->StrikeOut = r.U8() != 0;
    font->Charset = r.U8();
    r.Skip(4);  // precisions, quality, pitch and family
    const std::uint8_t* face = r.Bytes(64);
    // The name field has a fixed 32 UTF-16 units, low byte first. It ends at the first zero, or
    // after all 32 when there is none.
    for (int i = 0; i < 32; ++i) {
      const char16_t unit = static_cast<char16_t>(face[2 * i] | face[2 * i + 1] << 8);
      if (unit == 0) break;
      font->Face += QChar(unit);
    }
    Store(index, FontPtr(std::move(font)));
  }

  void ClipRegion(ByteReader& r) {
    const std::uint32_t bytes = r.U32();
    op::ClipRegion region;
    region.Mode = static_cast<int>(r.U32());
    // Without region data the operation is still added, with its mode and an empty list of
    // rectangles.
    if (bytes > 0) {
      ByteReader data = r.Sub(r.Pos(), bytes);
      data.Skip(8);  // header size, type
      const std::uint32_t count = data.U32();
      // Together with the count this passes the 32 bytes of the region header, so the rectangles
      // follow directly.
      data.Skip(4 + 16);  // size, bounds
      if (static_cast<std::uint64_t>(count) * 16 > data.Remaining()) Fail("region rectangles run past their record");
      // Regions share the point limit: a rectangle counts as its two corners.
      Budget_.AddPoints(static_cast<std::uint64_t>(count) * 2);
      region.Rects.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) region.Rects.push_back(ReadRect(data));
    }
    Add(std::move(region));
  }

  void TextOut(ByteReader& r, Chars encoding) {
    const bool wide = encoding == Chars::Wide;
    r.Skip(16 + 4 + 8);  // bounds, graphics mode, scales
    op::Text text;
    text.Wide = wide;
    text.At = ReadPoint(r);
    const std::uint32_t chars = r.U32();
    const std::uint32_t stringOffset = r.U32();
    text.Options = r.U32();
    // The rectangle is in the record unless this option is set, so it must be read to reach the
    // next field even when it is not used. It counts only with option 0x0002 or 0x0004, opaque or
    // clipped.
    if (!(text.Options & kEtoNoRect)) {
      text.Rect = ReadRect(r);
      text.HasRect = (text.Options & 0x0006) != 0;
    }
    const std::uint32_t dxOffset = r.U32();
    const std::uint64_t stringBytes = static_cast<std::uint64_t>(chars) * (wide ? 2 : 1);
    // The length is tested in 64 bits before it is narrowed for Sub; a wide text of 10 characters
    // takes 20 bytes.
    if (stringBytes > r.Size()) Fail("text runs past its record");
    ByteReader string = r.Sub(stringOffset, static_cast<std::size_t>(stringBytes));
    if (text.Options & 0x0010) return;  // glyph indices of a font that is not here
    if (wide) {
      text.WideText.reserve(static_cast<int>(chars));
      for (std::uint32_t i = 0; i < chars; ++i) text.WideText += QChar(static_cast<char16_t>(string.U16()));
    } else {
      // The stored text has no terminator, so its length comes from the character count.
      text.NarrowText.assign(reinterpret_cast<const char*>(string.Data()), chars);
    }
    // An offset of 0 means the record gives no advances, and Dx stays empty.
    if (dxOffset != 0 && chars > 0) {
      const std::uint64_t step = (text.Options & kEtoPdy) ? 8 : 4;
      if (static_cast<std::uint64_t>(chars) * step > r.Size()) Fail("advances run past their record");
      ByteReader dx = r.Sub(dxOffset, static_cast<std::size_t>(chars * step));
      text.Dx.reserve(chars);
      for (std::uint32_t i = 0; i < chars; ++i) {
        text.Dx.push_back(dx.I32());
        // The vertical advance of a pair is read only to reach the next character's horizontal
        // one.
        if (step == 8) dx.I32();
      }
    }
    Add(std::move(text));
  }

  // A bitmap given by the offsets and sizes of its header and rows inside the record.
  QImage Dib(ByteReader& r, std::uint32_t usage, bool alpha, bool* topDown) {
    // The reader must stand at these four fields, and ends up just behind them. Passing Budget_
    // makes all bitmaps of the file count against one pixel limit.
    const std::uint32_t infoOffset = r.U32();
    const std::uint32_t infoSize = r.U32();
    const std::uint32_t bitsOffset = r.U32();
    const std::uint32_t bitsSize = r.U32();
    return DecodeDib(r.Sub(infoOffset, infoSize), r.Sub(bitsOffset, bitsSize),
                     usage == 1 ? DibColors::PaletteIndices : DibColors::Rgb, Budget_, alpha, topDown);
  }

  void AddBitmap(op::Bitmap bitmap, QImage image) {
    // A bitmap in an encoding that is not drawn arrives here as a null image and is left out,
    // without failing the file.
    if (image.isNull()) return;
    bitmap.Image = std::make_shared<const QImage>(std::move(image));
    Add(std::move(bitmap));
  }

  void Blt(ByteReader& r, BltKind kind) {
    const bool stretch = kind != BltKind::Bit;
    const bool alpha = kind == BltKind::AlphaBlend;
    r.Skip(16);  // bounds
    op::Bitmap bitmap;
    bitmap.DestX = r.I32();
    bitmap.DestY = r.I32();
    bitmap.DestW = r.I32();
    bitmap.DestH = r.I32();
    bitmap.Rop = r.U32();
    bitmap.SrcX = r.I32();
    bitmap.SrcY = r.I32();
    r.Skip(24 + 4);  // source transform, background colour
    const std::uint32_t usage = r.U32();
    // The source size lies behind the bitmap's offset and size fields, so those are passed over
    // first and returned to for Dib.
    const std::size_t dibFields = r.Pos();
    r.Skip(16);
    if (stretch) {
      bitmap.SrcW = r.I32();
      bitmap.SrcH = r.I32();
    } else {
      // A plain bit blit stores no source size, because it copies without scaling.
      bitmap.SrcW = bitmap.DestW;
      bitmap.SrcH = bitmap.DestH;
    }
    r.Seek(dibFields);
    // Looks at the header size, the second of the four fields, without moving the reader that Dib
    // still needs.
    if (r.Sub(dibFields + 4, 4).U32() == 0) {  // no source bitmap: a pattern fill
      if (alpha) return;
      op::PatBlt blt;
      blt.X = bitmap.DestX;
      blt.Y = bitmap.DestY;
      blt.W = bitmap.DestW;
      blt.H = bitmap.DestH;
      blt.Rop = bitmap.Rop;
      Add(blt);
      return;
    }
    // An alpha blend keeps its blend function where the others keep the raster operation.
    const bool sourceAlpha = alpha && ((bitmap.Rop >> 24) & 0xff) == 1;
    // The blend function has to be examined before this line overwrites it with a plain source
    // copy. A value of 0x01FF0000 has 1 in its top byte, which marks pixels with their own alpha.
    if (alpha) bitmap.Rop = 0x00CC0020;
    AddBitmap(bitmap, Dib(r, usage, sourceAlpha, nullptr));
  }

  void StretchDiBits(ByteReader& r) {
    r.Skip(16);  // bounds
    op::Bitmap bitmap;
    bitmap.DestX = r.I32();
    bitmap.DestY = r.I32();
    bitmap.SrcX = r.I32();
    bitmap.SrcY = r.I32();
    bitmap.SrcW = r.I32();
    bitmap.SrcH = r.I32();
    const std::size_t dibFields = r.Pos();
    r.Skip(16);
    const std::uint32_t usage = r.U32();
    bitmap.Rop = r.U32();
    bitmap.DestW = r.I32();
    bitmap.DestH = r.I32();
    // The destination size is stored after the bitmap fields, so the reader goes back for Dib once
    // everything else has been read.
    r.Seek(dibFields);
    bool topDown = false;
    QImage image = Dib(r, usage, false, &topDown);
    // In a bottom-up bitmap SrcY counts from the lowest row, whereas op::Bitmap counts from the
    // top: with 100 rows, SrcY 10 and SrcH 20, the part starts 70 rows down. This needs the
    // image's height, so it comes before the image is moved away.
    if (!topDown && !image.isNull()) bitmap.SrcY = SourceRowsFromTop(image.height(), bitmap.SrcY, bitmap.SrcH);
    AddBitmap(bitmap, std::move(image));
  }

  ByteReader File_;
  Document Doc_;
  Budget Budget_;
  // The size of Objects_, including the slot 0 that is not used.
  std::uint32_t Handles_ = 0;
  // An empty optional is a free slot; a slot holding std::monostate is taken by an object that
  // does not draw.
  std::vector<std::optional<GdiObject>> Objects_;
};

}  // namespace

Document ReadEmf(const std::uint8_t* data, std::size_t size) { return EmfReader(data, size).Read(); }

}  // namespace tarvik::metafile
