#pragma once
// Version numbers as the device and the image files write them: "1.05".

#include <string_view>

// Reads a number the way the program reads version numbers, like atof with '.' as the
// decimal point whatever the locale: optional leading white space, sign, digits,
// optional point and digits, optional exponent, up to the first character that cannot
// continue it. No digits give 0; so do INF, NAN and hexadecimal forms, which are no
// version numbers, and a number out of the range of a double.
double ReadDecimal(std::string_view text);
