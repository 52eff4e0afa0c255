#include <QGuiApplication>
#include <gtest/gtest.h>

// Core tests need a Qt Gui application for icon decoding and metafile drawing.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
