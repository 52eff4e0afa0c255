// Every image of tests/data, as its manifest classes it: decode and match the reference,
// refuse with the format's message, or either of the two.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QImage>
#include <gtest/gtest.h>

#include "imaging/picture.h"
#include "support/images.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::TestDataDir;

struct Row {
  std::string Path;      // relative to the data folder
  std::string Category;  // "bmp/good", ...
  std::string Expect;    // decode, refuse, either
  int Width = 0;
  int Height = 0;
  std::string Detail{};
  std::vector<std::string> Refs{};  // relative to the data folder
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::vector<Row> Manifest(const std::string& format) {
  std::ifstream in(TestDataDir() + "MANIFEST.tsv");
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    const auto cells = Split(line, '\t');
    if (cells.size() < 10 || cells[0].rfind(format + "/", 0) != 0) continue;
    Row row{cells[0], cells[1], cells[3]};
    row.Width = cells[4].empty() ? 0 : std::stoi(cells[4]);
    row.Height = cells[5].empty() ? 0 : std::stoi(cells[5]);
    row.Detail = cells[8];
    // "ref/a.png (note); ref/a.alt-b.png (note)"
    for (std::string ref : Split(cells[9], ';')) {
      ref.erase(0, ref.find_first_not_of(' '));
      ref = ref.substr(0, ref.find(' '));
      if (!ref.empty()) row.Refs.push_back(row.Category + "/" + ref);
    }
    rows.push_back(row);
  }
  return rows;
}

// Largest channel difference over the pixels the reference shows (alpha above 0) in the rows
// the decoded data reaches; alpha itself only counts when the decoded image has it. -1 when
// the sizes differ.
int Difference(const QImage& decoded, const QImage& reference, int dataRows) {
  if (decoded.size() != reference.size()) return -1;
  const QImage a = decoded.convertToFormat(QImage::Format_ARGB32);
  const QImage b = reference.convertToFormat(QImage::Format_ARGB32);
  const bool withAlpha = decoded.hasAlphaChannel();
  int worst = 0;
  for (int y = 0; y < std::min(a.height(), dataRows); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (qAlpha(pb[x]) == 0 && (!withAlpha || qAlpha(pa[x]) == 0)) continue;
      int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                        std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
      if (withAlpha) d = std::max(d, std::abs(qAlpha(pa[x]) - qAlpha(pb[x])));
      worst = std::max(worst, d);
    }
  }
  return worst;
}

// The references allow one level where their makers' converters differ: 16-bit channel
// scaling and CMYK to RGB. Everything else must match exactly.
int Tolerance(const Row& row) {
  if (row.Detail.find("bpp=16") != std::string::npos) return 1;
  if (row.Detail.find("comps=4") != std::string::npos) return 1;
  return 0;
}

bool IsFormatError(const std::string& format, const std::string& message) {
  if (format == "bmp") return message == "Bitmap image is not valid";
  if (format == "jpeg") return test::IsJpegErrorMessage(message);
  return message == "Icon image is not valid";
}

void CheckFormat(const std::string& format) {
  const auto rows = Manifest(format);
  ASSERT_FALSE(rows.empty()) << "no " << format << " rows in the manifest";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Path + " (" + row.Expect + ")");
    QImage shown;
    std::string error;
    int dataRows = row.Height;
    try {
      const Picture picture = Picture::Load(TestDataDir() + row.Path);
      // Decodes a JPEG; one whose data ends early is shown as far as it goes, black below.
      if (picture.Kind() != GraphicKind::Icon) dataRows = picture.AsBitmap().DataRows();
      shown = picture.DisplayImage();
    } catch (const Error& e) {
      error = e.what();
    }
    if (row.Expect == "refuse" || (row.Expect == "either" && !error.empty())) {
      EXPECT_TRUE(IsFormatError(format, error)) << "error: \"" << error << "\"";
      continue;
    }
    ASSERT_TRUE(error.empty()) << error;
    // Some files are classed by their header alone, with no size or reference to hold them to.
    if (row.Refs.empty()) continue;
    EXPECT_EQ(shown.width(), row.Width);
    EXPECT_EQ(shown.height(), row.Height);
    int best = -1;
    std::string report;
    for (const std::string& ref : row.Refs) {
      const QImage reference(QString::fromStdString(TestDataDir() + ref));
      ASSERT_FALSE(reference.isNull()) << ref;
      const int d = Difference(shown, reference, dataRows);
      report += " " + ref + ": " + std::to_string(d);
      if (d >= 0 && (best < 0 || d < best)) best = d;
    }
    EXPECT_GE(best, 0) << report;
    EXPECT_LE(best, Tolerance(row)) << report;
  }
}

TEST(Corpus, BmpFiles) { CheckFormat("bmp"); }
TEST(Corpus, JpegFiles) { CheckFormat("jpeg"); }
TEST(Corpus, IconFiles) { CheckFormat("ico"); }

}  // namespace
}  // namespace tarvik
