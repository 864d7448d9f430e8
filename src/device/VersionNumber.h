#pragma once
// Version numbers as the device and the image files write them: "1.05".

#include <string_view>

// Reads a number the way the program reads version numbers, like atof with '.' as the
// decimal point whatever the locale: optional leading white space, sign, digits,
// optional point and digits, optional exponent, up to the first character that cannot
// continue it. No digits give 0; so do INF, NAN and hexadecimal forms, which are no
// version numbers, and a number out of the range of a double.
double ReadDecimal(std::string_view text);

// Whether two version numbers read by ReadDecimal name the same version: the same text
// always reads as the same double, and so do "1.05" and "1.050"; a tolerance of a
// billionth of the version keeps that true for a number reached another way and
// still keeps every version a person would write apart from its neighbours.
bool SameVersion(double a, double b);
