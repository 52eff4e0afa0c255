#include <QApplication>

#include "app/application.h"
#include "app/qt_questions.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvik"));
  tarvik::QtQuestions questions;
  return tarvik::RunTarvik(questions, tarvik::DefaultStartOptions());
}
