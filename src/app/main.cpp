#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel placeholder(QStringLiteral("Нарезка и склейка графических файлов: главное окно появится позже."));
  placeholder.show();
  return app.exec();
}
