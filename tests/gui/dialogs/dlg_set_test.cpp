/*
 * Checks the settings dialog together with EditSettings, which loads the settings file into the
 * controls, shows the dialog, and on an accepted result writes the values back. It returns whether
 * the user confirmed. Most tests replace the modal showing by a script that reads or changes the
 * controls, then look at the file; others run the real showing with timed clicks and keys, or just
 * measure the layout. The scripted tests use one dialog for several edits, since values left in
 * the controls must not leak from one showing into the next.
 */
#include "gui/dialogs/dlg_set.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/ini_file.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// The dialog with its modal showing replaced: the script plays the user and returns the result.
class ScriptedDlgSet final : public TDlgSet {
 public:
  // Runs at the point where the user would see the dialog, with the stored values already in the
  // controls. Without a script the showing counts as cancelled.
  std::function<int(TDlgSet&)> Script;
  int Showings = 0;

  int ShowModalResult() override {
    ++Showings;
    return Script ? Script(*this) : QDialog::Rejected;
  }
};

// A copy of the control values taken during a showing, so that it can be checked after
// EditSettings has returned.
struct Shown {
  int OverlapLeft = 0;
  int OverlapTop = 0;
  int Quality = 0;
  bool WriteLog = false;
  int Delay = 0;
};

Shown ValuesOf(TDlgSet& dlg) {
  // Filled by position, so the order here has to follow the fields of Shown; most of them are int,
  // and a swap would compile without notice.
  return {dlg.SE_dW_prev->value(), dlg.SE_dH_prev->value(), dlg.SE_CompressionQuality->value(),
          dlg.CB_Yes_Log_for_Stick->isChecked(), dlg.SE_DelayStick->value()};
}

// Replaces a spin edit's text by keystrokes, as a user would.
void TypeInto(QSpinBox* spinEdit, const QString& text) {
  // The line edit inside the spin box is found by type. Keys go to it directly because setValue
  // would bring a number into range at once and could not enter letters or an empty text.
  auto* edit = spinEdit->findChild<QLineEdit*>();
  // A failed ASSERT leaves this helper only; the calling test goes on and reports its own failures
  // as well.
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

class DlgSetTest : public ::testing::Test {
 protected:
  TempDir Dir;
  // Initialised from Dir, so it has to be declared after it. The name alone creates no file; a
  // test that needs stored values writes them first.
  std::string SettingsFile = Dir.File("Tarvik.ini");
  ScriptedDlgSet Dlg;
};

TEST_F(DlgSetTest, StoredQualityAboveRangeShowsClampedAndOnlyOkStoresIt) {
  const std::string stored = "[JPG]\nCompressionQuality=250\n";
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    // Written anew for each pass, so that the OK pass also starts from the stored 250.
    WriteAll(SettingsFile, stored);
    int shownQuality = 0;
    Dlg.Script = [&](TDlgSet& dlg) {
      shownQuality = dlg.SE_CompressionQuality->value();
      return ok ? QDialog::Accepted : QDialog::Rejected;
    };
    EXPECT_EQ(EditSettings(Dlg, SettingsFile), ok);
    // The controls take the clamped value in both passes. Cancel leaves 250 in the file byte for
    // byte, while OK stores the 100 that was shown.
    EXPECT_EQ(shownQuality, 100);
    if (ok) {
      EXPECT_EQ(IniReadInteger(SettingsFile, "JPG", "CompressionQuality", 0), 100);
    } else {
      EXPECT_EQ(ReadAll(SettingsFile), stored);
    }
  }
}

// The lossless switch shows what is stored and is written only when the user changes it, so a
// settings file that never had it keeps its bytes.
TEST_F(DlgSetTest, LosslessSwitchIsWrittenOnlyWhenChanged) {
  // The four cases pair a stored state with a final one. With the key missing and the box left
  // clear nothing is written, but ticking it adds a 1; with a stored 1, leaving it ticked changes
  // nothing and clearing it writes 0.
  const struct {
    const char* Stored;
    bool Tick;
    bool Shown;
    const char* After;  // null: unchanged
  } cases[] = {
      {"[JPG]\nCompressionQuality=90\n", false, false, nullptr},
      {"[JPG]\nCompressionQuality=90\n", true, false, "1"},
      {"[JPG]\nLossless=1\n", true, true, nullptr},
      {"[JPG]\nLossless=1\n", false, true, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Stored) + (c.Tick ? " ticked" : " cleared"));
    WriteAll(SettingsFile, c.Stored);
    bool shown = false;
    Dlg.Script = [&](TDlgSet& dlg) {
      shown = dlg.CB_JpegLossless->isChecked();
      // Setting a state the box already has leaves it unchanged, so this line stands for both a
      // user who changes the switch and one who does not.
      dlg.CB_JpegLossless->setChecked(c.Tick);
      return QDialog::Accepted;
    };
    EXPECT_TRUE(EditSettings(Dlg, SettingsFile));
    EXPECT_EQ(shown, c.Shown);
    const std::string text = ReadAll(SettingsFile);
    const std::size_t at = text.find("Lossless=");
    if (c.After) {
      ASSERT_NE(at, std::string::npos);
      // "Lossless=" has 9 characters, so this picks the digit right behind it.
      EXPECT_EQ(text.substr(at + 9, 1), c.After);
    } else {
      // Checks just whether the key is there, as it was before. The whole text is not compared,
      // because OK writes other keys too.
      EXPECT_EQ(at == std::string::npos, std::string(c.Stored).find("Lossless") == std::string::npos);
    }
  }
}

TEST_F(DlgSetTest, StoredValuesOutOfRangeShowInRange) {
  WriteAll(SettingsFile,
           "[CUT]\ndW_prev=-3\ndH_prev=12\n[JPG]\nCompressionQuality=-7\n"
           "[LOG]\nYesLOG_for_Stick=5\n[STICK]\nDelay=99999\n");
  Shown shown;
  Dlg.Script = [&](TDlgSet& dlg) {
    shown = ValuesOf(dlg);
    return QDialog::Rejected;
  };
  EditSettings(Dlg, SettingsFile);
  // Numbers outside a range go to its nearer end: -3 becomes 0, -7 becomes quality 1 and 99999
  // becomes 60000, while 12 stays. The switch is stored as 5 and still shows as ticked.
  EXPECT_EQ(shown.OverlapLeft, 0);
  EXPECT_EQ(shown.OverlapTop, 12);
  EXPECT_EQ(shown.Quality, 1);
  EXPECT_TRUE(shown.WriteLog);
  EXPECT_EQ(shown.Delay, 60000);
}

// One row of typed text and the number expected in the file. Control is a pointer to member, so
// the table can name a field of the dialog before any dialog is at hand.
struct TypedCase {
  const char* Name;
  QSpinBox* TDlgSet::*Control;
  const char* Typed;
  const char* Section;
  const char* Key;
  int Stored;
};

TEST_F(DlgSetTest, TypedValuesAreBroughtIntoRangeAndStored) {
  // Numbers out of range end at the nearer limit, such as 101 at 100. Text that gives no number
  // counts as 0 and is then brought into range, so "x" is stored as 1 for quality but "abc" as 0
  // for the pause. A number too large for 32 bits is treated as no number: it gives 0, not the
  // 60000 that 60001 gives.
  const TypedCase cases[] = {
      {"quality 98 as typed", &TDlgSet::SE_CompressionQuality, "98", "JPG", "CompressionQuality", 98},
      {"quality 0", &TDlgSet::SE_CompressionQuality, "0", "JPG", "CompressionQuality", 1},
      {"quality above 100", &TDlgSet::SE_CompressionQuality, "101", "JPG", "CompressionQuality", 100},
      {"quality no number", &TDlgSet::SE_CompressionQuality, "x", "JPG", "CompressionQuality", 1},
      {"negative left overlap", &TDlgSet::SE_dW_prev, "-5", "CUT", "dW_prev", 0},
      {"negative top overlap", &TDlgSet::SE_dH_prev, "-1", "CUT", "dH_prev", 0},
      {"top overlap", &TDlgSet::SE_dH_prev, "17", "CUT", "dH_prev", 17},
      {"pause above 60000", &TDlgSet::SE_DelayStick, "60001", "STICK", "Delay", 60000},
      {"pause in letters", &TDlgSet::SE_DelayStick, "abc", "STICK", "Delay", 0},
      {"pause emptied", &TDlgSet::SE_DelayStick, "", "STICK", "Delay", 0},
      {"pause beyond 32 bits", &TDlgSet::SE_DelayStick, "99999999999", "STICK", "Delay", 0},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without this a key stored by the case before could pass for the result of this one.
    std::remove(SettingsFile.c_str());
    Dlg.Script = [&](TDlgSet& dlg) {
      TypeInto(dlg.*c.Control, QString::fromUtf8(c.Typed));
      return QDialog::Accepted;
    };
    EXPECT_TRUE(EditSettings(Dlg, SettingsFile));
    // The fallback -12345 is expected in no row, so a key that was not written cannot be mistaken
    // for a stored 0.
    EXPECT_EQ(IniReadInteger(SettingsFile, c.Section, c.Key, -12345), c.Stored);
  }
}

TEST_F(DlgSetTest, OkWithoutChangesWritesEveryKeyInItsSection) {
  // With no file to read, the controls show the defaults, and these are what OK writes below.
  ASSERT_FALSE(FileExists(SettingsFile));
  Dlg.Script = [](TDlgSet&) { return QDialog::Accepted; };
  EXPECT_TRUE(EditSettings(Dlg, SettingsFile));
  const std::string text = ReadAll(SettingsFile);
  for (const char* section : {"[CUT]", "[STICK]", "[JPG]", "[LOG]"}) {
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
  // Read as strings with "-" as fallback, so a missing key shows up even where the default is 0.
  // Lossless is not in this list, since it is written only after a change.
  EXPECT_EQ(IniReadString(SettingsFile, "CUT", "dW_prev", "-"), "0");
  EXPECT_EQ(IniReadString(SettingsFile, "CUT", "dH_prev", "-"), "0");
  EXPECT_EQ(IniReadString(SettingsFile, "STICK", "Delay", "-"), "500");
  EXPECT_EQ(IniReadString(SettingsFile, "JPG", "CompressionQuality", "-"), "90");
  EXPECT_EQ(IniReadString(SettingsFile, "LOG", "YesLOG_for_Stick", "-"), "0");
  EXPECT_EQ(IniReadString(SettingsFile, "CUT", "CoverAll", "-"), "0");
}

TEST_F(DlgSetTest, TickedSwitchesAreStoredAsOneAndShownNextTime) {
  Dlg.Script = [](TDlgSet& dlg) {
    dlg.CB_Yes_Log_for_Stick->setChecked(true);
    dlg.CB_CoverAll->setChecked(true);
    return QDialog::Accepted;
  };
  EditSettings(Dlg, SettingsFile);
  EXPECT_EQ(IniReadString(SettingsFile, "LOG", "YesLOG_for_Stick", "-"), "1");
  EXPECT_EQ(IniReadString(SettingsFile, "CUT", "CoverAll", "-"), "1");

  Shown shown;
  bool coverAll = false;
  Dlg.Script = [&](TDlgSet& dlg) {
    shown = ValuesOf(dlg);
    coverAll = dlg.CB_CoverAll->isChecked();
    return QDialog::Rejected;
  };
  // A second showing of the same dialog, cancelled so that the file still holds both ones for the
  // steps below.
  EditSettings(Dlg, SettingsFile);
  EXPECT_TRUE(shown.WriteLog);
  EXPECT_TRUE(coverAll);

  // A cancelled untick stores nothing; a confirmed one stores 0.
  Dlg.Script = [](TDlgSet& dlg) {
    dlg.CB_CoverAll->setChecked(false);
    return QDialog::Rejected;
  };
  EditSettings(Dlg, SettingsFile);
  EXPECT_EQ(IniReadString(SettingsFile, "CUT", "CoverAll", "-"), "1");
  Dlg.Script = [](TDlgSet& dlg) {
    dlg.CB_CoverAll->setChecked(false);
    return QDialog::Accepted;
  };
  EditSettings(Dlg, SettingsFile);
  EXPECT_EQ(IniReadString(SettingsFile, "CUT", "CoverAll", "-"), "0");
}

TEST_F(DlgSetTest, WhatACancelledEditLeftInTheControlsNeverShowsAgain) {
  WriteAll(SettingsFile, "[CUT]\ndW_prev=4\n");
  Dlg.Script = [](TDlgSet& dlg) {
    dlg.SE_dW_prev->setValue(77);
    dlg.SE_DelayStick->setValue(3);
    return QDialog::Rejected;
  };
  EXPECT_FALSE(EditSettings(Dlg, SettingsFile));
  Shown shown;
  Dlg.Script = [&](TDlgSet& dlg) {
    shown = ValuesOf(dlg);
    return QDialog::Rejected;
  };
  EditSettings(Dlg, SettingsFile);
  // Neither 77 nor 3 is left: the overlap comes from the file again, and the pause, which the file
  // does not hold, returns to its default of 500.
  EXPECT_EQ(shown.OverlapLeft, 4);
  EXPECT_EQ(shown.Delay, 500);
}

TEST_F(DlgSetTest, FolderTakingNoWritesStoresNothingAndRaisesNothing) {
  // Three ways for a write to fail: the folder does not exist, the system refuses new files in it,
  // or its permissions forbid writing.
  std::vector<std::string> files = {Dir.File("missing/Tarvik.ini"), "/proc/Tarvik.ini"};
  const std::string locked = Dir.File("locked/");
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  // Permission bits do not stop the superuser; the other two folders stop anyone.
  if (::geteuid() != 0) files.push_back(locked + "Tarvik.ini");
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    Dlg.Script = [](TDlgSet& dlg) {
      dlg.SE_CompressionQuality->setValue(55);
      return QDialog::Accepted;
    };
    bool confirmed = false;
    EXPECT_NO_THROW(confirmed = EditSettings(Dlg, file));
    // The result tells what the user chose, not whether the file could be written.
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(FileExists(file));

    Shown shown;
    Dlg.Script = [&](TDlgSet& dlg) {
      shown = ValuesOf(dlg);
      return QDialog::Rejected;
    };
    EditSettings(Dlg, file);
    // The 55 set before was not stored, and the controls do not keep it: with no file the default
    // of 90 is shown again.
    EXPECT_EQ(shown.Quality, 90);
  }
}

// The real modal showing, closed by the user in each of the ways the dialog knows.
enum class Closing { OkButton, EnterKey, CancelButton, EscapeKey, CloseBox };

// One way to end the dialog, and whether it counts as a confirmation that stores the typed value.
struct ClosingCase {
  const char* Name;
  Closing Way;
  bool Confirmed;
};

TEST(DlgSetModal, OnlyTheOkButtonWritesWhateverWasTyped) {
  // Enter pressed in a field confirms just as the OK button does; the other three ways discard the
  // input.
  const ClosingCase cases[] = {
      {"OK button", Closing::OkButton, true},          {"Enter in the field", Closing::EnterKey, true},
      {"Cancel button", Closing::CancelButton, false}, {"Esc key", Closing::EscapeKey, false},
      {"close box", Closing::CloseBox, false},
  };
  for (const ClosingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string settingsFile = dir.File("Tarvik.ini");
    const std::string stored = "[CUT]\ndW_prev=3\n";
    WriteAll(settingsFile, stored);
    TDlgSet dlg;
    bool wasShown = false;
    // Queued before EditSettings blocks and run by its modal loop, so the dialog is on screen when
    // the typing starts.
    QTimer::singleShot(0, &dlg, [&] {
      wasShown = dlg.isVisible() && dlg.isModal();
      // The 8 is typed in every case, so the cases that cancel show that input is dropped and not
      // merely absent. The field still has its text uncommitted by any change of focus when the
      // dialog is ended by a key.
      TypeInto(dlg.SE_dW_prev, QStringLiteral("8"));
      switch (c.Way) {
        case Closing::OkButton: QTest::mouseClick(dlg.OKBtn, Qt::LeftButton); break;
        case Closing::EnterKey: QTest::keyClick(dlg.SE_dW_prev, Qt::Key_Return); break;
        case Closing::CancelButton: QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton); break;
        case Closing::EscapeKey: QTest::keyClick(dlg.SE_dW_prev, Qt::Key_Escape); break;
        case Closing::CloseBox: dlg.close(); break;
      }
    });
    bool timedOut = false;
    // Closes a dialog that is still up after 10 seconds, turning a hang into a failure. The dialog
    // is the context object, so a timer left from one case is dropped with its dialog and cannot
    // fire in the next.
    QTimer::singleShot(10000, &dlg, [&] {
      timedOut = dlg.isVisible();
      dlg.done(QDialog::Rejected);
    });
    EXPECT_EQ(EditSettings(dlg, settingsFile), c.Confirmed);
    EXPECT_TRUE(wasShown);
    EXPECT_FALSE(timedOut);
    if (c.Confirmed) {
      EXPECT_EQ(IniReadInteger(settingsFile, "CUT", "dW_prev", -1), 8);
    } else {
      // Byte for byte the old text: a cancelled edit does not even add the missing keys.
      EXPECT_EQ(ReadAll(settingsFile), stored);
    }
  }
}

// Tab follows the controls as they stand, top to bottom, then the buttons; it starts at OK.
TEST(DlgSetLayout, FocusMovesAsTheLayoutReads) {
  TDlgSet dlg;
  dlg.show();
  const std::vector<QWidget*> expected = {dlg.OKBtn,
                                          dlg.CancelBtn,
                                          dlg.SE_dW_prev,
                                          dlg.SE_dH_prev,
                                          dlg.CB_CoverAll,
                                          dlg.SE_DelayStick,
                                          dlg.SE_CompressionQuality,
                                          dlg.CB_Yes_Log_for_Stick,
                                          dlg.CB_JpegLossless};
  // Each next control lies below the one before (or beside it, for the buttons).
  for (std::size_t i = 3; i < expected.size(); ++i) {
    // Positions are mapped to the dialog, because y() counts from the parent and the controls lie
    // in different group boxes.
    EXPECT_GE(expected[i]->mapTo(&dlg, QPoint(0, 0)).y(), expected[i - 1]->mapTo(&dlg, QPoint(0, 0)).y()) << i;
  }
  std::vector<QWidget*> order;
  QWidget* widget = dlg.OKBtn;
  // The focus chain is a ring, so the walk begins at OK and ends when it comes back there. Widgets
  // not in the expected list, such as containers, are passed over. The size limit stops the walk
  // if it collects more entries than expected without reaching OK.
  do {
    if (std::find(expected.begin(), expected.end(), widget) != expected.end()) order.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != dlg.OKBtn && order.size() <= expected.size());
  EXPECT_EQ(order, expected);
}

// Every label shows its whole caption, sits left of its field without touching it, and is
// centred on the field's row; nothing leaves its group box or the dialog.
TEST(DlgSetLayout, CaptionsFitAndLabelsLineUpWithTheirFields) {
  TDlgSet dlg;
  dlg.show();
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Настройка"));
  EXPECT_GE(dlg.width(), 376);
  EXPECT_EQ(dlg.height(), 250);  // the designed 204, the rows of CB_CoverAll and CB_JpegLossless
  const std::pair<QLabel*, QWidget*> pairs[] = {{dlg.Label1, dlg.SE_dW_prev},
                                                {dlg.Label3, dlg.SE_dH_prev},
                                                {dlg.Label6, dlg.SE_DelayStick},
                                                {dlg.Label5, dlg.SE_CompressionQuality}};
  for (const auto& [label, field] : pairs) {
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_GE(label->width(), label->sizeHint().width());
    // x plus width is the first pixel beyond the label, so a strict comparison keeps at least one
    // pixel free.
    EXPECT_LT(label->x() + label->width(), field->x());
    // One pixel of tolerance, since centres are whole numbers and odd and even heights round
    // differently.
    EXPECT_NEAR(label->geometry().center().y(), field->geometry().center().y(), 1);
  }
  EXPECT_GT(dlg.Label2->x(), dlg.SE_dW_prev->x() + dlg.SE_dW_prev->width());
  EXPECT_GE(dlg.CB_Yes_Log_for_Stick->width(), dlg.CB_Yes_Log_for_Stick->sizeHint().width());
  EXPECT_EQ(dlg.CB_CoverAll->text(), QStringLiteral("Части покрывают картинку целиком"));
  EXPECT_GE(dlg.CB_CoverAll->width(), dlg.CB_CoverAll->sizeHint().width());
  EXPECT_GT(dlg.CB_CoverAll->y(), dlg.SE_dH_prev->y() + dlg.SE_dH_prev->height());
  EXPECT_GE(dlg.CB_JpegLossless->width(), dlg.CB_JpegLossless->sizeHint().width());
  for (QGroupBox* box : {dlg.GroupBox1, dlg.GroupBox3, dlg.GroupBox2}) {
    // Direct children only: geometry() is relative to the direct parent, so the line edit inside a
    // spin box could not be compared with the group box.
    for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      EXPECT_TRUE(box->rect().contains(child->geometry()))
          << child->objectName().toStdString() << " leaves " << box->objectName().toStdString();
    }
    EXPECT_TRUE(dlg.rect().contains(QRect(box->mapTo(&dlg, QPoint(0, 0)), box->size())));
  }
  EXPECT_EQ(dlg.GroupBox1->height(), 95);
  EXPECT_EQ(dlg.GroupBox3->height(), 40);
  EXPECT_EQ(dlg.Panel1->height(), 27);
}

}  // namespace
}  // namespace tarvik
