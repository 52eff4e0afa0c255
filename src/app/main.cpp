#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "gui/application.h"
#include "gui/qt_questions.h"
#include "gui/start_arguments.h"
#include "util/language.h"
#include "util/program_texts.h"

int main(int argc, char** argv) {
  using tarvik::StartArguments;
  const tarvik::HelpLanguage language = tarvik::HelpLanguageFromEnvironment();
  // --help and --version answer before Qt starts, so they need no display.
  const StartArguments early = tarvik::ParseStartArguments({argv + 1, argv + argc}, language);
  if (early.Do == StartArguments::Action::Help) {
    std::cout << tarvik::StartUsage(language);
    return 0;
  }
  if (early.Do == StartArguments::Action::Version) {
    std::cout << tarvik::StartVersion() << '\n';
    return 0;
  }

  // Qt takes its own options (-platform, -style ...) out of argv; the rest is ours, as bytes.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(tarvik::ProgramTitle));
  const StartArguments arguments = tarvik::ParseStartArguments({argv + 1, argv + argc}, language);
  if (arguments.Do == StartArguments::Action::Refused) {
    std::cerr << tarvik::ProgramTitle << ": " << arguments.Error << "\n\n" << tarvik::StartUsage(language);
    return 2;
  }
  tarvik::QtQuestions questions;
  tarvik::StartOptions options = tarvik::DefaultStartOptions();
  options.OpenFile = arguments.File;
  return tarvik::RunTarvik(questions, options);
}
