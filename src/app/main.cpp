// The program's entry point: the platform's start-up runs the application object.

#include "platform/qt/QtMain.h"

int main(int argc, char** argv) {
  return platform::qt::RunApplication(argc, argv);
}
