// The start argument: the command-line text after the program name, rebuilt
// from argv[1..] the way Windows would have received it: joined with single
// spaces, an argument quoted only where it holds blanks or quotes.
#pragma once

#include <string>

std::string BuildStartArgument(int argc, const char* const* argv);

// Where the window goes on a screen: centred, truncating toward zero, so a
// screen narrower than the window gives a negative x.
struct Placement {
  int x, y, width, height;
};
Placement CenterOnScreen(int screen_x, int screen_y, int screen_w, int screen_h, int w, int h);
