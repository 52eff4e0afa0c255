/*
 * Runs whole cuts and sticks through the main window with scripted dialog answers, then checks the
 * questions asked, the messages, the result list, the progress label, the view and the files on
 * disk. A cut writes numbered parts into out/ and, with the log switch on, an INI log; a stick
 * reads such a log, pastes the parts onto one canvas and saves it. Questions both feeds the
 * answers and records the requests, so answers must be queued before a command is triggered, and
 * assigning a new FakeQuestions drops what earlier steps left. Where the course of a run matters,
 * a zero-interval timer samples the window while the run delivers messages.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cutting/cut_log.h"
#include "cutting/cut_report.h"
#include "cutting/part_writer.h"
#include "cutting/tile_grid.h"
#include "gui/dialogs/dlg_delay.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/form1.h"
#include "gui/widgets/image_view.h"
#include "gui/widgets/spin_edit.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "settings/ini_file.h"
#include "sticking/stick_engine.h"
#include "support/images.h"
#include "support/jpeg_samples.h"
#include "support/main_window_harness.h"
#include "support/part_oracle.h"
#include "support/stick_oracle.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/program_texts.h"

namespace tarvik {
namespace {

using test::TempDir;
using test::TestDataDir;

using test::FakeQuestions;
using test::Text;

// What the window showed each time a run let messages through.
struct Sample {
  std::string Progress;
  QColor Background;
  QColor Foreground;
  // Empty while the result list has no lines.
  std::string LastLine;
  bool CommandsEnabled = true;
  // True for the wait cursor alone; an override cursor of another shape does not count.
  bool Hourglass = false;
  bool ResultListUsable = true;  // its buttons take clicks
};

// Fixture for runs in the test's own folder: pictures are put in src/ and parts are written to
// out/, so a check of one folder's file list is not disturbed by the other. Cut and Stick queue
// their answers and then trigger the real controls, which takes a test along the same path as a
// user.
class RunsTest : public test::MainWindowHarness {
 protected:
  RunsTest() {
    // The default pause would make every stick slow.
    IniWriteInteger(Settings(), "STICK", "Delay", 0);
    // Both folders must be there before a test starts: OpenBmp writes into src/, and some tests
    // list out/ before anything was put into it.
    std::filesystem::create_directories(Dir.File("src"));
    std::filesystem::create_directories(Dir.File("out"));
  }
  void Open(const std::string& path) {
    // An assertion that fails here leaves only this helper, not the calling test, which then goes
    // on with whatever picture the window holds.
    MainWindowHarness::Open(path);
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  }

  // Opens a BMP of the picture as src/<name>.
  std::string OpenBmp(const Bitmap& picture, const std::string& name = "pic.bmp") {
    const std::string path = Dir.File("src/" + name);
    WriteBmp(path, picture);
    Open(path);
    return path;
  }

  // Cuts the open image rows x columns into out/ (the folder answer), the log switch on.
  void Cut(int rows, int columns, bool log = true) {
    // The switch is written for every cut, so a cut without a log does not carry over to the next
    // one. Overlaps and other settings are left as the test wrote them.
    IniWriteBool(Settings(), "LOG", "YesLOG_for_Stick", log);
    // The boxes clamp to the open picture's size, so the picture has to be opened first. On a
    // picture 64 high, setValue(99) would give 64 rows.
    Form->SE_dH_part->setValue(rows);
    Form->SE_dW_part->setValue(columns);
    // Queued before the click, because the run asks for the folder while click() is still
    // executing. A cut that is refused earlier leaves this answer unused, which lets a test show
    // that the folder was not asked for.
    Questions.FolderAnswers.push_back(Dir.File("out"));
    Form->SpeedButton2->click();
  }

  // Sticks the log into out/, saving under the given answer; then, unless told not to, waits
  // for the stuck picture to be shown.
  void Stick(const std::string& logPath, const std::string& saveAs, bool waitForView = true) {
    // The three kinds of answer have queues of their own, so their order here does not matter. The
    // run asks for the log, then the folder, then the name to save under; a run that stops early
    // leaves the later answers unused.
    Questions.OpenFileAnswers.push_back(logPath);
    Questions.FolderAnswers.push_back(Dir.File("out"));
    Questions.SaveFileAnswers.push_back(saveAs);
    Form->LOG1->trigger();
    // Triggering the command runs the stick itself; loading the saved picture into the view can
    // end later. Checks of the shown picture or its labels have to come after this wait.
    if (waitForView) WaitForOpen();
  }

  // One disabled control is enough for false. A true result after a run therefore means that each
  // control listed here was given back.
  bool CommandsEnabled() const {
    bool all = Form->SpeedButton2->isEnabled() && Form->SE_dH_part->isEnabled() && Form->SE_dW_part->isEnabled();
    for (QAction* action : {Form->N1, Form->N8, Form->LOG1, Form->N3, Form->N4, Form->AutoSize1, Form->Stretch1}) {
      all = all && action->isEnabled();
    }
    return all;
  }

  // Records the window's state whenever pending messages are delivered, until stopped.
  void StartSampling() {
    Sampler = std::make_unique<QTimer>();
    // An interval of 0 makes the timer fire whenever events are processed. During a run that
    // happens when the run itself delivers messages, so the samples follow the run's own steps.
    Sampler->setInterval(0);
    QObject::connect(Sampler.get(), &QTimer::timeout, [this] {
      const QPalette palette = Form->Label_Progress->palette();
      const std::vector<std::string> lines = Res->Lines();
      // The values are given by position and must stay in the order of Sample's fields. Several
      // neighbours have the same type, so a swap would compile and quietly mix up the checks.
      Samples.push_back(
          {Text(Form->Label_Progress), palette.color(QPalette::Window), palette.color(QPalette::WindowText),
           lines.empty() ? "" : lines.back(), CommandsEnabled(),
           QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor,
           Res->SpeedButton1->isEnabled() && Res->SpeedButton2->isEnabled()});
    });
    // Sampling goes on until Sampler is reset. Earlier samples are kept, so a test that samples in
    // a loop clears Samples itself.
    Sampler->start();
  }

  // The distinct progress texts in the order they were seen.
  std::vector<std::string> ProgressSeen() const {
    std::vector<std::string> seen;
    for (const Sample& s : Samples) {
      // Only neighbouring repeats are merged: "0 %", "0 %", "16.7 %" gives two entries, but a text
      // that comes back later is listed again. A label that jumped backwards would thus show up in
      // the result.
      if (seen.empty() || seen.back() != s.Progress) seen.push_back(s.Progress);
    }
    return seen;
  }

  // Owns the sampling timer; resetting it ends the sampling, since a destroyed timer delivers no
  // more timeouts.
  std::unique_ptr<QTimer> Sampler;
  std::vector<Sample> Samples;
};

// Names of the folder's entries, subfolders included. They are sorted because a directory iterator
// gives no fixed order and the tests compare whole lists. A folder that does not exist makes the
// iterator throw.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Exact comparison, byte by byte. The sizes are compared first because the loop reads b's rows
// with a's height and stride; without that check a smaller b would be read past its end.
bool SamePixels(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (!std::equal(a.Row(y), a.Row(y) + a.Stride(), b.Row(y))) return false;
  }
  return true;
}

// Peak signal-to-noise ratio in decibels over all bytes of the rows; higher means closer. Both
// pictures must have the same size, since b is read with a's dimensions, so the caller checks
// width and height first.
double Psnr(const Bitmap& a, const Bitmap& b) {
  double squared = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (std::size_t i = 0; i < a.Stride(); ++i) {
      const double d = double(a.Row(y)[i]) - double(b.Row(y)[i]);
      squared += d * d;
    }
  }
  const double mse = squared / (double(a.Stride()) * a.Height());
  // A mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 10 * log10(1000) = 30 dB.
  // Identical pictures have an error of 0, and the floating-point division then gives infinity,
  // which passes any lower bound.
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// Each case puts recognisable state into the window before the click, so the checks can tell what
// a refused cut resets (the progress label) from what it leaves alone (the result list, the
// stretch switch and the folder).
TEST_F(RunsTest, TheCutRefusesBadInputWithOneMessage) {
  struct Case {
    const char* Name;
    const char* Image;  // test image to open first; none: nothing opened
    const char* Rows;   // as typed into the boxes
    const char* Columns;
    std::string Reason;  // the line below the message
  };
  // rgb24.bmp is 127 x 64, jpg-size-1x1.jpg 1 x 1.
  const Case cases[] = {
      {"no rows", "bmp/good/rgb24.bmp", "0", "2", "Частей по вертикали может быть от 1 до 64 (высота картинки)."},
      {"negative columns", "bmp/good/rgb24.bmp", "2", "-3",
       "Частей по горизонтали может быть от 1 до 127 (ширина картинки)."},
      {"empty box", "bmp/good/rgb24.bmp", "", "2", "Частей по вертикали может быть от 1 до 64 (высота картинки)."},
      {"1x1 picture cut 3x3", "jpeg/good/jpg-size-1x1.jpg", "3", "3",
       "Частей по вертикали может быть от 1 до 1 (высота картинки)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Drops the messages and the unused folder answer of the case before; the checks below count
    // from zero.
    Questions = FakeQuestions();
    Open(TestDataDir() + c.Image);
    Res->Clear();
    // A line that a started cut would replace; finding it afterwards shows that the refusal came
    // before the list was touched.
    Res->AddLine("earlier cut");
    Form->Stretch1->trigger();
    Form->Label_Progress->setText("42.0 %");
    // Typed past the boxes' bounds, which setValue would clamp to.
    Form->SE_dH_part->findChild<QLineEdit*>()->setText(QString::fromUtf8(c.Rows));
    // Writing into the inner line edit leaves the text as typed, so the run has to do the range
    // check itself when it starts.
    Form->SE_dW_part->findChild<QLineEdit*>()->setText(QString::fromUtf8(c.Columns));
    // With an answer waiting, a cut that got past the check would go on and write parts. An empty
    // FolderRequests therefore shows that the input was judged before the folder was asked for.
    Questions.FolderAnswers.push_back(Dir.File("out"));

    Form->SpeedButton2->click();
    ASSERT_EQ(Questions.Messages.size(), 1u);
    EXPECT_EQ(Questions.Messages[0], std::string(InvalidInputMessage) + "\n" + c.Reason);
    EXPECT_TRUE(Questions.FolderRequests.empty());
    EXPECT_EQ(Text(Form->Label_Progress), "0 %");
    // A cut leaves the view as the user set it.
    EXPECT_TRUE(Form->Stretch1->isChecked());
    EXPECT_EQ(Res->Lines(), std::vector<std::string>{"earlier cut"});
    EXPECT_TRUE(FilesIn(Dir.File("out")).empty());
    EXPECT_TRUE(CommandsEnabled());
    EXPECT_TRUE(Questions.Errors.empty());
  }
  // Overlaps too wide for the parts.
  IniWriteInteger(Settings(), "CUT", "dW_prev", 200);
  Questions = FakeQuestions();
  Open(TestDataDir() + "bmp/good/rgb24.bmp");
  // Two rows and two columns are within the limits of a 127 x 64 picture, so the refusal can come
  // only from the overlap of 200, which is wider than the picture itself.
  Form->SE_dH_part->setValue(2);
  Form->SE_dW_part->setValue(2);
  Form->SpeedButton2->click();
  ASSERT_EQ(Questions.Messages.size(), 1u);
  EXPECT_EQ(Questions.Messages[0], std::string(InvalidInputMessage) + "\n" + GridDoesNotFit);
}

// The limits follow the picture: no part can be thinner than one pixel, so 127 x 64 allows at most
// 127 columns and 64 rows.
TEST_F(RunsTest, TheCutNeedsAPictureAndItsBoxesKeepToItsSize) {
  // Before any picture the cut cannot be asked for.
  EXPECT_FALSE(Form->SpeedButton2->isEnabled());
  EXPECT_FALSE(Form->N8->isEnabled());
  // QAbstractButton::click() does nothing on a disabled button, so not even an error message may
  // appear.
  Form->SpeedButton2->click();
  EXPECT_TRUE(Questions.Messages.empty());
  Open(TestDataDir() + "bmp/good/rgb24.bmp");
  EXPECT_TRUE(Form->SpeedButton2->isEnabled());
  EXPECT_TRUE(Form->N8->isEnabled());
  EXPECT_EQ(Form->SE_dH_part->minimum(), 1);
  EXPECT_EQ(Form->SE_dH_part->maximum(), 64);
  EXPECT_EQ(Form->SE_dW_part->maximum(), 127);
  // Set through the box, 500 is clamped to the maximum of 127; this is the bound that the refusal
  // test above has to get round by typing.
  Form->SE_dW_part->setValue(500);
  EXPECT_EQ(Form->SE_dW_part->Value(), 127);
}

TEST_F(RunsTest, ACancelledFolderEndsTheCutSilently) {
  const std::string source = OpenBmp(test::MakePhotoLike(40, 30));
  Res->AddLine("earlier cut");
  Form->N8->trigger();  // the menu item runs the cut too; no folder answer: cancelled
  ASSERT_EQ(Questions.FolderRequests.size(), 1u);
  // The picker starts at the image's own folder.
  EXPECT_EQ(Questions.FolderRequests[0], Dir.File("src/"));
  EXPECT_TRUE(Questions.Messages.empty());
  EXPECT_TRUE(Questions.Errors.empty());
  EXPECT_EQ(Text(Form->Label_Progress), "0 %");
  EXPECT_EQ(Res->Lines(), std::vector<std::string>{"earlier cut"});
  EXPECT_TRUE(FilesIn(Dir.File("out")).empty());
  // The source folder holds the picture and nothing else, so the cancelled run left no file beside
  // the source either.
  EXPECT_EQ(FilesIn(Dir.File("src")), std::vector<std::string>{"pic.bmp"});
}

// Goes through the same cut with and without a log and checks it from three sides: the final
// result list, the samples taken while it ran, and the files. The source is 60 x 45, so 2 columns
// and 3 rows give six parts of 30 x 15.
TEST_F(RunsTest, ACutOfTwoColumnsAndThreeRowsReportsEveryStep) {
  for (const bool log : {true, false}) {
    SCOPED_TRACE(log ? "log on" : "log off");
    // The file list is compared as a whole at the end, so the first turn's log must be gone before
    // the turn that writes none.
    std::filesystem::remove_all(Dir.File("out"));
    std::filesystem::create_directories(Dir.File("out"));
    // The samples gather over both turns otherwise, and the progress of the first would precede
    // that of the second.
    Samples.clear();
    const std::string source = OpenBmp(test::MakePhotoLike(60, 45));
    const std::string attr = Text(Form->Label_FN_attr);
    Form->Stretch1->trigger();
    Form->RunDeliveryInterval = std::chrono::milliseconds(0);  // to see every step
    // Started after the picture is open, because the checks below expect the commands to be
    // disabled in every sample.
    StartSampling();
    // The user closes the result list in the middle of the cut.
    QTimer closer;
    closer.setInterval(0);
    bool closedMidRun = false;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      // The text "50.0 %" stands after three of the six parts, so the list is closed with half of
      // the work still to come.
      if (!closedMidRun && Text(Form->Label_Progress) == "50.0 %") {
        Res->SpeedButton1->click();
        // Set from what the window shows, not from the click: while the list stays visible, the
        // next timeout tries again.
        closedMidRun = !Res->isVisible();
      }
    });
    closer.start();
    // Returns when the cut is over. The two timers get their turns inside this call, while the run
    // delivers messages.
    Cut(3, 2, log);
    closer.stop();
    // Stopped before anything else can process events; a sample taken after the run would show
    // enabled commands and fail the loop below.
    Sampler.reset();
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    EXPECT_TRUE(Questions.Messages.empty());
    EXPECT_TRUE(Form->Stretch1->isChecked());

    const std::vector<std::string> lines = Res->Lines();
    // Nine header lines, six parts and three closing lines make 18. The parts are thus at 9 to 14,
    // the rule at 15, the stop time at 16 and the final line at 17.
    ASSERT_EQ(lines.size(), 9u + 6u + 3u);
    EXPECT_EQ(lines[0].rfind("Date=", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Start=", 0), 0u);
    EXPECT_EQ(lines[2], "FROM:");
    EXPECT_EQ(lines[3], "   Dir=" + Dir.File("src/"));
    EXPECT_EQ(lines[4], "   File=pic.bmp");
    EXPECT_EQ(lines[5], "   Attr of file =" + attr);
    EXPECT_EQ(lines[6], "TO:");
    EXPECT_EQ(lines[7], "   Dir=" + Dir.File("out/"));
    EXPECT_EQ(lines[8], "------------------------");
    // The first number is the column and the second the row, and the rows run fastest: with 2
    // columns and 3 rows there is a pic_1-3 but no pic_3-1.
    const std::vector<std::string> parts = {"pic_1-1.bmp", "pic_1-2.bmp", "pic_1-3.bmp",
                                            "pic_2-1.bmp", "pic_2-2.bmp", "pic_2-3.bmp"};
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(lines[9 + i], "+ " + parts[i]);
    EXPECT_EQ(lines[15], "------------------------");
    EXPECT_EQ(lines[16].rfind("Stop=", 0), 0u);
    EXPECT_EQ(lines[17], "Готово ...");
    // Closed during the cut, shown again at its end.
    EXPECT_TRUE(closedMidRun);
    EXPECT_TRUE(Res->isVisible());

    // The last lines while it ran: each part by its plain name, then with "+ ".
    std::vector<std::string> lastLines;
    for (const Sample& s : Samples) {
      // Many samples can fall on one line; merging neighbours leaves the order in which the last
      // line changed.
      if (lastLines.empty() || lastLines.back() != s.LastLine) lastLines.push_back(s.LastLine);
    }
    for (const std::string& part : parts) {
      const auto plain = std::find(lastLines.begin(), lastLines.end(), part);
      const auto written = std::find(lastLines.begin(), lastLines.end(), "+ " + part);
      // Both searches give the end when nothing is found. A missing plain name would make the
      // first comparison false, and a missing "+ " line the second, so this one condition checks
      // presence and order.
      EXPECT_TRUE(plain < written && written != lastLines.end()) << part;
    }

    // One step per part: 1 of 6 is 16.7 %, 2 of 6 is 33.3 %, up to 100.0 %. The texts without a
    // decimal point belong to the start and the end of the run.
    std::vector<std::string> progress = {"0 %", "16.7 %", "33.3 %", "50.0 %", "66.7 %", "83.3 %", "100.0 %"};
    // With a log, messages are delivered once more after it is saved, when the label is done.
    if (log) progress.push_back("100 %");
    EXPECT_EQ(ProgressSeen(), progress);
    // This text comes after the list was closed at 50.0 %, so closing it did not stop the run.
    EXPECT_TRUE(std::any_of(Samples.begin(), Samples.end(), [](const Sample& s) { return s.Progress == "66.7 %"; }));
    for (const Sample& s : Samples) {
      EXPECT_FALSE(s.CommandsEnabled);
      EXPECT_TRUE(s.ResultListUsable);
      // Only the texts with a decimal point show a cut at work. "0 %" and "100 %" can be seen
      // before the colours and the cursor are set or after they are put back.
      if (s.Progress.find('.') != std::string::npos) {
        EXPECT_EQ(s.Background, QColor(Qt::yellow)) << s.Progress;
        EXPECT_EQ(s.Foreground, QColor(Qt::red)) << s.Progress;
        EXPECT_TRUE(s.Hourglass);
      }
    }
    EXPECT_EQ(Text(Form->Label_Progress), "100 %");
    const QPalette palette = Form->Label_Progress->palette();
    EXPECT_EQ(palette.color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(palette.color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_TRUE(CommandsEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The list is sorted, and the log's name sorts behind the parts because 'L' comes after the
    // digits in byte order.
    std::vector<std::string> expectedFiles = parts;
    if (log) expectedFiles.push_back("pic_LOG_for_Stick.ini");
    EXPECT_EQ(FilesIn(Dir.File("out")), expectedFiles);
    // Checks one part's pixels, the last one. Column 2 starts at 60 / 2 = 30 and row 3 at 2 * 15 =
    // 30, which gives the rectangle from (30, 30) to (60, 45) in the source.
    EXPECT_TRUE(SamePixels(ReadBmp(Dir.File("out/pic_2-3.bmp")), [&] {
      Bitmap part(30, 15);
      CopyRect(part, {0, 0, 30, 15}, Form->ShownPicture().AsBitmap(), {30, 30, 60, 45});
      return part;
    }()));
  }
}

// The obstacle sits at the second of six targets. The first could have been written, so its
// absence shows that the targets are examined before the writing starts.
TEST_F(RunsTest, APartThatCannotBeReplacedStopsTheCutBeforeAnyPart) {
  OpenBmp(test::MakePhotoLike(60, 45));
  // A folder where the second part's file should go; and a log of an earlier cut.
  std::filesystem::create_directories(Dir.File("out/pic_1-2.bmp"));
  test::WriteAll(Dir.File("out/pic_LOG_for_Stick.ini"), "earlier log");
  // Runs at the moment the error is reported, when the wait cursor must already be gone; a check
  // after the run alone could not tell the order.
  Questions.OnError = [this](const std::string&) {
    // The error box comes after the run's own clean-up.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  };
  Cut(3, 2);
  ASSERT_EQ(Questions.Errors.size(), 1u);
  // The file in the message, the reason below it; refused before any part was written.
  EXPECT_EQ(Questions.Errors[0], "Cannot create file " + Dir.File("out/pic_1-2.bmp") + "\nэто папка");
  // The result list says so too, below the header.
  EXPECT_EQ(Res->Lines().back(), "Ошибка: Cannot create file " + Dir.File("out/pic_1-2.bmp") +
                                     " - нарезка не выполнена, новых частей и журнала нет.");
  // The header's closing rule is directly above the error line, so no part name was listed in
  // between.
  EXPECT_EQ(Res->Lines()[Res->Lines().size() - 2], "------------------------");
  EXPECT_EQ(Text(Form->Label_Progress), "0 %");
  EXPECT_EQ(test::ReadAll(Dir.File("out/pic_LOG_for_Stick.ini")), "earlier log");
  // Exactly the two entries made by the test itself: the folder in the way and the old log.
  EXPECT_EQ(FilesIn(Dir.File("out")), (std::vector<std::string>{"pic_1-2.bmp", "pic_LOG_for_Stick.ini"}));
  EXPECT_TRUE(CommandsEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // No temporary file is left behind.
  for (const std::string& name : FilesIn(Dir.File("out"))) EXPECT_EQ(name.rfind("pic_", 0), 0u) << name;

  // The next run starts on the plain colours, even one that ends at once.
  Questions = FakeQuestions();
  // No answer is queued, so the log choice is cancelled at once. What the label shows afterwards
  // comes from the start of this run.
  Form->LOG1->trigger();
  const QPalette plain = Form->Label_Progress->palette();
  EXPECT_EQ(Text(Form->Label_Progress), "0 %");
  EXPECT_EQ(plain.color(QPalette::Window), QApplication::palette().color(QPalette::Button));
  EXPECT_EQ(plain.color(QPalette::WindowText), QColor(Qt::black));
}

TEST_F(RunsTest, TheProgressLabelKeepsItsWidthWhateverItShows) {
  const QSize before = Form->minimumSizeHint();
  // Equal minimum and maximum fix the width. Otherwise the label would grow from "0 %" to "100.0
  // %" during a run and could push the layout around.
  EXPECT_EQ(Form->Label_Progress->minimumWidth(), Form->Label_Progress->maximumWidth());
  EXPECT_GE(Form->Label_Progress->width(), Form->Label_Progress->fontMetrics().horizontalAdvance("100.0 %"));
  Form->Label_Progress->setText("100.0 %");
  // The window's own size hint must not depend on the label's text either.
  EXPECT_EQ(Form->minimumSizeHint(), before);
}

// These two kinds of picture can be opened and shown but not cut. The cut has to find this out
// before it asks for a folder or opens the result list.
TEST_F(RunsTest, AnIconOrAMetafileIsRefusedBeforeTheFolderIsAsked) {
  struct Case {
    std::string Path;
    std::string Message;
  };
  const Case cases[] = {
      {TestDataDir() + "ico/good/hopper.ico", "Cannot assign a TIcon to a TBitmap"},
      {test::TestsDir() + "imaging/metafile/corpus/scene.wmf", "Cannot assign a TMetafile to a TBitmap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    Questions = FakeQuestions();
    Open(c.Path);
    // Queues a folder answer that must stay unused; a run that went on would have what it needs to
    // write parts.
    Cut(2, 2);
    // The message keeps its words; the file follows below it.
    EXPECT_EQ(Questions.Errors, std::vector<std::string>{c.Message + "\nФайл: " + c.Path});
    EXPECT_TRUE(Questions.FolderRequests.empty());
    EXPECT_EQ(Res->Count(), 0);
    EXPECT_FALSE(Res->isVisible());
    EXPECT_TRUE(CommandsEnabled());
  }
}

// The round trip through the window: cut a picture, stick its log and compare pixel by pixel. It
// also pins down where each dialog starts, what it suggests, and what the window shows at the end.
TEST_F(RunsTest, ABmpCutSticksBackToTheSourcePixels) {
  struct Case {
    const char* Name;
    // Dw and Dh are the horizontal and vertical overlaps, written to the settings before the cut.
    int Width, Height, Rows, Columns, Dw, Dh;
    // The counts expected in the log and, after the stick, in the boxes; they can differ from the
    // Rows and Columns asked for. In the last case 10 pixels over 7 columns leave 1 whole pixel
    // each, and 10 such columns fit.
    int CountCol, CountRow;
  };
  const Case cases[] = {
      {"overlaps", 60, 45, 3, 2, 5, 4, 2, 3},
      {"no overlaps", 60, 45, 3, 2, 0, 0, 2, 3},
      {"more columns than asked for", 10, 12, 2, 7, 0, 0, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(Dir.File("out"));
    std::filesystem::create_directories(Dir.File("out"));
    Questions = FakeQuestions();
    IniWriteInteger(Settings(), "CUT", "dW_prev", c.Dw);
    IniWriteInteger(Settings(), "CUT", "dH_prev", c.Dh);
    const Bitmap source = test::MakePhotoLike(c.Width, c.Height, c.Rows + c.Dw);
    OpenBmp(source);
    Cut(c.Rows, c.Columns);
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    // Moves the box away from the cut's row count; a value above the limit is clamped, so a
    // picture 45 high gives 45. The check for CountRow further down then shows that the stick set
    // the box.
    Form->SE_dH_part->setValue(99);

    const std::string logPath = Dir.File("out/pic_LOG_for_Stick.ini");
    const std::string saved = Dir.File("out/stuck.bmp");
    Stick(logPath, saved);
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    // The first request opened the picture, the second chose the log.
    ASSERT_EQ(Questions.OpenFileRequests.size(), 2u);
    const auto& open = Questions.OpenFileRequests[1];
    EXPECT_EQ(open.Title, "Выберите LOG-файл");
    EXPECT_EQ(open.Filter, "INI-файлы|*.ini|Все файлы|*.*|");
    EXPECT_EQ(open.InitialFolder, Dir.File("out/"));  // where the cut wrote its log
    // One folder question from the cut and one from the stick.
    ASSERT_EQ(Questions.FolderRequests.size(), 2u);
    EXPECT_EQ(Questions.FolderRequests[1], Dir.File("out/"));
    ASSERT_EQ(Questions.SaveFileRequests.size(), 1u);
    const auto& save = Questions.SaveFileRequests[0];
    EXPECT_EQ(save.InitialFolder, Dir.File("out/"));
    // The suggested name is the source's own, placed in the parts' folder.
    EXPECT_EQ(save.FileName, Dir.File("out/pic.bmp"));
    // Counted from 1, so 2 is the bmp entry of the filter below, matching the format of the log.
    EXPECT_EQ(save.FilterIndex, 2);
    EXPECT_EQ(save.Filter, "jpg-файлы|*.jpg|bmp-файлы|*.bmp|png-файлы|*.png|tiff-файлы|*.tif;*.tiff|webp-файлы|*.webp");
    ASSERT_EQ(Questions.Messages.size(), 1u);
    EXPECT_EQ(Questions.Messages[0], "Готово. Файл: " + saved);

    EXPECT_TRUE(SamePixels(ReadBmp(saved), source));
    // The result is on show, with the log's counts in the spin edits.
    EXPECT_EQ(Text(Form->Label_Progress), "100 %");
    EXPECT_EQ(Form->ImagePath(), saved);
    EXPECT_EQ(Text(Form->Label_FN_name), saved);
    // Height comes before width here, unlike in the bitmap's constructor; a swap would still
    // compile.
    EXPECT_EQ(Text(Form->Label_FN_attr), PictureInfoLine(c.Height, c.Width, FileSizeOf(saved)));
    EXPECT_TRUE(SamePixels(Form->ShownPicture().AsBitmap(), source));
    EXPECT_FALSE(Form->ImageMain->isHidden());
    EXPECT_EQ(Form->SE_dW_part->Value(), c.CountCol);
    EXPECT_EQ(Form->SE_dH_part->Value(), c.CountRow);
    EXPECT_TRUE(CommandsEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

// 227 by 149 in 5 columns and 2 rows: the grid leaves 2 pixel columns and 1 row in no part,
// which the list says; with the setting the parts cover the picture and the stick gives it back.
TEST_F(RunsTest, PixelsInNoPartAreNamedUnlessThePartsCoverThePicture) {
  // 227 / 5 gives 45, and 5 * 45 = 225 leaves 2 columns over; 149 / 2 gives 74, and 2 * 74 = 148
  // leaves 1 row.
  const Bitmap source = test::MakePhotoLike(227, 149, 7);
  for (const bool cover : {false, true}) {
    SCOPED_TRACE(cover ? "cover" : "grid only");
    std::filesystem::remove_all(Dir.File("out"));
    std::filesystem::create_directories(Dir.File("out"));
    Questions = FakeQuestions();
    IniWriteBool(Settings(), "CUT", "CoverAll", cover);
    OpenBmp(source);
    Cut(2, 5);
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    const std::vector<std::string> lines = Res->Lines();
    // 22 lines when the parts cover the picture; 23 when they do not, because of the line about
    // the pixels left out.
    ASSERT_EQ(lines.size(), 9u + 10u + 3u + (cover ? 0u : 1u));
    if (!cover) {
      // Index 19 follows directly after nine header lines and ten parts.
      EXPECT_EQ(lines[19], "Не вошло в части: справа 2 пикс., снизу 1 пикс.");
    }
    // Counted from the end, so that it holds with and without the extra line.
    EXPECT_EQ(lines[lines.size() - 3], "------------------------");
    EXPECT_EQ(lines.back(), "Готово ...");

    const std::string saved = Dir.File("out/stuck.bmp");
    Stick(Dir.File("out/pic_LOG_for_Stick.ini"), saved);
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    const Bitmap back = ReadBmp(saved);
    // The comparison must fail without the setting, which also shows that the leftover pixels of
    // this source are not black by chance.
    EXPECT_EQ(SamePixels(back, source), cover);
    if (!cover) {
      // The uncovered strips stay black.
      EXPECT_EQ(back.Row(10)[3 * 226], 0);
      // Rows have three bytes per pixel. Row 148 is the one row below the 148 covered ones; column
      // 226 in the line above is the last of the two uncovered columns, 225 and 226.
      EXPECT_EQ(back.Row(148)[3 * 10], 0);
    }
  }
}

// JPEG parts lose a little at each encoding, so the result is measured for closeness instead of
// being compared exactly.
TEST_F(RunsTest, AJpegCutSticksBackClose) {
  const Bitmap photo = test::MakePhotoLike(240, 150, 11);
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(photo.Bits(), photo.Stride(), 240, 150, JpegSettings{95, false});
  const std::string path = Dir.File("src/photo.jpg");
  test::WriteAll(path, std::string(jpeg.begin(), jpeg.end()));
  Open(path);
  // A copy of the decoded picture, taken now because the stick will replace the shown one.
  // Comparing with this and not with photo keeps the loss of the first encoding out of the
  // measurement.
  const Bitmap source = Form->ShownPicture().AsBitmap();
  IniWriteInteger(Settings(), "CUT", "dW_prev", 6);
  IniWriteInteger(Settings(), "CUT", "dH_prev", 5);
  Cut(3, 4);
  const std::string saved = Dir.File("out/stuck.jpg");
  Stick(Dir.File("out/photo_LOG_for_Stick.ini"), saved);
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  ASSERT_EQ(Questions.SaveFileRequests.size(), 1u);
  EXPECT_EQ(Questions.SaveFileRequests[0].FilterIndex, 1);
  EXPECT_EQ(Questions.SaveFileRequests[0].FileName, Dir.File("out/photo.jpg"));

  const Bitmap& stuck = Form->ShownPicture().AsBitmap();
  // Psnr reads both pictures with the size of the first, so these two checks must stop the test
  // before it is called.
  ASSERT_EQ(stuck.Width(), 240);
  ASSERT_EQ(stuck.Height(), 150);
  // Parts at quality 90, then the whole at 90 again.
  const double psnr = Psnr(source, stuck);
  // 30 dB corresponds to a mean squared error of about 65, a typical deviation of some 8 levels
  // out of 255.
  EXPECT_GT(psnr, 30.0);
  RecordProperty("psnr", std::to_string(psnr));
}

// A profile larger than any real one is named in the result list, and no part carries it.
TEST_F(RunsTest, AProfileTooLargeToCopyIsNamedInTheResultList) {
  test::SampleCoding coding;
  // Ten bytes above the limit, so the profile is just too large.
  coding.Icc.assign(MaxIccProfileBytes + 10, 3);
  const std::string path = Dir.File("src/photo.jpg");
  test::WriteAll(path, test::EncodeSample(test::MakePhotoLike(64, 48, 5), coding));
  Open(path);
  Cut(1, 2);
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  const std::vector<std::string> lines = Res->Lines();
  const std::string note = IccDroppedLine(MaxIccProfileBytes + 10);
  // One note for the run, although two parts are written.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), note), 1) << note;
  EXPECT_TRUE(JpegFileReader(Dir.File("out/photo_1-1.jpg")).Metadata().Icc.empty());
}

// Covers the path for pictures too large to hold in full: the view gets a reduced preview, while
// cut and stick work from the files. The results are compared byte by byte with files made from
// the whole decoded picture.
TEST_F(RunsTest, APictureAboveTheCapIsShownAsAPreviewAndCutAndStuckFromItsFile) {
  // A cap of one megapixel; the picture has one and a half.
  IniWriteInteger(Settings(), "IMAGE", "MaxMegapixels", 1);
  const Bitmap photo = test::MakePhotoLike(1500, 1000, 3);
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(photo.Bits(), photo.Stride(), 1500, 1000, JpegSettings{90, false});
  const std::string path = Dir.File("src/big.jpg");
  test::WriteAll(path, std::string(jpeg.begin(), jpeg.end()));
  Open(path);
  EXPECT_TRUE(Form->ShownPicture().IsPreview());
  // 1500 x 1000 is 1.5 megapixels against a limit of 1; halving both sides gives 750 x 500, well
  // below it.
  EXPECT_EQ(Form->ShownPicture().Width(), 750);
  EXPECT_EQ(Form->ShownPicture().Height(), 500);
  Form->AutoSize1->trigger();
  EXPECT_EQ(Form->ImageMain->width(), 750);
  // The line keeps the file's real size of 1500 x 1000 and adds the scale of the preview.
  EXPECT_EQ(Text(Form->Label_FN_attr), PictureInfoLine(1000, 1500, FileSizeOf(path)) + "   Показан эскиз 1:2");

  Cut(2, 3);
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_EQ(Res->Lines().back(), "Готово ...");
  // Full-size parts, as the whole decoded picture gives them.
  const Bitmap decoded = DecodeJpeg(jpeg.data(), jpeg.size());
  // Takes width and height first, then rows and columns. Two rows and three columns without
  // overlaps give six parts of 500 x 500 and no rest.
  const TileGrid grid = *MakeTileGrid(1500, 1000, 2, 3, 0, 0);
  for (int col = 1; col <= grid.CountCol; ++col) {
    for (int row = 1; row <= grid.CountRow; ++row) {
      const std::string name = PartListName("big", col, row, ".jpg");
      // Written beside out/, not into it, and overwritten for each part, so the folder's file
      // count stays right.
      WritePart(decoded, Dir.File("expected.jpg"), PartRect(GridPartAt(grid, col, row)), 90);
      EXPECT_EQ(test::ReadAll(Dir.File("out/" + name)), test::ReadAll(Dir.File("expected.jpg"))) << name;
    }
  }

  // The stick of its log is too large to hold: it goes straight into the file, in the log's
  // format or, under another name, anew in the other.
  const std::string logPath = Dir.File("out/big_LOG_for_Stick.ini");
  StickObserver quiet;
  // A reference result made without the window; both save formats are compared against it.
  const StickResult inOrder = test::StickInOrder(CutLogReader(logPath), quiet);
  // The first name keeps the log's format, the second needs the other one, so both ways of writing
  // the result are taken.
  for (const char* name : {"stuck.jpg", "stuck.bmp"}) {
    SCOPED_TRACE(name);
    const std::string saved = Dir.File(std::string("out/") + name);
    Questions = FakeQuestions();
    Stick(logPath, saved);
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    ASSERT_EQ(Questions.Messages.size(), 1u);
    EXPECT_EQ(Questions.Messages[0], "Готово. Файл: " + saved);
    const std::string expected = Dir.File(std::string("expected-") + name);
    // The format is worked out from the name and the log's format, as the window has to do it. The
    // file is kept outside out/, where the last check counts six parts, the log and the two
    // results.
    SaveStickResult(inOrder, expected, StickFormatFor(saved, inOrder.Jpeg, inOrder.Bmp));
    EXPECT_EQ(test::ReadAll(saved), test::ReadAll(expected));
    EXPECT_EQ(Text(Form->Label_FN_attr), PictureInfoLine(1000, 1500, FileSizeOf(saved)) + "   Показан эскиз 1:2");
    EXPECT_EQ(Text(Form->Label_Progress), "100 %");
    EXPECT_TRUE(CommandsEnabled());
  }
  // Nothing else is left in the folder.
  EXPECT_EQ(FilesIn(Dir.File("out")).size(), 6u + 3u);
}

// With the lossless switch on, the window cuts a JPEG from its blocks and sticks it back into
// the same pixels; a stick into a BMP says it went by pixels.
TEST_F(RunsTest, ALosslessCutAndStickKeepTheJpegsPixels) {
  // Neither side is a multiple of 8 (203 = 25 * 8 + 3, 157 = 19 * 8 + 5), so the blocks at the
  // right and bottom edges are only partly picture.
  const Bitmap photo = test::MakePhotoLike(203, 157, 12);
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(photo.Bits(), photo.Stride(), 203, 157, JpegSettings{90, false});
  const std::string path = Dir.File("src/photo.jpg");
  test::WriteAll(path, std::string(jpeg.begin(), jpeg.end()));
  Open(path);
  // Copied before the stick puts its own result on show.
  const Bitmap source = Form->ShownPicture().AsBitmap();
  IniWriteInteger(Settings(), "CUT", "dW_prev", 6);
  IniWriteBool(Settings(), "JPG", "Lossless", true);
  Cut(3, 4);
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_EQ(Text(Form->Label_Progress), "100 %");

  const std::string saved = Dir.File("out/stuck.jpg");
  Stick(Dir.File("out/photo_LOG_for_Stick.ini"), saved);
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_EQ(Questions.Messages.back(), "Готово. Файл: " + saved);
  // Exact equality: decoding the parts and encoding them again would give only a close picture, as
  // in the JPEG test with the switch off.
  EXPECT_TRUE(SamePixels(Form->ShownPicture().AsBitmap(), source));

  // Into a BMP: the exact canvas decoded, with no note of a fallback.
  Stick(Dir.File("out/photo_LOG_for_Stick.ini"), Dir.File("out/stuck.bmp"));
  EXPECT_EQ(Questions.Messages.back(), "Готово. Файл: " + Dir.File("out/stuck.bmp"));
  EXPECT_TRUE(SamePixels(ReadBmp(Dir.File("out/stuck.bmp")), source));
}

// Each case changes one key of a log that is otherwise good. The number of folder questions and
// the last progress text show how far the stick got before it gave up.
TEST_F(RunsTest, LogsThatTheStickDoesNotTake) {
  struct Case {
    const char* Name;
    const char* Section;
    const char* Key;
    const char* Value;
    std::vector<std::string> Messages;
    std::size_t FolderRequests;
    std::string Progress;
  };
  // The marker of the first case differs from the accepted one only in upper and lower case. The
  // first three stop before the folder question; the last goes through all parts and reaches 100.0
  // %, but ends without a save dialog.
  const Case cases[] = {
      {"wrong marker", "COMMON", "About", "tarvik_for_stick", {NotOurLogMessage}, 0, "0 %"},
      {"no parts", "TO", "CountFiles", "0", {}, 0, "0 %"},
      {"no image size", "FROM", "ImageWidth", "0", {}, 0, "0 %"},
      {"neither flag", "FROM", "Its_BMP", "0", {}, 1, "100.0 %"},
  };
  OpenBmp(test::MakePhotoLike(40, 30));
  Cut(2, 2);
  const std::string logPath = Dir.File("out/pic_LOG_for_Stick.ini");
  const std::string original = test::ReadAll(logPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Also drops the folder request of the cut above, so that the count covers the stick alone.
    Questions = FakeQuestions();
    // Restores the whole log first; otherwise the changes of the earlier cases would add up.
    test::WriteAll(logPath, original);
    IniWriteString(logPath, c.Section, c.Key, c.Value);
    Stick(logPath, Dir.File("out/stuck.bmp"));
    EXPECT_EQ(Questions.Messages, c.Messages);
    EXPECT_TRUE(Questions.Errors.empty());
    EXPECT_EQ(Questions.FolderRequests.size(), c.FolderRequests);
    EXPECT_TRUE(Questions.SaveFileRequests.empty());
    EXPECT_FALSE(FileExists(Dir.File("out/stuck.bmp")));
    EXPECT_EQ(Text(Form->Label_Progress), c.Progress);
    EXPECT_TRUE(CommandsEnabled());
  }
  // A cancelled file choice changes nothing.
  Questions = FakeQuestions();
  // A text that no run has left there, so that the reset to "0 %" can be seen.
  Form->Label_Progress->setText("55.5 %");
  Form->LOG1->trigger();
  EXPECT_EQ(Text(Form->Label_Progress), "0 %");
  EXPECT_TRUE(Questions.FolderRequests.empty());
  EXPECT_TRUE(Questions.Messages.empty());
}

TEST_F(RunsTest, APausedStickShowsThePauseWindowOncePerPastedPart) {
  OpenBmp(test::MakePhotoLike(40, 30));
  Cut(2, 2);
  std::filesystem::remove(Dir.File("out/pic_1-2.bmp"));  // part 2 of four
  const std::string logPath = Dir.File("out/pic_LOG_for_Stick.ini");

  // Notes the panel's text each time the pause window appears. It returns false, so the window
  // still gets the event.
  struct PauseRecorder : QObject {
    std::vector<std::string> Shown;
    bool eventFilter(QObject* watched, QEvent* event) override {
      // The filter is installed on the pause window alone, which is what makes the cast below
      // valid. On any other object it would be undefined behaviour.
      if (event->type() == QEvent::Show)
        Shown.push_back(static_cast<TDlg_Delay*>(watched)->Panel_Mess->text().toStdString());
      return false;
    }
  } recorder;
  Delay->installEventFilter(&recorder);
  Form->RunDeliveryInterval = std::chrono::milliseconds(0);

  // A pause of 0 must not show the window at all; 30 milliseconds is enough to show it once for
  // each part that is pasted.
  for (const int pause : {0, 30}) {
    SCOPED_TRACE(pause);
    Questions = FakeQuestions();
    recorder.Shown.clear();
    Samples.clear();
    IniWriteInteger(Settings(), "STICK", "Delay", pause);
    StartSampling();
    // Does not wait for the view here: the sampler has to be stopped first, or samples taken after
    // the run would show enabled commands.
    Stick(logPath, Dir.File("out/stuck.bmp"), false);
    Sampler.reset();
    WaitForOpen();
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    // The percentage follows the section number, not the count of pasted parts.
    std::vector<std::string> progress = ProgressSeen();
    // How often "0 %" is seen at the start does not matter here, so it is taken out.
    progress.erase(std::remove(progress.begin(), progress.end(), "0 %"), progress.end());
    // Section 2 of 4 is the missing one, so 50.0 % is left out: 1 / 4, 3 / 4 and 4 / 4 remain.
    EXPECT_EQ(progress, (std::vector<std::string>{"25.0 %", "75.0 %", "100.0 %"}));
    if (pause > 0) {
      EXPECT_EQ(recorder.Shown,
                (std::vector<std::string>{"25.0 %    Файл N 1", "75.0 %    Файл N 3", "100.0 %    Файл N 4"}));
      EXPECT_EQ(Delay->Timer1->interval(), pause);
    } else {
      EXPECT_TRUE(recorder.Shown.empty());
    }
    for (const Sample& s : Samples) EXPECT_FALSE(s.CommandsEnabled);
    EXPECT_TRUE(CommandsEnabled());
    // The missing part's area stays black.
    const Bitmap stuck = ReadBmp(Dir.File("out/stuck.bmp"));
    // Parts are 20 x 15, so pic_1-2 covers columns 0 to 19 and rows 15 to 29. Row 20, column 5
    // lies in it; row 5 of the same column belongs to pic_1-1, which was there.
    EXPECT_EQ(stuck.Row(20)[3 * 5], 0);
    EXPECT_NE(stuck.Row(5)[3 * 5], 0);
  }
}

// Two stages on one log: first two of the four parts are gone and the rest is saved with a
// warning, then the other two go as well and nothing is saved.
TEST_F(RunsTest, MissingPartsAreNamedInTheDoneMessageAndAStickThatFindsNoneSavesNothing) {
  OpenBmp(test::MakePhotoLike(40, 30));
  Cut(2, 2);
  const std::string logPath = Dir.File("out/pic_LOG_for_Stick.ini");
  std::filesystem::remove(Dir.File("out/pic_1-2.bmp"));
  std::filesystem::remove(Dir.File("out/pic_2-1.bmp"));
  Questions = FakeQuestions();
  Stick(logPath, Dir.File("out/some.bmp"));
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  // A warning: how many are missing first, then the done line and their names.
  EXPECT_TRUE(Questions.Messages.empty());
  // The whole text is compared, with the missing parts in the order of the log's sections.
  EXPECT_EQ(
      Questions.Warnings,
      std::vector<std::string>{"Склеено без 2 частей из 4: недостающие места в картинке чёрные.\n"
                               "Готово. Файл: " +
                               Dir.File("out/some.bmp") + "\nНе найдено частей: 2 из 4: pic_1-2.bmp, pic_2-1.bmp"});
  // The result list tells what was stuck.
  EXPECT_EQ(Res->Lines(), (std::vector<std::string>{"LOG-файл: " + logPath, "Склеено частей: 2 из 4",
                                                    "Не найдено частей: 2 из 4: pic_1-2.bmp, pic_2-1.bmp",
                                                    "Готово. Файл: " + Dir.File("out/some.bmp")}));
  EXPECT_TRUE(FileExists(Dir.File("out/some.bmp")));
  // An incomplete result is saved and shown like a complete one.
  EXPECT_EQ(Form->ImagePath(), Dir.File("out/some.bmp"));

  // Together with the two removed above, no part of the log is left.
  std::filesystem::remove(Dir.File("out/pic_1-1.bmp"));
  std::filesystem::remove(Dir.File("out/pic_2-2.bmp"));
  Questions = FakeQuestions();
  Stick(logPath, Dir.File("out/none.bmp"));
  EXPECT_TRUE(Questions.Errors.empty());
  EXPECT_EQ(Questions.Messages,
            std::vector<std::string>{"Ни одной части не найдено - склеивать нечего, файл не сохранён.\n"
                                     "Не найдено частей: 4 из 4: pic_1-1.bmp, pic_1-2.bmp, pic_2-1.bmp, pic_2-2.bmp"});
  // With nothing pasted, the save dialog is not shown, although an answer for it was queued.
  EXPECT_TRUE(Questions.SaveFileRequests.empty());
  EXPECT_FALSE(FileExists(Dir.File("out/none.bmp")));
  EXPECT_EQ(Text(Form->Label_Progress), "0 %");
  // The view still has the result of the first stage.
  EXPECT_EQ(Form->ImagePath(), Dir.File("out/some.bmp"));
  EXPECT_TRUE(CommandsEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RunsTest, ADamagedJpegPartIsNamedWithTheDecodersReason) {
  const Bitmap photo = test::MakePhotoLike(60, 40, 5);
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(photo.Bits(), photo.Stride(), 60, 40, JpegSettings{90, false});
  const std::string path = Dir.File("src/photo.jpg");
  test::WriteAll(path, std::string(jpeg.begin(), jpeg.end()));
  Open(path);
  Cut(2, 2);
  const std::string part = Dir.File("out/photo_2-1.jpg");
  const std::string bytes = test::ReadAll(part);
  // The first 200 bytes keep the beginning of a JPEG file, so the part is taken for one; the
  // filler after them breaks off the data, and the decoder fails.
  test::WriteAll(part, bytes.substr(0, 200) + std::string(64, '\x55'));
  Questions = FakeQuestions();
  Stick(Dir.File("out/photo_LOG_for_Stick.ini"), Dir.File("out/stuck.jpg"));
  ASSERT_EQ(Questions.Errors.size(), 1u);
  const QStringList lines = QString::fromStdString(Questions.Errors[0]).split(u'\n');
  // The decoder's message, the file and the reason, one line each. The size is asserted before the
  // lines are used by index.
  ASSERT_EQ(lines.size(), 3) << Questions.Errors[0];
  EXPECT_TRUE(lines[0].startsWith("JPEG error #")) << Questions.Errors[0];
  EXPECT_EQ(lines[1].toStdString(), "Файл: " + part);
  // The wording of the reason is left open; it only has to be there.
  EXPECT_FALSE(lines[2].isEmpty());
  EXPECT_FALSE(FileExists(Dir.File("out/stuck.jpg")));
}

TEST_F(RunsTest, ClosingThePauseWindowSkipsTheRestOfTheSticksPauses) {
  OpenBmp(test::MakePhotoLike(40, 30));
  Cut(2, 2);
  // Four parts at 1500 ms would take 6 seconds, so a pause that was not skipped shows clearly in
  // the measured time.
  IniWriteInteger(Settings(), "STICK", "Delay", 1500);
  // Counts how often the pause window appears and closes it shortly afterwards, by the Escape key
  // or by closing the window.
  struct Closer : QObject {
    int Shown = 0;
    bool Escape = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show) {
        ++Shown;
        auto* window = static_cast<TDlg_Delay*>(watched);
        // Delayed by 10 ms so that the show event is finished before the window is closed again.
        // With the window as the context object, the call is dropped if the window is destroyed
        // first.
        QTimer::singleShot(10, window, [this, window] {
          if (Escape) {
            QTest::keyClick(window, Qt::Key_Escape);
          } else {
            window->close();
          }
        });
      }
      return false;
    }
  } closer;
  Delay->installEventFilter(&closer);
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "escape" : "close box");
    closer.Shown = 0;
    closer.Escape = escape;
    Questions = FakeQuestions();
    QElapsedTimer clock;
    clock.start();
    Stick(Dir.File("out/pic_LOG_for_Stick.ini"), Dir.File("out/stuck.bmp"));
    // One pause shown and closed; the three left are skipped.
    EXPECT_EQ(closer.Shown, 1);
    // Less than a single pause of 1500 ms, so even the first one ended when its window was closed.
    EXPECT_LT(clock.elapsed(), 1400);
    ASSERT_EQ(Questions.Messages.size(), 1u);
    EXPECT_TRUE(FileExists(Dir.File("out/stuck.bmp")));
    QTest::qWait(1600);  // the closed pause's timer runs out before the next stick pauses again
  }
}

// First the start folder of a new window, then how it moves: the open dialog follows the last
// image, while the log picker prefers the last cut's log, then the last log opened, then the
// image's folder.
TEST_F(RunsTest, PickersStartWhereTheUserLastWas) {
  // A home of the test's own with a pictures folder, for a window made afresh.
  const QByteArray home = qgetenv("HOME");
  const QByteArray config = qgetenv("XDG_CONFIG_HOME");
  TempDir user;
  std::filesystem::create_directories(user.File("Pictures"));
  // Set before the windows below are constructed, as their start folder is to come from this home.
  qputenv("HOME", QByteArray::fromStdString(user.Path()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(user.File("config")));
  std::string withPictures;
  std::string withoutPictures;
  {
    FakeQuestions questions;
    // The window lives only for this statement; its start folder is copied out before it is
    // destroyed.
    withPictures = TForm1(questions, Dir.File("Tarvik")).OD1.InitialFolder;
    // Without the pictures folder, the second window falls back to the home folder itself.
    std::filesystem::remove(user.File("Pictures"));
    withoutPictures = TForm1(questions, Dir.File("Tarvik")).OD1.InitialFolder;
  }
  qputenv("HOME", home);
  // A null value means that the variable was not set, which differs from being set to an empty
  // text, so it is removed again.
  if (config.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", config);
  }
  EXPECT_EQ(withPictures, user.File("Pictures/"));
  EXPECT_EQ(withoutPictures, user.Path());

  // The folder in which the latest file dialog started. It needs at least one request on record.
  const auto lastStart = [this] { return Questions.OpenFileRequests.back().InitialFolder; };
  const std::string first = Form->OD1.InitialFolder;
  OpenBmp(test::MakePhotoLike(40, 30));
  EXPECT_EQ(lastStart(), first);
  // The log picker before any cut or log starts as the open dialog: where the image was.
  Form->LOG1->trigger();
  EXPECT_EQ(lastStart(), Dir.File("src/"));
  Form->N1->trigger();
  EXPECT_EQ(lastStart(), Dir.File("src/"));

  Cut(2, 2);
  Form->LOG1->trigger();
  EXPECT_EQ(lastStart(), Dir.File("out/"));
  // A log opened elsewhere: the last cut's log folder still comes first.
  std::filesystem::create_directories(Dir.File("other"));
  // Has no marker and is therefore no log the stick accepts, yet its folder counts as the last
  // log's folder, as the final check shows.
  test::WriteAll(Dir.File("other/x.ini"), "[COMMON]\r\n");
  Questions.OpenFileAnswers.push_back(Dir.File("other/x.ini"));
  Form->LOG1->trigger();
  // The first trigger uses up the queued answer. This one is cancelled and serves only to record
  // where the dialog starts.
  Form->LOG1->trigger();
  EXPECT_EQ(lastStart(), Dir.File("out/"));
  // A cut that writes no log: the last log's folder.
  Cut(2, 2, false);
  // The cut without a log gives up the preference for its folder, so the picker goes to the log
  // opened from other/.
  Form->LOG1->trigger();
  EXPECT_EQ(lastStart(), Dir.File("other/"));
}

TEST_F(RunsTest, ADamagedPartStopsTheStickAndSavesNothing) {
  OpenBmp(test::MakePhotoLike(40, 30));
  Cut(2, 2);
  // Keeps the two letters a BMP file starts with but has no valid header behind them.
  test::WriteAll(Dir.File("out/pic_2-1.bmp"), "BM not really");
  Stick(Dir.File("out/pic_LOG_for_Stick.ini"), Dir.File("out/stuck.bmp"));
  ASSERT_EQ(Questions.Errors.size(), 1u);
  // The error box names the part and gives the reader's reason below the message.
  EXPECT_EQ(Questions.Errors[0],
            "Bitmap image is not valid\nФайл: " + Dir.File("out/pic_2-1.bmp") + "\nнет заголовка BMP-файла");
  EXPECT_TRUE(Questions.SaveFileRequests.empty());
  EXPECT_TRUE(Questions.Messages.empty());
  EXPECT_FALSE(FileExists(Dir.File("out/stuck.bmp")));
  // The view still shows the source, since there was no result to load.
  EXPECT_EQ(Form->ImagePath(), Dir.File("src/pic.bmp"));
  EXPECT_TRUE(CommandsEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The name confirmed in the dialog decides the format. If its extension says nothing usable, the
// log's format is taken and its extension is added.
TEST_F(RunsTest, TheStuckFileHoldsWhatItsNameSays) {
  struct Case {
    const char* Source;   // the cut image's name: its extension sets the log's format
    const char* Answer;   // the name confirmed in the save dialog
    const char* Written;  // the file the result goes to
    // The first two bytes expected in the written file.
    const char* Magic;
  };
  // A known extension is obeyed in upper case too. "stuck" becomes stuck.bmp, while an unknown one
  // stays in the name: stuck.gif from a BMP log becomes stuck.gif.bmp, and stuck.xcf from a JPEG
  // log becomes stuck.xcf.jpg.
  const Case cases[] = {
      {"pic.bmp", "stuck.jpg", "stuck.jpg", "\xFF\xD8"}, {"pic.bmp", "stuck.JPEG", "stuck.JPEG", "\xFF\xD8"},
      {"pic.bmp", "stuck", "stuck.bmp", "BM"},           {"pic.bmp", "stuck.gif", "stuck.gif.bmp", "BM"},
      {"pic.jpg", "stuck.bmp", "stuck.bmp", "BM"},       {"pic.jpg", "stuck.xcf", "stuck.xcf.jpg", "\xFF\xD8"},
      {"pic.bmp", "stuck.png", "stuck.png", "\x89P"},    {"pic.jpg", "stuck.tif", "stuck.tif", "II"},
  };
  const Bitmap picture = test::MakePhotoLike(40, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " -> " + c.Answer);
    Questions = FakeQuestions();
    std::filesystem::remove_all(Dir.File("out"));
    std::filesystem::create_directories(Dir.File("out"));
    // Converted to std::string because comparing two char pointers would compare addresses, not
    // text.
    if (std::string(c.Source) == "pic.bmp") {
      OpenBmp(picture);
    } else {
      const std::vector<std::uint8_t> jpeg = EncodeJpeg(picture.Bits(), picture.Stride(), 40, 30, JpegSettings{});
      test::WriteAll(Dir.File("src/pic.jpg"), std::string(jpeg.begin(), jpeg.end()));
      Open(Dir.File("src/pic.jpg"));
    }
    Cut(2, 2);
    Stick(Dir.File("out/pic_LOG_for_Stick.ini"), Dir.File("out/") + c.Answer);
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    const std::string written = Dir.File("out/") + c.Written;
    ASSERT_TRUE(FileExists(written));
    // Reads the content, so a file with the right name but another format inside would fail.
    EXPECT_EQ(test::ReadAll(written).substr(0, 2), c.Magic);
    EXPECT_EQ(Questions.Messages.back(), "Готово. Файл: " + written);
    EXPECT_EQ(Form->ImagePath(), written);  // and so the view could load it
  }
}

TEST_F(RunsTest, AnAppendedNameThatExistsGoesBackToTheSaveDialog) {
  OpenBmp(test::MakePhotoLike(40, 30));
  Cut(2, 2);
  test::WriteAll(Dir.File("out/stuck.bmp"), "keep me");
  Questions.OpenFileAnswers.push_back(Dir.File("out/pic_LOG_for_Stick.ini"));
  Questions.FolderAnswers.push_back(Dir.File("out"));
  // Confirmed without an extension. The name becomes stuck.bmp, a file that is already there and
  // that the dialog did not ask about.
  Questions.SaveFileAnswers.push_back(Dir.File("out/stuck"));
  Form->LOG1->trigger();  // the second showing is cancelled
  ASSERT_EQ(Questions.SaveFileRequests.size(), 2u);
  // The second dialog suggests the completed name, so that the user confirms the file that would
  // really be replaced.
  EXPECT_EQ(Questions.SaveFileRequests[1].FileName, Dir.File("out/stuck.bmp"));
  EXPECT_EQ(test::ReadAll(Dir.File("out/stuck.bmp")), "keep me");
  EXPECT_TRUE(Questions.Messages.empty());

  // Confirmed there (the dialog asks before replacing), it is written.
  Questions = FakeQuestions();
  // Queued ahead of the answer that Stick adds. The first leads back to the dialog, the second
  // confirms the existing file, and the one from Stick is left over.
  Questions.SaveFileAnswers.push_back(Dir.File("out/stuck"));
  Questions.SaveFileAnswers.push_back(Dir.File("out/stuck.bmp"));
  Stick(Dir.File("out/pic_LOG_for_Stick.ini"), Dir.File("out/stuck.bmp"));
  EXPECT_EQ(test::ReadAll(Dir.File("out/stuck.bmp")).substr(0, 2), "BM");
  EXPECT_EQ(Questions.Messages, std::vector<std::string>{"Готово. Файл: " + Dir.File("out/stuck.bmp")});
}

// Overwriting a part would destroy the stick's own input, so the choice is refused with a message
// and the dialog is shown again.
TEST_F(RunsTest, ASaveOverTheLogOrAPartGoesBackToTheSaveDialog) {
  OpenBmp(test::MakePhotoLike(40, 30));
  Cut(2, 2);
  const std::string part = Dir.File("out/pic_1-1.bmp");
  const std::string partBytes = test::ReadAll(part);
  Questions = FakeQuestions();
  Stick(Dir.File("out/pic_LOG_for_Stick.ini"), part);  // the second showing is cancelled
  ASSERT_EQ(Questions.SaveFileRequests.size(), 2u);
  ASSERT_EQ(Questions.Messages.size(), 1u);
  // Position 0 means that the message begins with the file's name; the rest of its wording is left
  // open.
  EXPECT_EQ(Questions.Messages[0].find("Файл " + part), 0u) << Questions.Messages[0];
  EXPECT_EQ(test::ReadAll(part), partBytes);
  EXPECT_TRUE(Questions.Errors.empty());
}

TEST_F(RunsTest, WithThePictureHiddenTheStickLeavesTheViewAlone) {
  const std::string source = OpenBmp(test::MakePhotoLike(40, 30));
  Cut(2, 2);
  Form->CB_NotView_Picture->click();
  // Differs from the 2 columns in the log, so a stick that set the box would be noticed.
  Form->SE_dW_part->setValue(7);
  const std::string attr = Text(Form->Label_FN_attr);
  Stick(Dir.File("out/pic_LOG_for_Stick.ini"), Dir.File("out/stuck.bmp"));
  ASSERT_EQ(Questions.Messages.size(), 1u);
  EXPECT_TRUE(FileExists(Dir.File("out/stuck.bmp")));
  // The path, the information line and the box still belong to the source, although the result was
  // saved.
  EXPECT_EQ(Form->ImagePath(), source);
  EXPECT_EQ(Text(Form->Label_FN_attr), attr);
  EXPECT_EQ(Form->SE_dW_part->Value(), 7);
  EXPECT_TRUE(Form->ImageMain->isHidden());
}

// A canvas far larger than its parts is stuck only when the user says yes to the question.
TEST_F(RunsTest, ACanvasFarLargerThanItsPartsIsStuckOnlyWhenTheUserSaysYes) {
  std::filesystem::create_directories(Dir.File("out"));
  WriteBmp(Dir.File("out/a.bmp"), test::MakePhotoLike(300, 300));
  const std::string logPath = Dir.File("out/s_LOG_for_Stick.ini");
  // A log written by hand: 2100 * 2100 = 4410000 canvas pixels against 1049 * 1050 = 1101450 in
  // its one part, a ratio of about 4.004 that the question gives as 4,1, rounded up. The sizes
  // come from the log; a.bmp itself is 300 x 300.
  test::WriteAll(logPath,
                 "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[FROM]\r\nIts_BMP=1\r\nImageHeight=2100\r\nImageWidth=2100\r\n"
                 "[TO]\r\nCountFiles=1\r\n[FILE_1]\r\nFileName=a.bmp\r\nImageLeft=1051\r\nImageTop=1050\r\n"
                 "ImageWidth=1049\r\nImageHeight=1050\r\n");
  // The refusal comes first, while no result file exists; after the other turn, the check for a
  // missing file would fail.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    Questions = FakeQuestions();
    Questions.ConfirmAnswers.push_back(yes);
    // Waits for the view only after a yes, since a refused stick has nothing to show.
    Stick(logPath, Dir.File("out/stuck.bmp"), yes);
    EXPECT_EQ(Questions.Confirms,
              std::vector<std::string>{"Холст склейки (2100x2100 пикс.) в 4,1 раза больше всех частей из LOG-файла "
                                       "вместе: склейка выйдет почти пустой и может занять много времени. Склеить "
                                       "всё равно?"});
    EXPECT_TRUE(Questions.Errors.empty());
    // The question comes before the folder is asked for, so a no ends the run without another
    // dialog.
    EXPECT_EQ(Questions.FolderRequests.size(), yes ? 1u : 0u);
    EXPECT_EQ(FileExists(Dir.File("out/stuck.bmp")), yes);
    EXPECT_TRUE(Form->LOG1->isEnabled());
  }
}

}  // namespace
}  // namespace tarvik
