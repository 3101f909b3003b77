// Test main for window tests: one QApplication for the whole binary, on the offscreen
// platform unless the caller chose another (a screenshot run under Xvfb, for instance).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
