// A copy of the program as far as the single-instance guard goes: takes the mark, says
// "running" on stdout and keeps running until its stdin closes; a line "closing" on stdin
// makes it say it is closing, as the program does once its window is gone. Its message
// boxes go to stderr.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/qt_backends/single_instance.h"
#include "notice/fake_desktop.h"
#include "text/code_page.h"

int main() {
  marlowen::testing::FakeDesktop desktop;
  desktop.echoBoxes = true;
  marlowen::EnsureSingleInstance(marlowen::Utf8ToLocal("群发"), marlowen::Utf8ToLocal("程序已经运行"));
  std::cout << "running" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "closing") marlowen::AnnounceClosing();
  }
  return 0;
}
