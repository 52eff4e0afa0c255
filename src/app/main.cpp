#include <QApplication>

#include "gui/application.h"
#include "gui/qt_questions.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvik"));
  tarvik::QtQuestions questions;
  return tarvik::RunTarvik(questions, tarvik::DefaultStartOptions());
}
